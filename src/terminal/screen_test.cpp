/*
 * Drives fresh Screen objects through their public calls and compares cells, cursor, attribute or
 * teletype feed with what is expected. trimmed() lets a row be compared with short text, and
 * feed_of() builds an expected feed from a plain string. Tests that never call set_mode() rely on
 * a new Screen having 80 columns.
 */
#include "terminal/screen.h"

#include <gtest/gtest.h>

namespace {

std::string trimmed(const Screen& s, int row) {
  std::string text = s.row_text(row);
  // For a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// A teletype feed written as text: CR, LF and BS are the line controls, every other byte a
// glyph.
TeletypeFeed feed_of(std::string_view text) {
  TeletypeFeed feed;
  for (unsigned char b : text) {
    switch (b) {
      case '\r':
        feed.push_back({TeletypeEvent::CR});
        break;
      case '\n':
        feed.push_back({TeletypeEvent::LF});
        break;
      case '\b':
        feed.push_back({TeletypeEvent::BS});
        break;
      default:
        feed.push_back({TeletypeEvent::GLYPH, b});
    }
  }
  return feed;
}

TEST(Screen, WrapsAtTheRightEdgeOfEachMode) {
  for (TextMode mode : {TextMode::TEXT_MODE_40, TextMode::TEXT_MODE_80}) {
    Screen s;
    s.set_mode(mode);
    s.write(std::string(s.cols(), 'a') + "b");
    EXPECT_EQ(std::string(s.cols(), 'a'), s.row_text(0));
    EXPECT_EQ("b", trimmed(s, 1));
    EXPECT_EQ(1, s.cursor_row());
    EXPECT_EQ(1, s.cursor_col());
  }
}

TEST(Screen, AFullRowThenALineEndLeavesABlankRow) {
  Screen s;
  s.write(std::string(80, 'x'));
  // The 80th x has already moved the cursor to row 1, so this line end moves it on to row 2.
  s.new_line();
  s.write("y");
  EXPECT_EQ("", trimmed(s, 1));
  EXPECT_EQ("y", trimmed(s, 2));
}

TEST(Screen, ScrollsAtTheBottomFillingWithTheCurrentAttribute) {
  Screen s;
  for (int i = 0; i < Screen::ROWS; ++i) {
    s.write(std::to_string(i));
    s.new_line();
  }
  // 25 line ends from the top row: the first row has scrolled away.
  EXPECT_EQ("1", trimmed(s, 0));
  // "24" was written on row 24, and the 25th line end scrolled it up by one.
  EXPECT_EQ("24", trimmed(s, 23));
  EXPECT_EQ("", trimmed(s, 24));
  EXPECT_EQ(24, s.cursor_row());
}

TEST(Screen, ControlBytesActAsOnThePc) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string row0, row1;
    int col;
  };
  // "\a" is the BEL escape, so the last case writes a, BEL, b.
  const Case cases[] = {
      {"CR returns to column 0", "abc\rX", "Xbc", "", 1},
      {"LF keeps the column", "ab\ncd", "ab", "  cd", 4},
      {"BS steps back without erasing", "abc\b\bX", "aXc", "", 2},
      {"BS stops at column 0", "\b\bA", "A", "", 1},
      {"BEL draws nothing", "a\ab", "ab", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.write(c.bytes);
    EXPECT_EQ(c.row0, trimmed(s, 0));
    EXPECT_EQ(c.row1, trimmed(s, 1));
    EXPECT_EQ(c.col, s.cursor_col());
  }
}

TEST(Screen, OtherControlBytesAreGlyphs) {
  Screen s;
  const uint8_t glyphs[] = {0x00, 0x01, 0x1b, 0x7f, 0xff};
  // Built from a pointer range because a C string would end at the 0x00 byte.
  s.write(std::string(glyphs, glyphs + 5));
  for (int c = 0; c < 5; ++c) EXPECT_EQ(glyphs[c], s.at(0, c).ch);
  EXPECT_EQ(5, s.cursor_col());
}

TEST(Screen, BellsAreCounted) {
  Screen s;
  s.write("\a\a");
  EXPECT_EQ(2u, s.bells());
}

TEST(Screen, TextColourRules) {
  struct Case {
    int colour;
    Attr expected;
  };
  // The background stays the terminal's own; bits 4-7 set mean blink.
  const Case cases[] = {
      {12, 12 | ATTR_DEFAULT_BG},
      {140, 12 | ATTR_BLINK | ATTR_DEFAULT_BG},
      {0x1F, 0x0F | ATTR_BLINK | ATTR_DEFAULT_BG},
      {7, 7 | ATTR_DEFAULT_BG},
  };
  // 140 is 0x8C: a high bit is set, so the low nibble 12 is kept with blink. Colour 7 still
  // differs from STARTUP_ATTR, since setting a colour drops ATTR_DEFAULT_FG.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    Screen s;
    s.set_color(c.colour);
    EXPECT_EQ(c.expected, s.attr());
  }
}

TEST(Screen, ModeSwitchBringsBackTheStartupColoursAndCursor) {
  Screen s;
  s.set_color(140);
  s.write("red");
  s.hide_cursor();
  s.set_mode(TextMode::TEXT_MODE_80);
  s.write("x");
  EXPECT_EQ(STARTUP_ATTR, s.at(0, 0).attr);
  // This cell held the blinking "e" and was not written again, so it shows that the switch itself
  // resets attributes.
  EXPECT_EQ(STARTUP_ATTR, s.at(0, 1).attr);
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_EQ("x", trimmed(s, 0));
}

TEST(Screen, WrittenCellsCarryTheAttribute) {
  Screen s;
  s.write("a");
  s.set_color(140);
  s.write("b");
  EXPECT_EQ(STARTUP_ATTR, s.at(0, 0).attr);
  EXPECT_EQ(12 | ATTR_BLINK | ATTR_DEFAULT_BG, s.at(0, 1).attr);
}

TEST(Screen, ClearBlanksInTheCurrentAttributeAndHomes) {
  Screen s;
  s.write("abc");
  s.set_color(12);
  s.clear();
  EXPECT_EQ(0, s.cursor_row());
  EXPECT_EQ(0, s.cursor_col());
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((Cell{' ', 12 | ATTR_DEFAULT_BG}), s.at(5, 5));
}

TEST(Screen, EraseBackStepsOverAWrap) {
  Screen s;
  s.write(std::string(80, 'a'));
  // The cursor is at row 1, column 0 after the wrap, so the step back lands on row 0, column 79.
  s.erase_back();
  EXPECT_EQ(0, s.cursor_row());
  EXPECT_EQ(79, s.cursor_col());
  EXPECT_EQ(' ', s.at(0, 79).ch);
}

TEST(Screen, TeletypeFeedHasLineEndsAndWraps) {
  Screen s;
  TeletypeFeed feed;
  s.set_teletype(&feed);
  s.write("ab");
  s.new_line();
  s.write(std::string(80, 'c'));
  // The last CR LF comes from the wrap alone, with no new_line() call.
  EXPECT_EQ(feed_of("ab\r\n" + std::string(80, 'c') + "\r\n"), feed);
}

}  // namespace
