// Every terminal control this program sends comes from terminfo, by capability name:
//   clear  clear the whole screen, cursor home (first frame and repaints)
//   cup    move the cursor to row, column
//   sgr0   all attributes and colours off: the terminal's own colours
//   setaf  foreground colour (ANSI order), setab background colour
//   bold   bright foreground where the terminal has fewer than 16 colours
//   blink  blinking text (attribute bit 7)
//   el     erase to the end of the line (a row's trailing blanks)
//   civis  hide the cursor, cnorm show it again
//   bel    the bell, for a BEL byte
// No alternate screen is used, so the last screen stays after the run.
#include "platform/terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/outbox.h"
#include "platform/terminfo.h"

namespace {

// How long the hand-back waits for a terminal that takes nothing (held by XOFF, say).
constexpr int HAND_BACK_WAIT_MS = 3000;

// Where the display's terminal was found.
enum class Origin { CONTROLLING_TERMINAL, STANDARD_OUTPUT };

// The display's own descriptor, in non-blocking mode: a frame the terminal cannot take at once
// waits in the outbox, and the run goes on.
class TerminalBase : public Display {
 public:
  TerminalBase(int fd, Origin origin)
      : fd_(fd), origin_(origin), glyphs_(cp437::glyphs_for_locale()), outbox_(fd) {
    fstat(fd_, &stat_);
  }
  ~TerminalBase() override { close(fd_); }
  int backlog_fd() const override { return outbox_.waiting() && !outbox_.gone() ? fd_ : -1; }
  bool shows(int fd) const override {
    if (!isatty(fd)) return false;
    // /dev/tty stats as itself, not as the terminal behind it; the controlling terminal is
    // the one whose session is ours.
    if (origin_ == Origin::CONTROLLING_TERMINAL) return tcgetsid(fd) == getsid(0);
    struct stat other {};
    return fstat(fd, &other) == 0 && other.st_rdev == stat_.st_rdev;
  }

 protected:
  int fd_;
  Origin origin_;
  struct stat stat_ {};
  cp437::GlyphTable glyphs_;
  Outbox outbox_;
};

// A terminal that can position the cursor: frames of changed cells.
class CellTerminal final : public TerminalBase {
 public:
  CellTerminal(int fd, Origin origin) : TerminalBase(fd, origin) {
    colours_ = terminfo::number_cap("colors");
    for (auto& [name, value] : caps_) value = terminfo::string_cap(name);
  }

  ~CellTerminal() override { hand_back(); }

  void repaint() override { valid_ = false; }

  // The rest of the last frame, then the terminal's own colours and a visible cursor; the
  // screen stays. A terminal that takes nothing for HAND_BACK_WAIT_MS goes without the rest.
  void hand_back() override {
    if (!outbox_.send_all(HAND_BACK_WAIT_MS)) outbox_.drop_after_current_piece();
    Frame out;
    out += cap(SGR0);
    out += cap(CNORM);
    outbox_.add(out);
    outbox_.send_all(HAND_BACK_WAIT_MS);
    valid_ = false;
    drawn_.visible = -1;
  }

  void present(const Screen& screen) override {
    // What the terminal has not taken yet goes first, if it can.
    const size_t behind = outbox_.send() ? 0 : outbox_.waiting();
    Frame out;
    if (valid_) {
      Drawn next = drawn_;
      compose(out, screen, next);
      // Starting from a cleared screen may be shorter when most of the screen changed, or
      // when a frame the terminal has not taken would otherwise go out first.
      if (out.size() + behind > FULL_FRAME_WORTH_TRYING && caps_[CLEAR].second) {
        Frame full;
        Drawn fresh = cleared(full);
        compose(full, screen, fresh);
        if (full.size() < out.size() + behind) {
          if (behind) outbox_.drop_after_current_piece();
          out.swap(full);
          next = fresh;
        }
      }
      drawn_ = next;
    } else {
      if (behind) outbox_.drop_after_current_piece();
      drawn_ = caps_[CLEAR].second ? cleared(out) : unknown(out);
      compose(out, screen, drawn_);
      valid_ = true;
    }
    outbox_.add(out);
    outbox_.send();
  }

 private:
  enum CapIndex { CLEAR, CUP, SGR0, SETAF, SETAB, BOLD, BLINK, CIVIS, CNORM, BEL, EL, CAP_COUNT };
  static constexpr size_t FULL_FRAME_WORTH_TRYING = 64;

  // What the terminal shows, as far as this program has drawn it.
  struct Drawn {
    std::array<std::array<Cell, Screen::MAX_COLS>, Screen::ROWS> cells;
    Attr pen = STARTUP_ATTR;
    int row = -1, col = -1;  // the terminal's cursor, -1 when unknown
    int visible = -1;        // cursor visibility, -1 when unknown
    unsigned bells = 0;
  };

  const char* cap(CapIndex i) const { return caps_[i].second ? caps_[i].second : ""; }

  // A cleared screen in the terminal's own colours, cursor home. What the cursor's visibility
  // is stays known only when no frame is still waiting in the outbox.
  Drawn cleared(Frame& out) const {
    out += cap(SGR0);
    out += cap(CLEAR);
    Drawn d;
    for (auto& row : d.cells) row.fill(Cell{' ', STARTUP_ATTR});
    d.row = d.col = 0;
    d.visible = outbox_.waiting() ? -1 : drawn_.visible;
    d.bells = drawn_.bells;
    return d;
  }

  // Nothing known: every cell is drawn.
  Drawn unknown(Frame& out) const {
    out += cap(SGR0);
    Drawn d;
    for (auto& row : d.cells) row.fill(Cell{0, 0xFFFF});
    return d;
  }

  static Cell model_cell(const Screen& screen, int r, int c) {
    return c < screen.cols() ? screen.at(r, c) : Cell{' ', STARTUP_ATTR};
  }

  // Appends what turns the terminal from d into the screen, and updates d to match.
  void compose(Frame& out, const Screen& screen, Drawn& d) const {
    for (int r = 0; r < Screen::ROWS; ++r) compose_row(out, screen, d, r);
    if (screen.bells() != d.bells) {
      d.bells = screen.bells();
      out += cap(BEL);
    }
    if (screen.cursor_row() != d.row || screen.cursor_col() != d.col) {
      move_to(out, d, screen.cursor_row(), screen.cursor_col());
    }
    int visible = screen.cursor_visible() ? 1 : 0;
    if (d.visible != visible) {
      d.visible = visible;
      out += cap(visible ? CNORM : CIVIS);
    }
  }

  void compose_row(Frame& out, const Screen& screen, Drawn& d, int r) const {
    int blank_from = blank_tail(screen, r);
    for (int c = 0; c < Screen::MAX_COLS; ++c) {
      Cell cell = model_cell(screen, r, c);
      if (cell == d.cells[r][c]) continue;
      if (c >= blank_from) {
        if (erase_rest(out, screen, d, r, c)) return;
        blank_from = Screen::MAX_COLS;  // fewer changes further on: not worth it there either
      }
      draw_cell(out, d, r, c, cell);
    }
  }

  // Where the row's run of blanks in one attribute with the terminal's background begins:
  // from there on, one erase to the end of the line can stand for the spaces.
  static int blank_tail(const Screen& screen, int r) {
    Cell last = model_cell(screen, r, Screen::MAX_COLS - 1);
    if (last.ch != ' ' || !(last.attr & ATTR_DEFAULT_BG)) return Screen::MAX_COLS;
    int c = Screen::MAX_COLS - 1;
    while (c > 0 && model_cell(screen, r, c - 1) == last) --c;
    return c;
  }

  // Erases from column c to the end of the row when that is cheaper than drawing the spaces.
  bool erase_rest(Frame& out, const Screen& screen, Drawn& d, int r, int c) const {
    constexpr int WORTH_ERASING = 4;
    if (!caps_[EL].second) return false;
    int changed = 0;
    for (int i = c; i < Screen::MAX_COLS; ++i) changed += d.cells[r][i] != model_cell(screen, r, i);
    if (changed < WORTH_ERASING) return false;
    if (r != d.row || c != d.col) move_to(out, d, r, c);
    Cell blank = model_cell(screen, r, c);
    if (blank.attr != d.pen) set_pen(out, d, blank.attr);
    out += cap(EL);
    for (int i = c; i < Screen::MAX_COLS; ++i) d.cells[r][i] = blank;
    return true;
  }

  void move_to(Frame& out, Drawn& d, int r, int c) const {
    out += terminfo::format(cap(CUP), r, c);
    d.row = r;
    d.col = c;
  }

  // A short run of unchanged cells in the current pen is cheaper to rewrite than to jump.
  bool skip_by_rewriting(Frame& out, Drawn& d, int r, int c) const {
    constexpr int MAX_REWRITE = 4;
    if (r != d.row || c <= d.col || c - d.col > MAX_REWRITE) return false;
    for (int i = d.col; i < c; ++i) {
      if (d.cells[r][i].attr != d.pen) return false;
    }
    for (int i = d.col; i < c; ++i) out += glyphs_[d.cells[r][i].ch];
    d.col = c;
    return true;
  }

  void draw_cell(Frame& out, Drawn& d, int r, int c, const Cell& cell) const {
    if ((r != d.row || c != d.col) && !skip_by_rewriting(out, d, r, c)) move_to(out, d, r, c);
    if (cell.attr != d.pen) set_pen(out, d, cell.attr);
    out += glyphs_[cell.ch];
    d.cells[r][c] = cell;
    // After the last column the terminal's cursor position depends on its margins.
    if (++d.col == Screen::MAX_COLS) d.row = -1;
  }

  // PC colours have red in bit 2 and blue in bit 0; ANSI has them the other way round.
  static int ansi(int pc) { return (pc & 2) | ((pc & 1) << 2) | ((pc & 4) >> 2); }

  void set_pen(Frame& out, Drawn& d, Attr attr) const {
    out += cap(SGR0);
    if (!(attr & ATTR_DEFAULT_FG) && caps_[SETAF].second) {
      int fg = attr & 0x0F;
      bool bright = fg & 8;
      if (bright && colours_ < 16) out += cap(BOLD);
      out += terminfo::format(cap(SETAF), ansi(fg & 7) + (bright && colours_ >= 16 ? 8 : 0));
    }
    if (!(attr & ATTR_DEFAULT_BG) && caps_[SETAB].second) {
      out += terminfo::format(cap(SETAB), ansi((attr >> 4) & 7));
    }
    if (attr & ATTR_BLINK) out += cap(BLINK);
    d.pen = attr;
  }

  std::array<std::pair<const char*, const char*>, CAP_COUNT> caps_{{
      {"clear", nullptr},
      {"cup", nullptr},
      {"sgr0", nullptr},
      {"setaf", nullptr},
      {"setab", nullptr},
      {"bold", nullptr},
      {"blink", nullptr},
      {"civis", nullptr},
      {"cnorm", nullptr},
      {"bel", nullptr},
      {"el", nullptr},
  }};
  int colours_ = 0;
  bool valid_ = false;
  Drawn drawn_;
};

// A terminal without cursor addressing: the text as it is written, line after line.
class PlainTerminal final : public TerminalBase {
 public:
  PlainTerminal(int fd, Origin origin, Screen& screen) : TerminalBase(fd, origin), screen_(screen) {
    screen_.set_teletype(&pending_);
  }
  ~PlainTerminal() override { screen_.set_teletype(nullptr); }

  void repaint() override {}
  void hand_back() override { outbox_.send_all(HAND_BACK_WAIT_MS); }

  // The text goes out in order, all of it: a teletype cannot skip ahead.
  void present(const Screen& screen) override {
    Frame out;
    for (unsigned char b : pending_) {
      if (b == '\r' || b == '\n' || b == '\b') {
        out += static_cast<char>(b);
      } else {
        out += glyphs_[b];
      }
    }
    pending_.clear();
    if (screen.bells() != bells_) {
      bells_ = screen.bells();
      out += '\a';
    }
    outbox_.add(out);
    outbox_.send();
  }

 private:
  Screen& screen_;
  std::string pending_;
  unsigned bells_ = 0;
};

}  // namespace

std::unique_ptr<Display> open_display(Screen& screen) {
  constexpr int FLAGS = O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  Origin origin = Origin::CONTROLLING_TERMINAL;
  int fd = open("/dev/tty", O_RDWR | FLAGS);
  if (fd < 0) {
    // A terminal of our own on standard output: opened again by name, so non-blocking mode
    // stays on this descriptor and never reaches the programs that share standard output.
    const char* name = isatty(STDOUT_FILENO) ? ttyname(STDOUT_FILENO) : nullptr;
    if (!name) return nullptr;
    fd = open(name, O_WRONLY | FLAGS);
    if (fd < 0) return nullptr;
    origin = Origin::STANDARD_OUTPUT;
  }
  const char* term = getenv("TERM");
  if (term && *term && terminfo::load(term, fd) && terminfo::string_cap("cup")) {
    return std::make_unique<CellTerminal>(fd, origin);
  }
  return std::make_unique<PlainTerminal>(fd, origin, screen);
}
