/*
 * Scripts keystrokes into a test run and checks the returned line, the screen model and the exit
 * status. The run has to be made first and kept while its screen is read, because the console
 * procedures find their console through it. An end of the run arrives as a RunEnded exception,
 * which the tests catch to read the status.
 */
#include "shell/console.h"

#include <gtest/gtest.h>

#include "core/run_end.h"
#include "harness/test_console.h"

namespace {

struct Typed {
  std::string line;
  std::vector<std::string> rows;
};

// Types the keys into read_line(max) at the top of a fresh screen.
Typed type_line(const std::string& keys, size_t max) {
  std::vector<int> pauses;
  auto run = make_test_run(keys, pauses);
  Typed typed;
  typed.line = read_line(max);
  typed.rows = screen_rows(run->console().screen());
  return typed;
}

TEST(ReadLine, Editing) {
  struct Case {
    const char* name;
    std::string keys;
    size_t max;
    std::string line;
    std::string echo;
  };
  // The line and its echo are checked apart because max cuts only the returned line, at Enter:
  // with max 2, 123 comes back as 12 while the screen keeps all three characters.
  const Case cases[] = {
      {"first max characters kept", "123\r", 2, "12", "123"},
      {"max zero drops the line", "anything\r", 0, "", "anything"},
      {"backspace removes one",
       "ATZ\x7f"
       "X\r",
       80, "ATX", "ATX"},
      {"backspace on empty line does nothing",
       "\x08\x08"
       "a\r",
       80, "a", "a"},
      {"esc clears the line",
       "AT&F\x1b\x1b[A"
       "ATZ\r",
       80, "ATZ", "ATZ"},
      {"escape sequences ignored", "A\x1b[C\x1b[15~T\r", 80, "AT", "AT"},
      {"cp437 from utf-8", "\xc3\xa9\r", 80, "\x82", "\x82"},
      {"typing stops at 126", std::string(200, 'x') + "\r", 80, std::string(80, 'x'),
       std::string(80, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Typed typed = type_line(c.keys, c.max);
    EXPECT_EQ(c.line, typed.line);
    EXPECT_EQ(c.echo, typed.rows[0].substr(0, 80));
  }
}

TEST(ReadLine, At126CharactersTheRestIsRefused) {
  // With max at 200, above the typing limit, the 126 characters that come back show the limit
  // itself and not the cut at Enter.
  Typed typed = type_line(std::string(130, 'y') + "\r", 200);
  EXPECT_EQ(std::string(126, 'y'), typed.line);
  EXPECT_EQ(std::string(46, 'y'), typed.rows[1]);  // echo wrapped after 80
}

TEST(ReadLine, EnterEchoesALineEnd) {
  std::vector<int> pauses;
  auto run = make_test_run("ab\rcd\r", pauses);
  EXPECT_EQ("ab", read_line(2));
  EXPECT_EQ(1, run->console().screen().cursor_row());
  EXPECT_EQ(0, run->console().screen().cursor_col());
  EXPECT_EQ("cd", read_line(2));
  EXPECT_EQ(2, run->console().screen().cursor_row());
}

TEST(ReadLine, CtrlCIsCtrlBreak) {
  std::vector<int> pauses;
  auto run = make_test_run(
      "ab\x03"
      "more\r",
      pauses);
  try {
    read_line(80);
    FAIL() << "read_line returned";
  } catch (const RunEnded& ended) {
    EXPECT_EQ(255, ended.status);
  }
  // The break drops the keys still waiting before it writes ^C and a line end, so nothing of the
  // second word is echoed.
  auto rows = screen_rows(run->console().screen());
  EXPECT_EQ("ab^C", rows[0]);
  EXPECT_EQ(1, run->console().screen().cursor_row());
  EXPECT_EQ(0, run->console().screen().cursor_col());
}

TEST(ReadLine, EndOfInputEndsTheRunWith255) {
  std::vector<int> pauses;
  // An empty script puts the keyboard at its end at once, which read_line answers with the same
  // status as a break.
  auto run = make_test_run("", pauses);
  try {
    read_line(80);
    FAIL() << "read_line returned";
  } catch (const RunEnded& ended) {
    EXPECT_EQ(255, ended.status);
  }
}

TEST(Console, FreshScreenIsEightyColumnsWithAHiddenCursor) {
  std::vector<int> pauses;
  auto run = make_test_run("", pauses);
  // Mode, colour and text are moved off their fresh values first, so that the checks below have
  // something to catch.
  set_text_mode(TEXT_MODE_40);
  set_text_color(LIGHT_RED);
  write_text("title");
  fresh_screen();
  Screen& s = run->console().screen();
  EXPECT_EQ(TEXT_MODE_80, s.mode());
  EXPECT_FALSE(s.cursor_visible());
  EXPECT_EQ(STARTUP_ATTR, s.attr());
  EXPECT_EQ(std::vector<std::string>(25, ""), screen_rows(s));
}

TEST(Console, PausesAreAskedForWithTheirLengths) {
  std::vector<int> pauses;
  auto run = make_test_run("", pauses);
  pause_ms(2000);
  pause_ms(500);
  EXPECT_EQ((std::vector<int>{2000, 500}), pauses);
}

}  // namespace
