#include "settings/settings.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>

#include "platform/dos_error.h"
#include "platform/dos_file.h"
#include "platform/dos_names.h"
#include "shell/console.h"
#include "shell/dispatch.h"

const Settings DEFAULT_SETTINGS = {"ATZ", "", "", "14400", "Unlocked", "Com2"};
Settings settings;
ConfigFile config_file;

namespace {

constexpr char CR = '\r', LF = '\n', CTRL_Z = 0x1A;

std::string config_path() {
  return dos::find_file_any_case(dos::path_on_drive_c(SETTINGS_PATH));
}

// Text-file reading as DOS programs do it: only CR ends a line, Ctrl-Z ends the file.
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

  // Skips the whole groups of lines in the buffer that a later complete group there replaces:
  // each group overwrites all six fields, so they cannot change the result. Call at the start
  // of a group.
  void skip_replaced_groups() {
    constexpr size_t GROUP = std::size(SETTING_FIELDS);
    if (!fill()) return;
    const char* begin = buffer_ + pos_;
    const char* end = buffer_ + end_;
    size_t line_ends = static_cast<size_t>(std::count(begin, end, CR));
    if (line_ends < 2 * GROUP) return;
    size_t kept = line_ends - (line_ends / GROUP - 1) * GROUP;  // line ends left to read
    const char* cr = end;
    for (size_t i = 0; i <= kept; ++i) {
      cr = static_cast<const char*>(memrchr(begin, CR, static_cast<size_t>(cr - begin)));
    }
    pos_ = static_cast<size_t>(cr - buffer_) + 1;
    if (buffer_[pos_] == LF) ++pos_;  // a line end follows, so this is within the text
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
      if (n < 0) error_ = dos::code_for_io(errno);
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
  // Aligned, so the kernel copies into it at full speed.
  alignas(64) char buffer_[65536];
  size_t pos_ = 0, len_ = 0;
  size_t end_ = 0;  // where the buffered text stops: len_, or the Ctrl-Z before it
  bool done_ = false;
  int error_ = 0;
};

void save_record(const Settings& values, const char* place) {
  if (int code = dos::replace_file(config_path(), settings_file_bytes(values))) {
    runtime_error(code, place);
  }
}

}  // namespace

int read_settings(const ByteSource& source, Settings& into) {
  auto reader = std::make_unique<TextReader>(source);
  while (!reader->at_end()) {
    reader->skip_replaced_groups();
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

int open_config_file() {
  return dos::open_for_reading(config_path(), config_file.fd);
}

void load_settings() {
  int fd = config_file.fd;
  int code =
      read_settings([fd](char* buffer, size_t size) { return read(fd, buffer, size); }, settings);
  config_file.fd = -1;
  if (close(fd) != 0 && !code) code = dos::code_for_io(errno);
  if (code) runtime_error(code, "load_settings");
}

void save_settings() {
  save_record(settings, "save_settings");
}

void write_default_settings() {
  fresh_screen();
  save_record(DEFAULT_SETTINGS, "write_default_settings");
}
