// Turns the bytes a terminal (or a script) sends into the keys line input understands.
// Escape sequences (arrows, function keys, bracketed paste markers) are swallowed whole; a lone
// Esc is a key of its own; UTF-8 becomes the code page 437 byte of the same glyph.
#pragma once

#include <cstdint>
#include <optional>

struct Key {
  enum class Kind { CHAR, BACKSPACE, ESCAPE, ENTER, BREAK };
  Kind kind;
  uint8_t ch = 0;  // the CP437 byte, for CHAR
  bool operator==(const Key&) const = default;
};

class KeyDecoder {
 public:
  // Feeds one byte; a complete key may come out. An Esc followed by a byte that cannot start
  // a sequence yields the Esc first, so call take_pending() after every feed.
  std::optional<Key> feed(uint8_t byte);
  // A key held back by the last feed (the lone Esc before a control byte), if any.
  std::optional<Key> take_pending();
  // No more bytes are coming for now: an Esc still waiting is a lone Esc, and a sequence cut
  // short is dropped.
  std::optional<Key> idle();
  // True while a byte already fed may still turn out to begin a sequence.
  bool waiting() const { return state_ != State::GROUND; }
  void reset() {
    state_ = State::GROUND;
    pending_.reset();
    after_cr_ = false;
  }

 private:
  enum class State { GROUND, ESC, CSI, SS3, UTF8 };
  std::optional<Key> ground(uint8_t byte);

  State state_ = State::GROUND;
  char32_t code_point_ = 0;
  int continuation_left_ = 0;
  char32_t utf8_min_ = 0;
  std::optional<Key> pending_;
  bool after_cr_ = false;  // a line ended by CR LF is one Enter
};
