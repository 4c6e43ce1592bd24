/*
 * Runs byte strings through a fresh KeyDecoder and compares the keys that come out, written as one
 * string, with what each table row expects. After each byte the key that feed returns is shown
 * before the one it held back, and idle() closes the input. A second test follows waiting() around
 * a single Esc.
 */
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keys as a readable string: printable characters as themselves, <BS> <ESC> <CR> <^C>, and
// other bytes as \xHH.
std::string decode(const std::string& bytes) {
  KeyDecoder decoder;
  std::string out;
  auto show = [&](const Key& key) {
    switch (key.kind) {
      case Key::Kind::CHAR:
        if (key.ch >= 0x20 && key.ch < 0x7F) {
          out += static_cast<char>(key.ch);
        } else {
          char hex[8];
          snprintf(hex, sizeof hex, "\\x%02X", key.ch);
          out += hex;
        }
        break;
      case Key::Kind::BACKSPACE:
        out += "<BS>";
        break;
      case Key::Kind::ESCAPE:
        out += "<ESC>";
        break;
      case Key::Kind::ENTER:
        out += "<CR>";
        break;
      case Key::Kind::BREAK:
        out += "<^C>";
        break;
    }
  };
  for (unsigned char b : bytes) {
    if (auto key = decoder.feed(b)) show(*key);
    // One byte can yield two keys: in the "esc before enter" row the \r ends the wait for a
    // sequence, so Esc comes out first and Enter follows from here.
    if (auto key = decoder.take_pending()) show(*key);
  }
  // Without this the Esc that ends "ab\x1b" would stay waiting and never show.
  if (auto key = decoder.idle()) show(*key);
  return out;
}

TEST(KeyDecoder, Cases) {
  struct Case {
    const char* name;
    // Carries its own length, as one input contains a NUL: that row passes 6, since a plain
    // literal would stop after the a.
    std::string bytes;
    std::string keys;
  };
  const Case cases[] = {
      {"plain text", "AT&F1", "AT&F1"},
      {"enter as CR, LF, or CR LF once", "a\rb\nc\r\nd", "a<CR>b<CR>c<CR>d"},
      {"both backspaces", "a\x7f\x08", "a<BS><BS>"},
      {"ctrl-c", "a\x03", "a<^C>"},
      {"lone esc at the end", "ab\x1b", "ab<ESC>"},
      {"esc before enter", "ab\x1b\r", "ab<ESC><CR>"},
      {"esc esc", "\x1b\x1b", "<ESC><ESC>"},
      {"arrow keys ignored", "a\x1b[A\x1b[Db", "ab"},
      {"ss3 keys ignored", "\x1bOPx", "x"},
      {"cut-off ss3 then enter", "\x1bO\r", "<CR>"},
      {"function key with parameters", "\x1b[15;2~z", "z"},
      {"bracketed paste markers", "\x1b[200~hi\x1b[201~", "hi"},
      {"alt-key ignored",
       "\x1b"
       "xq",
       "q"},
      {"cut-off sequence then text", "\x1b[1\r", "<CR>"},
      {"other control bytes ignored",
       std::string("a\x00\x01\t\x1a"
                   "b",
                   6),
       "ab"},
      {"utf-8 to cp437", "\xc3\xa9\xe2\x96\x91\xe2\x98\xba", "\\x82\\xB0\\x01"},
      {"utf-8 without a cp437 glyph ignored",
       "\xe2\x82\xac"
       "e",
       "e"},
      {"invalid utf-8 dropped", "\xff\xc3(\x80z", "(z"},
      {"overlong utf-8 dropped", "\xe0\x80\xc1x", "x"},
      {"nbsp is 0xFF", "\xc2\xa0", "\\xFF"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, as all rows share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.keys, decode(c.bytes));
  }
}

TEST(KeyDecoder, WaitingWhileASequenceMayFollow) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.feed(0x1b));
  EXPECT_TRUE(decoder.waiting());
  // idle() both hands out the Esc and ends the wait.
  EXPECT_EQ((Key{Key::Kind::ESCAPE}), decoder.idle());
  EXPECT_FALSE(decoder.waiting());
}

}  // namespace
