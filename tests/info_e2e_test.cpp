// The two manual pages ("dialward info") and the command summary (a bare "dialward"), as a
// user meets them on a terminal, plus the command words that show nothing at all.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "dialward_options.h"
#include "dialward_text.h"
#include "pty_process.h"
#include "screens.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

using Stdin = PtyProcess::Options::Stdin;

// Each page's prompt follows its last row after one blank row.
const int PAGE_1_PROMPT_ROW = static_cast<int>(PAGE_1.size()) + 1;
const int PAGE_2_PROMPT_ROW = static_cast<int>(PAGE_2.size()) + 1;
const int SUMMARY_PROMPT_ROW = static_cast<int>(SUMMARY_ROWS.size());

void expect_page_1(const PtyProcess& p) {
  EXPECT_TRUE(rows_from(p, 0, PAGE_1));
  EXPECT_TRUE(blank_rows(p, PAGE_1_PROMPT_ROW - 1, PAGE_1_PROMPT_ROW - 1));
  EXPECT_EQ(p.row(PAGE_1_PROMPT_ROW), PAGE_PROMPT);
}

// Page 2 alone on the screen, below it nothing but its prompt.
void expect_page_2(const PtyProcess& p) {
  EXPECT_TRUE(rows_from(p, 0, PAGE_2));
  EXPECT_TRUE(blank_rows(p, PAGE_2_PROMPT_ROW - 1, PAGE_2_PROMPT_ROW - 1));
  EXPECT_EQ(p.row(PAGE_2_PROMPT_ROW), PAGE_PROMPT);
  EXPECT_TRUE(blank_rows(p, PAGE_2_PROMPT_ROW + 1, SCREEN_ROWS - 1));
}

void expect_summary(const PtyProcess& p) {
  EXPECT_TRUE(rows_from(p, 0, SUMMARY_ROWS));
  EXPECT_EQ(p.row(SUMMARY_PROMPT_ROW), SUMMARY_PROMPT);
}

void expect_ended_with(PtyProcess& p, int status) {
  const PtyProcess::Exit exit = p.wait_exit(10s);
  EXPECT_TRUE(exit.exited) << "still running";
  EXPECT_EQ(exit.status, status);
  EXPECT_EQ(exit.signal, 0);
}

TEST(InfoPages, BothPagesInTurnThenTheRunEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"info", {"info"}},
      {"INFO", {"INFO"}},
      {"leading separators and further words", {"\tinfo", "setup", "init"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PtyProcess p(dialward(dir, c.args));
    ASSERT_TRUE(settle_on_row(p, PAGE_1_PROMPT_ROW, PAGE_PROMPT));
    expect_page_1(p);
    EXPECT_TRUE(blank_rows(p, PAGE_1_PROMPT_ROW + 1, SCREEN_ROWS - 1));
    EXPECT_FALSE(p.cursor_visible());
    EXPECT_EQ(p.cursor(), std::make_pair(PAGE_1_PROMPT_ROW + 1, 0));

    p.send("\r");
    ASSERT_TRUE(settle_on_row(p, PAGE_2_PROMPT_ROW, PAGE_PROMPT));
    expect_page_2(p);
    EXPECT_FALSE(p.cursor_visible());

    p.send("\r");
    expect_ended_with(p, 0);
    // Nothing is cleared at the end: page 2 stays up, and the cursor is handed back.
    expect_page_2(p);
    EXPECT_TRUE(p.cursor_visible());
    EXPECT_FALSE(p.alt_screen_used());
    EXPECT_FALSE(dir.exists("dialward.dat"));
  }
}

TEST(InfoPages, OnlyAnEmptyLineTurnsThePage) {
  struct Case {
    const char* name;
    std::string keys;     // typed before Enter
    std::string echoed;   // what stays on the answer row
    bool repeats_prompt;  // false: the line was empty after all, so the page turns
  };
  const Case cases[] = {
      {"one character", "x", "x", true},
      {"a single space", " ", " ", true},
      {"more than fits the answer", "abc", "abc", true},
      {"typed and rubbed out", "ab\x7f\x7f", "", false},
  };
  const int answer_row = PAGE_1_PROMPT_ROW + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PtyProcess p(dialward(dir, {"info"}));
    ASSERT_TRUE(settle_on_row(p, PAGE_1_PROMPT_ROW, PAGE_PROMPT));
    p.send(c.keys + "\r");
    if (c.repeats_prompt) {
      // The answer stays on its row, one blank row, then the prompt again below page 1.
      ASSERT_TRUE(settle_on_row(p, answer_row + 2, PAGE_PROMPT));
      expect_page_1(p);
      EXPECT_TRUE(rows_from(p, answer_row, {c.echoed}));
      EXPECT_TRUE(blank_rows(p, answer_row + 1, answer_row + 1));
      EXPECT_TRUE(blank_rows(p, answer_row + 3, SCREEN_ROWS - 1));
      EXPECT_FALSE(p.cursor_visible());
      p.send("\r");
    }
    ASSERT_TRUE(settle_on_row(p, 0, PAGE_2[0]));
    ASSERT_TRUE(settle_on_row(p, PAGE_2_PROMPT_ROW, PAGE_PROMPT));
    expect_page_2(p);
    p.send("\r");
    expect_ended_with(p, 0);
  }
}

TEST(CommandSummary, ShownWhenThereIsNoCommandWord) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string answer;
  };
  const Case cases[] = {
      {"no argument, empty line", {}, ""},
      {"no argument, a typed line", {}, "anything at all"},
      {"an empty argument", {""}, ""},
      {"a tab", {"\t"}, "q"},
      {"spaces and control characters", {"  ", "\x01\x1f"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PtyProcess p(dialward(dir, c.args));
    ASSERT_TRUE(settle_on_row(p, SUMMARY_PROMPT_ROW, SUMMARY_PROMPT));
    expect_summary(p);
    EXPECT_TRUE(blank_rows(p, SUMMARY_PROMPT_ROW + 1, SCREEN_ROWS - 1));
    EXPECT_TRUE(p.cursor_visible());
    EXPECT_EQ(p.cursor(), std::make_pair(SUMMARY_PROMPT_ROW + 1, 0));

    // The rows above are in the startup colours; the prompt blinks in light red.
    EXPECT_TRUE(cells_look(p, 0, SUMMARY_PROMPT_ROW - 1, {PLAIN, true}));
    EXPECT_TRUE(
        cells_look(p, SUMMARY_PROMPT_ROW, SUMMARY_PROMPT_ROW, {light_red_look(true), false}));

    p.send(c.answer + "\r");
    expect_ended_with(p, 0);
    expect_summary(p);
    EXPECT_EQ(p.row(SUMMARY_PROMPT_ROW + 1), c.answer);
  }
}

TEST(CommandWords, AnyOtherWordEndsAtOnceOnAnEmptyScreen) {
  const char* const words[] = {"Info", "Setup", "Init", "iNFO", "help", "information", "/?"};
  for (const char* word : words) {
    SCOPED_TRACE(word);
    TempDir dir;
    PtyProcess p(dialward(dir, {word}));
    // No input is ever typed: a run that waited for some would be killed at the timeout.
    expect_ended_with(p, 0);
    EXPECT_TRUE(blank_rows(p, 0, SCREEN_ROWS - 1));
    EXPECT_EQ(p.raw_output().find("Please"), std::string::npos);
    EXPECT_FALSE(dir.exists("dialward.dat"));
  }
}

TEST(InfoInput, LinesFromAPipeOrTheirEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Stdin stdin_mode;
    std::string input;  // sent down the pipe, which is then closed
    int status;
    std::function<void(const PtyProcess&)> last_screen;
  };
  const Case cases[] = {
      {"both pages", {"info"}, Stdin::Pipe, "\n\n", 0, expect_page_2},
      {"input closed at once",
       {"info"},
       Stdin::Pipe,
       "",
       255,
       [](const PtyProcess& p) {
         expect_page_1(p);
         EXPECT_TRUE(blank_rows(p, PAGE_1_PROMPT_ROW + 1, SCREEN_ROWS - 1));
       }},
      {"no input at all", {"INFO"}, Stdin::DevNull, "", 255, expect_page_1},
      {"input runs out on page 2", {"info"}, Stdin::Pipe, "\n", 255, expect_page_2},
      {"input runs out after a repeated prompt",
       {"info"},
       Stdin::Pipe,
       "x\n",
       255,
       [](const PtyProcess& p) {
         expect_page_1(p);
         // A piped line is echoed as if typed.
         EXPECT_EQ(p.row(PAGE_1_PROMPT_ROW + 1), "x");
         EXPECT_EQ(p.row(PAGE_1_PROMPT_ROW + 3), PAGE_PROMPT);
       }},
      {"summary, a line", {}, Stdin::Pipe, "\n", 0, expect_summary},
      {"summary, input closed at once", {}, Stdin::Pipe, "", 255, expect_summary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PtyProcess p(dialward(dir, c.args, c.stdin_mode));
    if (c.stdin_mode == Stdin::Pipe) {
      p.send(c.input);
      p.close_stdin();
    }
    expect_ended_with(p, c.status);
    c.last_screen(p);
    EXPECT_TRUE(p.cursor_visible());
  }
}

TEST(InfoInput, TerminalHangUpEndsTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string before;  // typed before the hang-up
    int wait_row;
    std::string wait_text;
    bool controlling_tty;
  };
  const Case cases[] = {
      {"page 1", {"info"}, "", PAGE_1_PROMPT_ROW, PAGE_PROMPT, true},
      {"page 2", {"info"}, "\r", PAGE_2_PROMPT_ROW, PAGE_PROMPT, true},
      {"command summary", {}, "", SUMMARY_PROMPT_ROW, SUMMARY_PROMPT, true},
      {"page 1, not the controlling terminal", {"info"}, "", PAGE_1_PROMPT_ROW, PAGE_PROMPT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PtyProcess::Options options = dialward(dir, c.args);
    options.controlling_tty = c.controlling_tty;
    PtyProcess p(options);
    if (!c.before.empty()) {
      ASSERT_TRUE(settle_on_row(p, PAGE_1_PROMPT_ROW, PAGE_PROMPT));
      p.send(c.before);
      ASSERT_TRUE(settle_on_row(p, 0, PAGE_2[0]));
    }
    ASSERT_TRUE(settle_on_row(p, c.wait_row, c.wait_text));
    p.hang_up();
    const PtyProcess::Exit exit = p.wait_exit(10s);
    ASSERT_TRUE(exit.exited) << "still running after the hang-up";
    if (c.controlling_tty) {
      // The keyboard is gone (status 255) or the hang-up signal ended the run: both are ends.
      EXPECT_TRUE(exit.status == 255 || exit.signal == SIGHUP)
          << "status " << exit.status << ", signal " << exit.signal;
    } else {
      // No hang-up signal reaches a program the terminal does not control: only the lost
      // keyboard can end it.
      EXPECT_EQ(exit.status, 255);
      EXPECT_EQ(exit.signal, 0);
    }
  }
}

}  // namespace
