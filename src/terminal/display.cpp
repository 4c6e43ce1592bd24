// The terminal behind the display: found, opened and drawn on, cells for a terminal that can
// position the cursor and plain lines for one that cannot. Every terminal control this program
// sends comes from terminfo by capability name, the ones listed in TerminalCaps (terminal_caps.h),
// each through terminfo's padding rules (terminfo.h). No alternate screen is used, so the last
// screen stays after the run.
#include "terminal/display.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/fd.h"
#include "core/signals.h"
#include "terminal/cp437.h"
#include "terminal/outbox.h"
#include "terminal/renderer.h"
#include "terminal/terminfo.h"

namespace {

// How long the hand-back waits for a terminal that takes nothing (held by XOFF, say).
constexpr int HAND_BACK_WAIT_MS = 3000;
// How much may wait for a terminal of plain lines before no more keys are taken (see
// Display::held_fd): about two screens of text, a few seconds at the slowest serial speeds.
constexpr size_t PLAIN_BACKLOG_MAX = 4096;
// How long what is left for a held terminal at the end of the run waits for it to flow again.
constexpr unsigned HELD_TERMINAL_WAIT_S = 3600;

// An unprivileged id for the child below, nobody's on most systems.
constexpr uid_t UNPRIVILEGED_ID = 65534;

// The child below only writes saved bytes to a descriptor it already holds, for up to an hour:
// it needs no directory (it would keep the one the run started in from being unmounted), no
// privilege and no capability. It lets go of what it can, each step on its own, since any of
// them may be refused (a user namespace without that id, a filter).
void drop_what_the_writer_needs_not() {
  (void)!chdir("/");
  // The bounding and ambient sets first, while the capability to change them may be held.
  for (int cap = 0; cap <= 63; ++cap) prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  if (geteuid() == 0 || getuid() == 0) {
    setgroups(0, nullptr);
    (void)!setgid(UNPRIVILEGED_ID);
    (void)!setuid(UNPRIVILEGED_ID);
  }
  // Whatever capabilities are left where the id could not be changed.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  syscall(SYS_capset, &header, none);
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
}

// What a terminal held at the end of the run (XOFF, a stopped tty) is still to get: the
// kernel keeps nothing for a held pseudo-terminal, and a serial port's buffer only what fits.
// A child process of its own, holding nothing of the run's but the terminal, writes it once
// the terminal flows again, and the run ends now. It leaves the terminal's session, so
// neither job control nor the terminal's signals touch it; it ends when all is written, when
// the terminal hangs up (the write fails), or after HELD_TERMINAL_WAIT_S. It keeps no working
// directory, id or capability of the run's (see drop_what_the_writer_needs_not).
void leave_for_held_terminal(int fd, const std::string& bytes) {
  const pid_t pid = fork();
  if (pid != 0) return;  // the run goes on to its end; a failed fork leaves the terminal without
  // Only what is safe after fork in the child. When the run was its session's leader, its end
  // sends the terminal's foreground group a hang-up, which may come before this has left it:
  // ignored, while a terminal that really hangs up ends the write below.
  signal(SIGHUP, SIG_IGN);
  setsid();
  for (int other = 0; other < fd; ++other) close(other);
  close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
  sigset_t none;
  sigemptyset(&none);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGHUP) signal(sig, SIG_DFL);
  }
  sigprocmask(SIG_SETMASK, &none, nullptr);
  alarm(HELD_TERMINAL_WAIT_S);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  drop_what_the_writer_needs_not();
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  _exit(0);
}

// Where the display's terminal was found.
enum class Origin { CONTROLLING_TERMINAL, STANDARD_OUTPUT };

// The display's own descriptor, in non-blocking mode: a frame the terminal cannot take at once
// waits in the outbox, and the run goes on.
class TerminalBase : public Display {
 public:
  TerminalBase(Fd fd, Origin origin) : fd_(std::move(fd)), origin_(origin), outbox_(fd_.get()) {
    fstat(fd_.get(), &stat_);
  }
  int backlog_fd() const override { return outbox_.waiting() && !outbox_.gone() ? fd_.get() : -1; }

  // The end of the run: the rest of the frames and then `last`, all of them, to the terminal;
  // what a held one has not taken within HAND_BACK_WAIT_MS is left for it.
  void finish(const Frame& last) {
    outbox_.add(last);
    if (outbox_.send_all(HAND_BACK_WAIT_MS) || outbox_.gone()) return;
    leave_for_held_terminal(fd_.get(), outbox_.take_rest());
  }
  bool shows(int fd) const override {
    if (!isatty(fd)) return false;
    // /dev/tty stats as itself, not as the terminal behind it; the controlling terminal is
    // the one whose session is ours.
    if (origin_ == Origin::CONTROLLING_TERMINAL) return tcgetsid(fd) == getsid(0);
    struct stat other {};
    return fstat(fd, &other) == 0 && other.st_rdev == stat_.st_rdev;
  }

 protected:
  // The terminal echoes typed control keys itself, as ^C: its echo on, with ECHOCTL.
  bool echoes_controls() const {
    termios modes{};
    return tcgetattr(fd_.get(), &modes) == 0 &&
           (modes.c_lflag & (ECHO | ECHOCTL | ISIG)) == (ECHO | ECHOCTL | ISIG);
  }

  Fd fd_;
  Origin origin_;
  struct stat stat_ {};
  Outbox outbox_;
};

// A terminal that can position the cursor: frames of changed cells, in the window the
// terminal's size allows.
class CellTerminal final : public TerminalBase {
 public:
  CellTerminal(Fd fd, Origin origin, TerminalCaps caps)
      // The glyph table is the renderer's alone: no second copy of its 8 KiB on the heap.
      : TerminalBase(std::move(fd), origin),
        renderer_(std::move(caps), cp437::glyphs_for_locale()) {
    take_size();
    // What a fault sends on the way out; with nothing drawn yet, this changes no state.
    Frame closing;
    renderer_.hand_back(closing);
    signals::keep_bytes_for_fault(fd_.get(), closing.bytes());
  }

  // The last frame and the hand-back go out whole, held terminal or not.
  ~CellTerminal() override {
    Frame out;
    renderer_.hand_back(out);
    finish(out);
    signals::drop_bytes_for_fault();
  }

  void repaint() override { take_size(); }

  // The echo is where the renderer left the cursor, the screen's; drawn over once the cursor
  // is moved there again, so the renderer forgets where it is.
  void break_echoed(std::string_view) override {
    if (echoes_controls()) renderer_.forget_cursor_position();
  }

  // The rest of the last frame, then the terminal's own colours and a visible cursor; the
  // screen stays. A terminal that takes nothing for HAND_BACK_WAIT_MS goes without the rest.
  void hand_back() override {
    if (!outbox_.send_all(HAND_BACK_WAIT_MS)) {
      // What the terminal shows is then not what was drawn: the hand-back is sent in full.
      outbox_.drop_after_current_piece();
      renderer_.invalidate();
    }
    Frame out;
    renderer_.hand_back(out);
    outbox_.add(out);
    outbox_.send_all(HAND_BACK_WAIT_MS);
  }

  void present(const Screen& screen) override { draw(screen, false); }
  void present_last(const Screen& screen) override { draw(screen, true); }

 private:
  // The terminal's size as the kernel has it, else as terminfo says, else the screen's; the
  // next frame redraws everything.
  void take_size() {
    winsize size{};
    int rows = 0, cols = 0;
    if (ioctl(fd_.get(), TIOCGWINSZ, &size) == 0) {
      rows = size.ws_row;
      cols = size.ws_col;
    }
    if (rows <= 0) rows = lines_;
    if (cols <= 0) cols = columns_;
    renderer_.set_window(rows, cols);
  }

  void draw(const Screen& screen, bool hand_back_follows) {
    // What the terminal has not taken yet goes first, if it can.
    const size_t behind = outbox_.send() ? 0 : outbox_.waiting();
    renderer_.set_line_modes(line_modes());
    Frame out;
    if (renderer_.render(out, screen, behind, hand_back_follows) ==
            CellRenderer::Start::FROM_SCRATCH &&
        behind) {
      outbox_.drop_after_current_piece();
    }
    outbox_.add(out);
    outbox_.send();
  }

  // What the terminal's output modes do to CR and LF now: the modem port may be this terminal
  // and change them.
  CellRenderer::LineModes line_modes() const {
    termios modes{};
    if (tcgetattr(fd_.get(), &modes) != 0 || !(modes.c_oflag & OPOST)) return {};
    return {(modes.c_oflag & ONLCR) != 0, (modes.c_oflag & (OCRNL | ONOCR)) != 0};
  }

  CellRenderer renderer_;
  const int lines_ = terminfo::number_cap("lines");
  const int columns_ = terminfo::number_cap("cols");
};

// A terminal without cursor addressing: the text as it is written, line after line.
class PlainTerminal final : public TerminalBase {
 public:
  PlainTerminal(Fd fd, Origin origin, Screen& screen)
      : TerminalBase(std::move(fd), origin), screen_(screen) {
    screen_.set_teletype(&pending_);
  }
  ~PlainTerminal() override {
    screen_.set_teletype(nullptr);
    finish(Frame());
  }

  void repaint() override {}
  void hand_back() override { outbox_.send_all(HAND_BACK_WAIT_MS); }
  int held_fd() const override {
    return outbox_.waiting() > PLAIN_BACKLOG_MAX && !outbox_.gone() ? fd_.get() : -1;
  }
  void break_echoed(std::string_view text) override {
    if (echoes_controls()) echoed_ = text;
  }

  // The text goes out in order, all of it: a teletype cannot skip ahead. What the terminal
  // echoed itself is left out.
  void present(const Screen& screen) override {
    size_t from = 0;
    for (; from < pending_.size() && from < echoed_.size(); ++from) {
      const TeletypeEvent& e = pending_[from];
      if (e.kind != TeletypeEvent::GLYPH || e.glyph != static_cast<uint8_t>(echoed_[from])) break;
    }
    if (from < echoed_.size()) from = 0;  // not the echo after all
    echoed_ = {};
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(from));
    Frame out;
    render_teletype(out, pending_, glyphs_, lf_returns());
    pending_.clear();
    if (screen.bells() != bells_) {
      bells_ = screen.bells();
      out += '\a';
    }
    outbox_.add(out);
    outbox_.send();
  }

 private:
  // The terminal turns LF into CR LF itself.
  bool lf_returns() const {
    termios modes{};
    return tcgetattr(fd_.get(), &modes) == 0 && (modes.c_oflag & OPOST) && (modes.c_oflag & ONLCR);
  }

  Screen& screen_;
  const cp437::GlyphTable glyphs_ = cp437::glyphs_for_locale();
  TeletypeFeed pending_;
  std::string_view echoed_;
  unsigned bells_ = 0;
};

}  // namespace

std::unique_ptr<Display> open_display(Screen& screen) {
  constexpr int FLAGS = O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  Origin origin = Origin::CONTROLLING_TERMINAL;
  Fd fd(open("/dev/tty", O_RDWR | FLAGS));
  if (!fd.is_open()) {
    // A terminal of our own on standard output: opened again by name, so non-blocking mode
    // stays on this descriptor and never reaches the programs that share standard output.
    const char* name = isatty(STDOUT_FILENO) ? ttyname(STDOUT_FILENO) : nullptr;
    if (!name) return nullptr;
    fd.reset(open(name, O_WRONLY | FLAGS));
    if (!fd.is_open()) return nullptr;
    origin = Origin::STANDARD_OUTPUT;
  }
  const char* term = getenv("TERM");
  bool loaded = false;
  if (term && *term) {
    // An entry may be a FIFO that nobody writes, or on a device that never answers: the load
    // must not block for ever with the signals kept out.
    signals::Interruptible interruptible;
    loaded = terminfo::load(term, fd.get());
  }
  if (loaded) {
    termios modes{};
    speed_t speed = tcgetattr(fd.get(), &modes) == 0 ? cfgetospeed(&modes) : B38400;
    TerminalCaps caps = terminfo::caps_for_speed(speed);
    // Without a cursor move that can be used, the terminal gets plain lines.
    if (caps.cup) return std::make_unique<CellTerminal>(std::move(fd), origin, std::move(caps));
  }
  return std::make_unique<PlainTerminal>(std::move(fd), origin, screen);
}
