// Reads arbitrary bytes as the configuration file, handed over in pieces of varying size with
// interrupted reads among them, and checks what the reader promises about the record.
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_file.h"

namespace {

// Input layout: the low nibble of byte 0 tells how many piece sizes follow; the rest is the
// file. A piece size of 0 stands for a read interrupted by a signal.
struct Input {
  std::vector<uint8_t> pieces;
  std::string_view file;
};

Input split_input(const uint8_t* data, size_t size) {
  Input input;
  if (size == 0) return input;
  size_t count = std::min<size_t>(data[0] & 0x0F, size - 1);
  input.pieces.assign(data + 1, data + 1 + count);
  input.file = {reinterpret_cast<const char*>(data + 1 + count), size - 1 - count};
  return input;
}

// Hands out the file in the given piece sizes, cycling through them.
class PieceSource {
 public:
  PieceSource(std::string_view file, const std::vector<uint8_t>& pieces)
      : file_(file), pieces_(pieces) {}

  ssize_t operator()(char* buffer, size_t size) {
    size_t piece = file_.size();
    if (!pieces_.empty()) {
      piece = pieces_[next_++ % pieces_.size()];
      // An interruption is followed by a real read, so a source of only zeros still ends.
      if (piece == 0 && !interrupted_) {
        interrupted_ = true;
        errno = EINTR;
        return -1;
      }
      if (piece == 0) piece = 1;
    }
    interrupted_ = false;
    size_t n = std::min({piece, size, file_.size() - pos_});
    std::copy_n(file_.data() + pos_, n, buffer);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

 private:
  std::string_view file_;
  const std::vector<uint8_t>& pieces_;
  size_t pos_ = 0;
  size_t next_ = 0;
  bool interrupted_ = false;
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

Settings read_whole(std::string_view file, const std::vector<uint8_t>& pieces) {
  Settings values;
  PieceSource source(file, pieces);
  // Interrupted reads are retried, so nothing here is a failure.
  check(read_settings(source, values) == 0);
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input = split_input(data, size);
  Settings values = read_whole(input.file, input.pieces);

  for (SettingField field : SETTING_FIELDS) {
    const std::string& value = values.*field;
    check(value.size() <= SETTING_MAX_LEN);
    check(value.find('\r') == std::string::npos);
    check(value.find('\x1A') == std::string::npos);  // Ctrl-Z ends the file
  }

  // How the bytes arrive does not change what is read.
  check(read_whole(input.file, {}) == values);

  // What is saved reads back as the same record.
  check(read_whole(settings_file_bytes(values), input.pieces) == values);
  return 0;
}
