// Runs a program on a pseudo-terminal for end-to-end tests and reads what it drew through a
// libvterm screen. A background thread pumps the terminal and the captured pipes, so the
// program never blocks on output while a test waits.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "emulator.h"

class TempDir;

class PtyProcess {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0] is the path of the binary
    std::string cwd;                // empty: the test's own
    // "K=V" entries over a clean environment of TERM=xterm-256color, LANG=C.UTF-8 and PATH;
    // an entry for one of those replaces it.
    std::vector<std::string> extra_env;
    enum class Stdin { Pty, Pipe, DevNull } stdin_mode = Stdin::Pty;
    enum class Stdout { Pty, Pipe } stdout_mode = Stdout::Pty;
    bool controlling_tty = true;
    int rows = 25, cols = 80;
    std::vector<int> ignored_signals;  // set to SIG_IGN before exec
    // Run in a mount namespace of its own whose /run/lock (and /var/lock) is a scratch
    // directory of this PtyProcess, so lock files made or looked for never touch the host's
    // (see lock_dir()). Where no such namespace can be made the program runs as it is.
    bool private_lock_dir = false;
    // Files (name, bytes) put into the private lock directory before the program starts.
    std::vector<std::pair<std::string, std::string>> lock_files;
    // Run on the private lock directory's path before the program starts, for entries that
    // are not plain files (a FIFO, a link, ...).
    std::function<void(const std::string& lock_dir)> prepare_lock_dir;
  };

  using Cell = Emulator::Cell;

  struct Exit {
    bool exited;  // false: it was still running at the timeout and was killed
    int status;   // exit status, -1 when killed by a signal or timed out
    int signal;   // terminating signal, or 0
  };

  explicit PtyProcess(Options options);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The program's /run/lock as seen from outside it; empty when it has the host's.
  const std::string& lock_dir() const { return lock_dir_path_; }
  // Whether a private lock directory can be had here; asks once, by starting /bin/true.
  static bool private_lock_dir_supported();
  // Why not, for a skip message; empty when it can.
  static std::string no_private_lock_dir_reason();

  // Input. send() writes to the terminal, or to the stdin pipe in Stdin::Pipe mode.
  void send(std::string_view bytes);
  void close_stdin();
  void hang_up();  // closes the master: the program's terminal hangs up
  void resize(int rows, int cols);

  // The screen as the terminal shows it now.
  std::string row(int r) const;      // trailing spaces trimmed
  std::string row_raw(int r) const;  // full width
  std::vector<std::string> rows() const;
  bool shows(std::string_view text) const;  // on some row, trailing spaces included
  Cell cell(int r, int c) const;
  std::vector<std::vector<Cell>> cells() const;  // every cell, row by row, at one moment
  bool cursor_visible() const;
  std::pair<int, int> cursor() const;  // (row, col)
  bool alt_screen_used() const;
  std::string raw_output() const;  // every byte written to the terminal
  std::string stdout_data() const;
  std::string stderr_data() const;

  // Terminal modes now (tcgetattr through the master), and as `stty -g` prints them.
  termios termios_now() const;
  std::string stty_settings() const;

  bool wait_for_text(std::string_view needle,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for_row(int r, std::string_view exact,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // True once no terminal output has come for `quiet`.
  bool wait_for_output_quiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(150),
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits for the program to end and for its output to be read to the end.
  Exit wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  void start_child(const std::string& slave_path);
  void pump();
  bool read_master();
  void drain_pipe(int& fd, std::string& into, bool& eof);
  void write_master(std::string_view bytes) const;
  template <typename Pred>
  bool wait_until(Pred pred, std::chrono::milliseconds timeout) const;

  Options options_;
  std::unique_ptr<TempDir> lock_dir_;
  std::string lock_dir_path_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  Exit exit_{};
  std::atomic<bool> child_gone_{false};

  // Guards these two against hang_up() and close_stdin() closing them mid-use.
  mutable std::mutex fd_mutex_;
  int master_ = -1;
  int stdin_pipe_ = -1;
  // Only the pump thread reads these.
  int stdout_pipe_ = -1;
  int stderr_pipe_ = -1;
  int wake_[2] = {-1, -1};  // wakes the pump thread

  // Guards the screen and everything the pump thread fills in.
  mutable std::mutex mutex_;
  std::unique_ptr<Emulator> screen_;
  std::string raw_;
  std::string stdout_;
  std::string stderr_;
  std::chrono::steady_clock::time_point last_output_;
  bool master_done_ = false, stdout_done_ = false, stderr_done_ = false;

  std::atomic<bool> stop_{false};
  std::thread thread_;
};
