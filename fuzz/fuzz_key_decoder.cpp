// Feeds arbitrary bytes to the key decoder, with pauses at points the input picks, and checks
// that every key comes from the bytes that make it and that the decoder always recovers.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "terminal/cp437.h"
#include "terminal/key_decoder.h"

namespace {

constexpr uint8_t CTRL_C = 0x03, BS = 0x08, LF = 0x0A, CR = 0x0D, DEL = 0x7F;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool is_ascii_glyph(uint8_t byte) {
  return byte >= 0x20 && byte < DEL;
}

bool is_continuation(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// The bytes fed since the last pause, newest last; enough to hold one UTF-8 character.
class Recent {
 public:
  void push(uint8_t byte) {
    for (int i = 0; i + 1 < SIZE; ++i) bytes_[i] = bytes_[i + 1];
    bytes_[SIZE - 1] = byte;
    if (count_ < SIZE) ++count_;
  }
  void forget() { count_ = 0; }
  int count() const { return count_; }
  // The byte `back` places before the newest (0 = the newest).
  uint8_t at(int back) const { return bytes_[SIZE - 1 - back]; }

 private:
  static constexpr int SIZE = 4;
  uint8_t bytes_[SIZE] = {};
  int count_ = 0;
};

// True when the newest bytes fed since the last pause are one whole UTF-8 character in its
// shortest form, encoding code_point.
bool ends_with_utf8_of(const Recent& recent, char32_t code_point) {
  int length = code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
  if (length < 2 || recent.count() < length) return false;
  uint8_t lead = recent.at(length - 1);
  static constexpr uint8_t LEAD_MASK[] = {0, 0, 0xE0, 0xF0, 0xF8};
  static constexpr uint8_t LEAD_BITS[] = {0, 0, 0xC0, 0xE0, 0xF0};
  if ((lead & LEAD_MASK[length]) != LEAD_BITS[length]) return false;
  char32_t decoded = lead & static_cast<uint8_t>(~LEAD_MASK[length]);
  for (int back = length - 2; back >= 0; --back) {
    uint8_t byte = recent.at(back);
    if (!is_continuation(byte)) return false;
    decoded = (decoded << 6) | (byte & 0x3F);
  }
  return decoded == code_point;
}

// A key that is not a character, as the byte fed makes it.
void check_control_key(const Key& key, uint8_t byte) {
  switch (key.kind) {
    case Key::Kind::ENTER:
      check(byte == CR || byte == LF);
      break;
    case Key::Kind::BACKSPACE:
      check(byte == BS || byte == DEL);
      break;
    case Key::Kind::BREAK:
      check(byte == CTRL_C);
      break;
    case Key::Kind::ESCAPE:
      // Only a byte that cannot go on a sequence shows that an Esc stood alone.
      check(byte < 0x20 || byte == DEL);
      break;
    case Key::Kind::CHAR:
      check(false);
  }
}

void check_fed_key(const Key& key, uint8_t byte, const Recent& recent) {
  if (key.kind != Key::Kind::CHAR) {
    check_control_key(key, byte);
    return;
  }
  check(key.ch != 0x00);
  if (is_ascii_glyph(key.ch)) {
    check(byte == key.ch);
    return;
  }
  // Any other byte is the code page 437 glyph of a UTF-8 character just completed.
  check(is_continuation(byte));
  char32_t glyph = cp437::to_unicode(key.ch);
  check(cp437::from_unicode(glyph) == key.ch);
  check(ends_with_utf8_of(recent, glyph));
}

// Carriage returns, each followed by a pause, until one comes out as Enter.
bool recovers(KeyDecoder decoder) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::optional<Key> keys[] = {decoder.feed(CR), decoder.take_pending(), decoder.idle()};
    for (const auto& key : keys) {
      if (key && key->kind == Key::Kind::ENTER) return true;
    }
  }
  return false;
}

}  // namespace

// Input layout: byte 0 is a pattern of pauses (bit i set: a pause after every byte whose
// position is i modulo 8); the rest is what the terminal sends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pauses = data[0];
  KeyDecoder decoder;
  Recent recent;
  for (size_t i = 1; i < size; ++i) {
    const uint8_t byte = data[i];
    recent.push(byte);
    if (auto key = decoder.feed(byte)) check_fed_key(*key, byte, recent);
    if (auto pending = decoder.take_pending()) {
      check(pending->kind != Key::Kind::CHAR);
      check_control_key(*pending, byte);
    }
    if (pauses & (1u << ((i - 1) % 8))) {
      const bool was_waiting = decoder.waiting();
      if (auto key = decoder.idle()) {
        check(was_waiting && key->kind == Key::Kind::ESCAPE);
      }
      check(!decoder.waiting());
      recent.forget();
    }
  }

  check(recovers(decoder));
  // After a pause nothing is left over: the very next CR is Enter.
  decoder.idle();
  auto key = decoder.feed(CR);
  check(key && key->kind == Key::Kind::ENTER);
  check(!decoder.take_pending());
  return 0;
}
