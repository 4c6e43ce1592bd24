/*
 * Starts a program with a pseudo-terminal, or pipes, as its standard streams and keeps a model of
 * its screen that tests can query while it runs. The constructor opens the terminal, starts the
 * child and then a pump thread, which feeds terminal output to raw_ and the emulator, sends the
 * emulator's replies back and collects the pipes. Test calls write input straight to the
 * descriptors and read results under mutex_, while fd_mutex_ guards the descriptors a test may
 * close. Where both locks are held, fd_mutex_ is taken first.
 */
#include "pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "child_spawn.h"
#include "emulator.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

PtyProcess::PtyProcess(Options options) : options_(std::move(options)) {
  if (options_.argv.empty()) throw std::invalid_argument("PtyProcess: empty argv");
  // A write to the stdin pipe of a program that has gone must fail, not kill the test.
  signal(SIGPIPE, SIG_IGN);

  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slave_path[128];
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, slave_path, sizeof slave_path) != 0) {
    throw std::runtime_error(std::string("PtyProcess: pseudo-terminal: ") + strerror(errno));
  }
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(options_.rows);
  ws.ws_col = static_cast<unsigned short>(options_.cols);
  ioctl(master_, TIOCSWINSZ, &ws);

  // Non-blocking at both ends: the pump empties it until read() fails, and a writer never stalls
  // on a full pipe, where a wake-up is already pending.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("PtyProcess: pipe");
  start_child(slave_path);

  // Non-blocking, so that the pump can read until EAGAIN and send() can keep to its deadline
  // instead of sitting in write() with fd_mutex_ held.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  for (int fd : {stdin_pipe_, stdout_pipe_, stderr_pipe_}) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  screen_ = std::make_unique<Emulator>(options_.rows, options_.cols);
  // Without a stdout pipe there is nothing to drain, so it counts as finished from the start;
  // otherwise wait_exit() would wait its full 5 s for it.
  stdout_done_ = stdout_pipe_ < 0;
  last_output_ = std::chrono::steady_clock::now();
  thread_ = std::thread([this] { pump(); });
}

void PtyProcess::start_child(const std::string& slave_path) {
  int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("PtyProcess: open slave: " + slave_path);
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if ((options_.stdin_mode == Options::Stdin::Pipe && pipe2(in, O_CLOEXEC) != 0) ||
      (options_.stdout_mode == Options::Stdout::Pipe && pipe2(out, O_CLOEXEC) != 0) ||
      pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("PtyProcess: pipe");
  }

  ChildSpawn spawn;
  spawn.argv = options_.argv;
  spawn.env = {"TERM=xterm-256color", "LANG=C.UTF-8"};
  const char* path = getenv("PATH");
  spawn.env.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  for (const std::string& entry : options_.extra_env) set_env_entry(spawn.env, entry);
  spawn.cwd = options_.cwd;
  spawn.ignored_signals = options_.ignored_signals;
  spawn.new_session = true;
  spawn.controlling_tty = options_.controlling_tty ? slave : -1;
  switch (options_.stdin_mode) {
    case Options::Stdin::Pty:
      spawn.stdin_fd = slave;
      break;
    case Options::Stdin::Pipe:
      spawn.stdin_fd = in[0];
      break;
    case Options::Stdin::DevNull:
      spawn.stdin_fd = -1;
      break;
  }
  spawn.stdout_fd = options_.stdout_mode == Options::Stdout::Pty ? slave : out[1];
  spawn.stderr_fd = err[1];
  if (options_.private_lock_dir) {
    lock_dir_ = std::make_unique<TempDir>();
    for (const auto& [name, bytes] : options_.lock_files) lock_dir_->write_file(name, bytes);
    if (options_.prepare_lock_dir) options_.prepare_lock_dir(lock_dir_->path());
    spawn.lock_dir = lock_dir_->path();
  }
  pid_ = spawn.start();
  // The path is given out only when the spawn reports the directory as private, so lock_dir()
  // stays empty otherwise, although the scratch directory exists.
  if (spawn.lock_dir_private) lock_dir_path_ = lock_dir_->path();

  // The parent drops its copies of the child's ends. While it held them, the pipes would not
  // report end of file, nor the master that the slave was closed. Ends that were not made are -1.
  for (int fd : {slave, in[0], out[1], err[1]}) {
    if (fd >= 0) close(fd);
  }
  stdin_pipe_ = in[1];
  stdout_pipe_ = out[0];
  stderr_pipe_ = err[0];
  if (pid_ < 0) throw std::runtime_error(std::string("PtyProcess: fork: ") + strerror(errno));
}

namespace {

// How making a private lock directory goes here; asked once, by starting /bin/true.
LockNamespaceResult private_lock_dir_result() {
  static const LockNamespaceResult result = [] {
    TempDir dir;
    ChildSpawn spawn;
    spawn.argv = {"/bin/true"};
    spawn.lock_dir = dir.path();
    const pid_t pid = spawn.start();
    if (pid > 0) waitpid(pid, nullptr, 0);
    return pid > 0 ? spawn.lock_dir_result : LockNamespaceResult::BROKEN;
  }();
  return result;
}

}  // namespace

bool PtyProcess::private_lock_dir_supported() {
  return private_lock_dir_result() == LockNamespaceResult::MADE;
}

std::string PtyProcess::no_private_lock_dir_reason() {
  return lock_namespace_failure(private_lock_dir_result());
}

PtyProcess::~PtyProcess() {
  // A pid that has been waited for may by now belong to another process, so only an unreaped one
  // is signalled.
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Set before the byte is written, so the pump, woken from a poll() without a timeout, sees it at
  // its loop test. The descriptors are closed after the join, as the pump uses them until then.
  stop_ = true;
  (void)!write(wake_[1], "x", 1);
  thread_.join();
  for (int fd : {master_, stdin_pipe_, stdout_pipe_, stderr_pipe_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
}

// ---- the pump thread -------------------------------------------------------------------------

void PtyProcess::pump() {
  // After the slave's last close the master reports a hang-up until someone reopens it (the
  // program may open /dev/tty later), so it is then retried on a short tick instead of polled.
  bool master_hup = false;
  while (!stop_) {
    // poll() skips a slot whose fd is negative, so finished streams and a master in hang-up simply
    // stay at -1.
    pollfd fds[4] = {{wake_[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    bool master_live;
    {
      std::lock_guard lock(mutex_);
      master_live = !master_done_;
      if (!stdout_done_) fds[2].fd = stdout_pipe_;
      if (!stderr_done_) fds[3].fd = stderr_pipe_;
    }
    if (master_live && !master_hup) {
      std::lock_guard lock(fd_mutex_);
      fds[1].fd = master_;
    }
    // A master in hang-up would make poll() return at once, over and over, so it is left out and
    // tried again every 10 ms. Otherwise the wait lasts until a descriptor or the wake pipe has
    // something.
    poll(fds, 4, master_live && master_hup ? 10 : -1);
    char sink[64];
    while (read(wake_[0], sink, sizeof sink) > 0) {
    }
    if (master_live) master_hup = !read_master();
    std::lock_guard lock(mutex_);
    if (!stdout_done_) drain_pipe(stdout_pipe_, stdout_, stdout_done_);
    if (!stderr_done_) drain_pipe(stderr_pipe_, stderr_, stderr_done_);
  }
}

// Reads what is there; false when the slave side is closed for now.
bool PtyProcess::read_master() {
  // Loaded before the first read, so the end is declared only if the child was already gone when
  // reading began. Loaded after a failed read, it could miss a program that reopened the terminal,
  // wrote and exited in between, and its last output would stay unread.
  const bool child_gone = child_gone_.load();
  for (;;) {
    char buf[8192];
    ssize_t n;
    {
      std::lock_guard lock(fd_mutex_);
      if (master_ < 0) {
        std::lock_guard screen_lock(mutex_);
        master_done_ = true;
        return true;
      }
      n = read(master_, buf, sizeof buf);
    }
    if (n < 0 && errno == EAGAIN) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The kernel hands over all pending output before this error once the slave is closed,
      // so after the child is gone it means the end.
      if (child_gone) {
        std::lock_guard screen_lock(mutex_);
        master_done_ = true;
      }
      return false;
    }
    // Carried out of the locked block because write_master() takes fd_mutex_; calling it with
    // mutex_ held would reverse the lock order used above.
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      raw_.append(buf, static_cast<size_t>(n));
      screen_->feed(std::string_view(buf, static_cast<size_t>(n)));
      reply = screen_->take_reply();
      last_output_ = std::chrono::steady_clock::now();
    }
    if (!reply.empty()) write_master(reply);
  }
}

// Runs with mutex_ held, as test threads read `into` and `eof`. A read of 0 means that every
// writer has closed the pipe, EAGAIN that more may follow; any other error but EINTR counts as the
// end.
void PtyProcess::drain_pipe(int& fd, std::string& into, bool& eof) {
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0 || errno != EAGAIN) eof = true;
      return;
    }
  }
}

// Answers from the emulator are tiny; one that does not fit right now is dropped rather than
// stalling the pump.
void PtyProcess::write_master(std::string_view bytes) const {
  std::lock_guard lock(fd_mutex_);
  if (master_ >= 0) (void)!write(master_, bytes.data(), bytes.size());
}

// ---- input -----------------------------------------------------------------------------------

void PtyProcess::send(std::string_view bytes) {
  const bool to_pipe = options_.stdin_mode == Options::Stdin::Pipe;
  // One deadline covers the whole input, but it is checked only in a round that moves no bytes.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!bytes.empty()) {
    int fd;
    ssize_t n;
    {
      // Held for one write, not for the loop, so the pump can read the master between tries. A
      // program blocked on its output might otherwise never get to read its input.
      std::lock_guard lock(fd_mutex_);
      fd = to_pipe ? stdin_pipe_ : master_;
      if (fd < 0) throw std::logic_error("PtyProcess::send: input already closed");
      n = write(fd, bytes.data(), bytes.size());
    }
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EPIPE || errno == EIO)) {
      return;  // the program has gone; what it did not read is lost, as on a real terminal
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::runtime_error(std::string("PtyProcess::send: ") + strerror(errno));
    } else if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("PtyProcess::send: input not taken within 10 s");
    } else {
      std::this_thread::sleep_for(2ms);
    }
  }
}

void PtyProcess::close_stdin() {
  std::lock_guard lock(fd_mutex_);
  if (stdin_pipe_ >= 0) close(stdin_pipe_);
  stdin_pipe_ = -1;
}

// The pump may be in poll() on the old descriptor, so it is woken to find -1 and set master_done_.
// The screen and raw_ keep what was read before.
void PtyProcess::hang_up() {
  {
    std::lock_guard lock(fd_mutex_);
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  (void)!write(wake_[1], "x", 1);
}

void PtyProcess::resize(int rows, int cols) {
  {
    // The emulator is resized before the terminal, so that what the program draws in answer to
    // SIGWINCH lands on a screen of the new size.
    std::lock_guard lock(mutex_);
    screen_->resize(rows, cols);
    options_.rows = rows;
    options_.cols = cols;
  }
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  std::lock_guard lock(fd_mutex_);
  if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &ws);
}

// ---- reading the screen ----------------------------------------------------------------------

std::string PtyProcess::row_raw(int r) const {
  std::lock_guard lock(mutex_);
  return screen_->row_raw(r);
}

std::string PtyProcess::row(int r) const {
  std::string text = row_raw(r);
  // On a blank row find_last_not_of() gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased. "ok  " gives 1, and erasing starts at 2.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> PtyProcess::rows() const {
  int count;
  {
    std::lock_guard lock(mutex_);
    count = options_.rows;
  }
  std::vector<std::string> all;
  // Each row takes the lock by itself, so the program may draw between two of them; cells() is the
  // call that shows a single moment.
  for (int r = 0; r < count; ++r) all.push_back(row(r));
  return all;
}

bool PtyProcess::shows(std::string_view text) const {
  int count;
  {
    std::lock_guard lock(mutex_);
    count = options_.rows;
  }
  for (int r = 0; r < count; ++r) {
    if (row_raw(r).find(text) != std::string::npos) return true;
  }
  return false;
}

PtyProcess::Cell PtyProcess::cell(int r, int c) const {
  std::lock_guard lock(mutex_);
  return screen_->cell(r, c);
}

std::vector<std::vector<PtyProcess::Cell>> PtyProcess::cells() const {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<Cell>> all(static_cast<size_t>(screen_->rows()));
  for (int r = 0; r < screen_->rows(); ++r) {
    for (int c = 0; c < screen_->cols(); ++c) all[r].push_back(screen_->cell(r, c));
  }
  return all;
}

bool PtyProcess::cursor_visible() const {
  std::lock_guard lock(mutex_);
  return screen_->cursor_visible();
}

std::pair<int, int> PtyProcess::cursor() const {
  std::lock_guard lock(mutex_);
  return screen_->cursor();
}

bool PtyProcess::alt_screen_used() const {
  std::lock_guard lock(mutex_);
  return screen_->alt_screen_used();
}

std::string PtyProcess::raw_output() const {
  std::lock_guard lock(mutex_);
  return raw_;
}

std::string PtyProcess::stdout_data() const {
  std::lock_guard lock(mutex_);
  return stdout_;
}

std::string PtyProcess::stderr_data() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

termios PtyProcess::termios_now() const {
  std::lock_guard lock(fd_mutex_);
  termios modes{};
  // On Linux the master answers with the slave's modes.
  if (master_ < 0 || tcgetattr(master_, &modes) != 0) {
    throw std::runtime_error("PtyProcess::termios_now: terminal closed");
  }
  return modes;
}

std::string PtyProcess::stty_settings() const {
  const termios modes = termios_now();
  char buf[64];
  // Four 32-bit flag words of up to eight hex digits and three colons make at most 35 characters,
  // which fit in buf.
  std::snprintf(buf, sizeof buf, "%lx:%lx:%lx:%lx", static_cast<unsigned long>(modes.c_iflag),
                static_cast<unsigned long>(modes.c_oflag),
                static_cast<unsigned long>(modes.c_cflag),
                static_cast<unsigned long>(modes.c_lflag));
  std::string text = buf;
  for (int i = 0; i < NCCS; ++i) {
    std::snprintf(buf, sizeof buf, ":%x", static_cast<unsigned>(modes.c_cc[i]));
    text += buf;
  }
  return text;
}

// ---- waiting ---------------------------------------------------------------------------------

template <typename Pred>
bool PtyProcess::wait_until(Pred pred, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tried before the clock is looked at, so it runs at least once even with a timeout of 0. No
    // lock is held here; predicates that read the screen take mutex_ themselves, and the pump can
    // work during the sleep.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

bool PtyProcess::wait_for_text(std::string_view needle, std::chrono::milliseconds timeout) const {
  return wait_until([&] { return shows(needle); }, timeout);
}

bool PtyProcess::wait_for_row(int r, std::string_view exact,
                              std::chrono::milliseconds timeout) const {
  return wait_until([&] { return row(r) == exact; }, timeout);
}

bool PtyProcess::wait_for_output_quiet(std::chrono::milliseconds quiet,
                                       std::chrono::milliseconds timeout) const {
  return wait_until(
      [&] {
        std::lock_guard lock(mutex_);
        // last_output_ starts at construction, so a program that has drawn nothing yet also counts
        // as quiet. Output to the pipes does not move it.
        return std::chrono::steady_clock::now() - last_output_ >= quiet;
      },
      timeout);
}

PtyProcess::Exit PtyProcess::wait_exit(std::chrono::milliseconds timeout) {
  // A child can be waited for only once, so later calls return the stored result, even that of a
  // timeout.
  if (reaped_) return exit_;
  int status = 0;
  const bool ended = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
  if (ended) {
    exit_.exited = true;
    // A program that returns 3 gives status 3 and signal 0; one ended by SIGKILL gives -1 and 9.
    exit_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    exit_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  } else {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    exit_ = Exit{false, -1, 0};
  }
  reaped_ = true;
  // Set after the reaping and before the wake byte, so the pump makes a new pass with it true and
  // takes the next hang-up as the end of the terminal's output.
  child_gone_ = true;
  (void)!write(wake_[1], "x", 1);
  // Something the program started may still hold the terminal or the pipes; that only bounds
  // the wait, it does not fail it.
  wait_until(
      [&] {
        std::lock_guard lock(mutex_);
        return master_done_ && stdout_done_ && stderr_done_;
      },
      5s);
  return exit_;
}
