// For tests of the console and the screens: the real keyboard typing a script from a pipe, and
// a clock that only records the pauses asked of it, on a run of their own (no signals caught).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/fd.h"
#include "shell/console.h"
#include "shell/run.h"

// The real keyboard, reading the typed bytes from a pipe that holds them all.
class PipeKeyboard final : public Keyboard {
 public:
  explicit PipeKeyboard(const std::string& bytes)
      : fd_(pipe_holding(bytes)), keyboard_(fd_.get()) {}

  Event read_key(Key& key, int writable_fd) override {
    return keyboard_.read_key(key, writable_fd);
  }
  bool has_buffered() override { return keyboard_.has_buffered(); }
  void drop_waiting_keys() override { keyboard_.drop_waiting_keys(); }

 private:
  // The read end of a pipe with the bytes in it and its write end closed.
  static Fd pipe_holding(const std::string& bytes) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);
    if (bytes.size() > 60000) fcntl(write_end.get(), F_SETPIPE_SZ, static_cast<int>(bytes.size()));
    bool written =
        write(write_end.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (!written) throw std::runtime_error("the typed bytes do not fit in a pipe");
    return read_end;
  }

  Fd fd_;
  FdKeyboard keyboard_;
};

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::vector<int>& pauses, std::function<void()> on_pause = nullptr)
      : pauses_(pauses), on_pause_(std::move(on_pause)) {}
  timespec deadline_after_ms(int ms) override {
    pauses_.push_back(ms);
    if (on_pause_) on_pause_();
    return {};
  }
  bool sleep_until(const timespec&) override { return true; }
  bool wait_writable(int, const timespec&) override { return false; }

 private:
  std::vector<int>& pauses_;
  std::function<void()> on_pause_;
};

// A console with no display, typing the script and recording pauses.
inline std::unique_ptr<Console> make_test_console(std::string typed, std::vector<int>& pauses,
                                                  std::function<void()> on_pause = nullptr) {
  return std::make_unique<Console>(std::make_unique<PipeKeyboard>(typed),
                                   std::make_unique<FakeClock>(pauses, std::move(on_pause)));
}

// The run the console's procedures work on, with such a console; port lock files, if any are
// wanted, in lock_dirs.
inline std::unique_ptr<Run> make_test_run(std::string typed, std::vector<int>& pauses,
                                          std::function<void()> on_pause = nullptr,
                                          std::vector<std::string> lock_dirs = {}) {
  return std::make_unique<Run>(make_test_console(std::move(typed), pauses, std::move(on_pause)),
                               std::move(lock_dirs));
}

// The screen's rows with trailing blanks removed.
inline std::vector<std::string> screen_rows(const Screen& screen) {
  std::vector<std::string> rows;
  for (int r = 0; r < Screen::ROWS; ++r) {
    std::string row = screen.row_text(r);
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}
