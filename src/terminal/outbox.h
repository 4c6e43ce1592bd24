// What goes to the terminal, written without ever holding up the run. A frame is kept with
// the places between its whole controls and glyphs; what the terminal does not take at once
// waits in the outbox, and a newer frame may replace it from the next such place on, so the
// terminal never sees half a control.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Bytes for the terminal, each piece a whole control or glyph.
class Frame {
 public:
  // Here, where it is inlined: a frame is made a glyph at a time.
  Frame& operator+=(std::string_view piece) {
    if (piece.empty()) return *this;
    if (piece.size() == 1) {
      bytes_.push_back(piece[0]);
    } else {
      bytes_.append(piece.data(), piece.size());
    }
    cuts_.push_back(bytes_.size());
    return *this;
  }
  Frame& operator+=(char c) { return *this += std::string_view(&c, 1); }
  Frame& operator+=(const Frame& other);  // its pieces after these
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  const std::string& bytes() const { return bytes_; }
  // Where each piece ends, in order.
  const std::vector<size_t>& cuts() const { return cuts_; }
  void swap(Frame& other) noexcept;

 private:
  std::string bytes_;
  std::vector<size_t> cuts_;
};

class Outbox {
 public:
  using WriteFunction = ssize_t (*)(int fd, const void* bytes, size_t count);
  // fd: a non-blocking descriptor of the terminal; write_function: how bytes are written to
  // it (write(2), or a test's stand-in).
  explicit Outbox(int fd, WriteFunction write_function = ::write)
      : fd_(fd), write_(write_function) {}

  void add(const Frame& frame);
  // Writes what the terminal takes now, without waiting. True when nothing is left.
  bool send();
  // Bytes still to go.
  size_t waiting() const { return bytes_.size() - taken_; }
  // What is still to go, which the outbox then no longer holds.
  std::string take_rest();
  // Keeps what is left of the piece the terminal is in the middle of, and drops the rest.
  void drop_after_current_piece();
  // Waits while the terminal takes the rest, for as long as it takes some every bound_ms;
  // false when it stopped taking anything.
  bool send_all(int bound_ms);
  // The terminal went away: nothing more will go.
  bool gone() const { return gone_; }

 private:
  int fd_;
  WriteFunction write_;
  std::string bytes_;
  std::vector<size_t> cuts_;
  size_t taken_ = 0;
  bool gone_ = false;
};
