#include "settings/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

const Settings DEFAULT_SETTINGS = {"ATZ", "", "", "14400", "Unlocked", "Com2"};

namespace {

constexpr char CR = '\r', LF = '\n', CTRL_Z = 0x1A;

// Text-file reading as DOS programs do it: only CR ends a line, Ctrl-Z ends the file. One
// pass through a fixed buffer, so memory does not grow with the file.
class TextReader {
 public:
  explicit TextReader(const ByteSource& source) : source_(source) {}

  // At the end when no bytes are left or the next one is Ctrl-Z.
  bool at_end() { return !fill() || buffer_[pos_] == CTRL_Z; }

  // Takes bytes up to CR, Ctrl-Z or the end, keeps the first SETTING_MAX_LEN, then skips
  // the rest of the line through its CR and one LF right after it.
  std::string read_value() {
    std::string value;
    bool ended_by_cr = false;
    while (fill()) {
      const char* start = buffer_ + pos_;
      size_t span = end_ - pos_;  // up to the end of the data or its Ctrl-Z
      const char* cr = static_cast<const char*>(std::memchr(start, CR, span));
      size_t n = cr ? static_cast<size_t>(cr - start) : span;
      value.append(start, std::min(n, SETTING_MAX_LEN - value.size()));
      pos_ += n;
      if (cr) {
        ++pos_;
        ended_by_cr = true;
        break;
      }
      if (end_ < len_) break;  // at the Ctrl-Z
    }
    if (ended_by_cr && fill() && buffer_[pos_] == LF) ++pos_;
    return value;
  }

  int error() const { return error_; }

 private:
  // True when at least one byte is buffered.
  bool fill() {
    if (pos_ < len_) return true;
    if (error_ || done_) return false;
    for (;;) {
      ssize_t n = source_(buffer_, sizeof buffer_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      if (n <= 0) {
        done_ = true;
        return false;
      }
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      // Nothing after a Ctrl-Z is ever read: the text ends there.
      auto* ctrl_z = static_cast<const char*>(std::memchr(buffer_, CTRL_Z, len_));
      end_ = ctrl_z ? static_cast<size_t>(ctrl_z - buffer_) : len_;
      return true;
    }
  }

  const ByteSource& source_;
  char buffer_[65536];
  size_t pos_ = 0, len_ = 0;
  size_t end_ = 0;  // where the buffered text stops: len_, or the Ctrl-Z before it
  bool done_ = false;
  int error_ = 0;
};

}  // namespace

int read_settings(const ByteSource& source, Settings& into) {
  auto reader = std::make_unique<TextReader>(source);
  while (!reader->at_end()) {
    for (SettingField field : SETTING_FIELDS) into.*field = reader->read_value();
  }
  return reader->error();
}

std::string settings_file_bytes(const Settings& values) {
  std::string bytes;
  for (SettingField field : SETTING_FIELDS) {
    bytes += values.*field;
    bytes += "\r\n";
  }
  return bytes;
}
