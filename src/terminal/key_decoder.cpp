#include "terminal/key_decoder.h"

#include "terminal/cp437.h"

namespace {
constexpr uint8_t CTRL_C = 0x03, BS = 0x08, LF = 0x0A, CR = 0x0D, ESC = 0x1B, DEL = 0x7F;
}

std::optional<Key> KeyDecoder::feed(uint8_t byte) {
  bool after_cr = after_cr_;
  after_cr_ = false;
  if (after_cr && byte == LF && state_ == State::GROUND) return std::nullopt;
  switch (state_) {
    case State::GROUND:
      return ground(byte);
    case State::ESC:
      if (byte == '[') {
        state_ = State::CSI;
      } else if (byte == 'O') {
        state_ = State::SS3;
      } else if (byte < 0x20 || byte == DEL) {
        // Esc then Enter, Backspace or another Esc: the Esc stood alone.
        state_ = State::GROUND;
        pending_ = ground(byte);
        return Key{Key::Kind::ESCAPE};
      } else {
        state_ = State::GROUND;  // Alt plus a key: ignored
      }
      return std::nullopt;
    case State::CSI:
      // Parameters and intermediates run on; a final byte 0x40-0x7E ends the sequence.
      if (byte >= 0x40 && byte <= 0x7E) state_ = State::GROUND;
      if (byte < 0x20 || byte > 0x7E) {
        state_ = State::GROUND;  // not a sequence after all
        return ground(byte);
      }
      return std::nullopt;
    case State::SS3:
      state_ = State::GROUND;
      if (byte < 0x20 || byte > 0x7E) return ground(byte);  // not a sequence after all
      return std::nullopt;
    case State::UTF8:
      if ((byte & 0xC0) != 0x80) {
        state_ = State::GROUND;  // invalid: the broken character is dropped
        return ground(byte);
      }
      code_point_ = (code_point_ << 6) | (byte & 0x3F);
      if (--continuation_left_ > 0) return std::nullopt;
      state_ = State::GROUND;
      if (code_point_ < utf8_min_) return std::nullopt;  // overlong form
      if (auto b = cp437::from_unicode(code_point_)) return Key{Key::Kind::CHAR, *b};
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Key> KeyDecoder::take_pending() {
  auto key = pending_;
  pending_.reset();
  return key;
}

std::optional<Key> KeyDecoder::idle() {
  bool lone_esc = state_ == State::ESC;
  state_ = State::GROUND;
  if (lone_esc) return Key{Key::Kind::ESCAPE};
  return std::nullopt;
}

std::optional<Key> KeyDecoder::ground(uint8_t byte) {
  if (byte >= 0x20 && byte < DEL) return Key{Key::Kind::CHAR, byte};
  switch (byte) {
    case CR:
      after_cr_ = true;
      return Key{Key::Kind::ENTER};
    case LF:
      return Key{Key::Kind::ENTER};
    case BS:
    case DEL:
      return Key{Key::Kind::BACKSPACE};
    case CTRL_C:
      return Key{Key::Kind::BREAK};
    case ESC:
      state_ = State::ESC;
      return std::nullopt;
  }
  if (byte >= 0xC2 && byte <= 0xF4) {
    state_ = State::UTF8;
    continuation_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    utf8_min_ = byte >= 0xF0 ? 0x10000 : byte >= 0xE0 ? 0x800 : 0x80;
    code_point_ = byte & (byte >= 0xF0 ? 0x07 : byte >= 0xE0 ? 0x0F : 0x1F);
  }
  return std::nullopt;  // other control bytes and stray continuation bytes are ignored
}
