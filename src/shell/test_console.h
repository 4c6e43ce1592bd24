// For tests of the console and the screens: the real keyboard typing a script from a pipe, and
// a clock that only records the pauses asked of it.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/temp_dir.h"
#include "shell/console.h"

// The real keyboard, reading the typed bytes from a pipe that holds them all.
class PipeKeyboard final : public Keyboard {
 public:
  explicit PipeKeyboard(const std::string& bytes) : fd_(pipe_holding(bytes)), keyboard_(fd_) {}
  ~PipeKeyboard() override { close(fd_); }
  PipeKeyboard(const PipeKeyboard&) = delete;
  PipeKeyboard& operator=(const PipeKeyboard&) = delete;

  Event read_key(Key& key, int writable_fd) override {
    return keyboard_.read_key(key, writable_fd);
  }
  bool has_buffered() const override { return keyboard_.has_buffered(); }
  void drop_waiting_keys() override { keyboard_.drop_waiting_keys(); }

 private:
  // The read end of a pipe with the bytes in it and its write end closed.
  static int pipe_holding(const std::string& bytes) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (bytes.size() > 60000) fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(bytes.size()));
    bool written = write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fds[1]);
    if (!written) throw std::runtime_error("the typed bytes do not fit in a pipe");
    return fds[0];
  }

  int fd_;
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
  void sleep_until(const timespec&) override {}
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
