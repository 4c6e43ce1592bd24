// Test doubles for the console: a keyboard that types a script and a clock that only records
// the pauses asked of it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/console.h"

class ScriptedKeyboard final : public Keyboard {
 public:
  explicit ScriptedKeyboard(std::string bytes) : bytes_(std::move(bytes)) {}
  Event read_key(Key& key) override {
    if (auto pending = decoder_.take_pending()) {
      key = *pending;
      return Event::KEY;
    }
    while (pos_ < bytes_.size()) {
      if (auto k = decoder_.feed(static_cast<uint8_t>(bytes_[pos_++]))) {
        key = *k;
        return Event::KEY;
      }
    }
    if (auto k = decoder_.idle()) {
      key = *k;
      return Event::KEY;
    }
    return Event::END;
  }
  bool has_buffered() const override { return pos_ < bytes_.size(); }
  void drop_waiting_keys() override { pos_ = bytes_.size(); }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  KeyDecoder decoder_;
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

 private:
  std::vector<int>& pauses_;
  std::function<void()> on_pause_;
};

// A console with no display, typing the script and recording pauses.
inline std::unique_ptr<Console> make_test_console(std::string typed, std::vector<int>& pauses,
                                                  std::function<void()> on_pause = nullptr) {
  return std::make_unique<Console>(std::make_unique<ScriptedKeyboard>(std::move(typed)),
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

// A new empty directory as the current directory (drive C:) for the life of the object.
class ScopedTempCwd {
 public:
  ScopedTempCwd() : old_(std::filesystem::current_path()) {
    char dir_template[] = "/tmp/dialward-unit-XXXXXX";
    dir_ = mkdtemp(dir_template);
    std::filesystem::current_path(dir_);
  }
  ~ScopedTempCwd() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  ScopedTempCwd(const ScopedTempCwd&) = delete;
  ScopedTempCwd& operator=(const ScopedTempCwd&) = delete;

 private:
  std::filesystem::path old_;
  std::string dir_;
};
