#include "settings/settings.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
      const char* stop = start;
      const char* end = buffer_ + len_;
      while (stop < end && *stop != CR && *stop != CTRL_Z) ++stop;
      size_t room = SETTING_MAX_LEN - value.size();
      value.append(start, std::min(room, static_cast<size_t>(stop - start)));
      pos_ += static_cast<size_t>(stop - start);
      if (stop == end) continue;
      if (*stop == CR) {
        ++pos_;
        ended_by_cr = true;
      }
      break;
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
      if (n < 0) error_ = dos::code_for_io(errno);
      if (n <= 0) {
        done_ = true;
        return false;
      }
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      return true;
    }
  }

  const ByteSource& source_;
  char buffer_[65536];
  size_t pos_ = 0, len_ = 0;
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
