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
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

using Stdin = PtyProcess::Options::Stdin;

const std::vector<std::string> PAGE_1 = {
    "",
    "    Documentation for Dial Warden 3.0.                  Page 1",
    "",
    "",
    "     This file was written mainly for the 28.8 modems.  Although it",
    "can be used with any modem.  Its main objective is to Init. the ",
    "modem, and clear the buffers in the modem to make the Init process",
    "faster, rather that having to wait 2 min for it to Initilize.",
    "",
    "     This can also be used, when you want to take the modem off the",
    "hook upon bootup, especially when there is a long bootup process.",
    "Then when you comm program, or BBS software does its initilization",
    "the phone is put back on the hook.",
    "",
    "This program can be started with the following command lines:",
    "",
    "Dialward init",
    "",
    "This causes the program to send the preset Init strings to modem",
};

const std::vector<std::string> PAGE_2 = {
    "    Documentation for Dial Warden 3.0.                  Page 2",
    "",
    "",
    "Dialward setup",
    "",
    "This causes the program to go to a setup menu.  From the menu, you",
    "can set up Modem speed, Locked port or Unlocked port, up to 3 init",
    "string to be sent, Com port to send Strings to, and save data.",
    "",
    " Dialward info",
    "",
    "Cause this file to be shown.",
    "",
    "",
};

constexpr int SCREEN_ROWS = 25;
// Each page's prompt follows its last row after one blank row.
const int PAGE_1_PROMPT_ROW = static_cast<int>(PAGE_1.size()) + 1;
const int PAGE_2_PROMPT_ROW = static_cast<int>(PAGE_2.size()) + 1;
const int SUMMARY_PROMPT_ROW = static_cast<int>(SUMMARY_ROWS.size());

// Waits until `row` reads `text` and the frame carrying it has been drawn to the end.
::testing::AssertionResult settled_on(const PtyProcess& p, int row, const std::string& text) {
  if (!p.wait_for_row(row, text)) {
    return ::testing::AssertionFailure()
           << "row " << row << " never read \"" << text << "\"; it reads \"" << p.row(row) << "\"";
  }
  p.wait_for_output_quiet();
  return ::testing::AssertionSuccess();
}

// Expects `rows` from screen row `first` on; a row's trailing spaces are checked on the full
// row, since the terminal cannot tell a written space from an untouched cell.
void expect_rows_from(const PtyProcess& p, int first, const std::vector<std::string>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const int r = first + static_cast<int>(i);
    SCOPED_TRACE("screen row " + std::to_string(r));
    const std::string raw = p.row_raw(r);
    EXPECT_EQ(raw.substr(0, rows[i].size()), rows[i]);
    EXPECT_EQ(raw.find_first_not_of(' ', rows[i].size()), std::string::npos) << raw;
  }
}

void expect_blank_rows(const PtyProcess& p, int first, int last) {
  for (int r = first; r <= last; ++r) EXPECT_EQ(p.row(r), "") << "screen row " << r;
}

void expect_page_1(const PtyProcess& p) {
  expect_rows_from(p, 0, PAGE_1);
  expect_blank_rows(p, PAGE_1_PROMPT_ROW - 1, PAGE_1_PROMPT_ROW - 1);
  EXPECT_EQ(p.row(PAGE_1_PROMPT_ROW), PAGE_PROMPT);
}

// Page 2 alone on the screen, below it nothing but its prompt.
void expect_page_2(const PtyProcess& p) {
  expect_rows_from(p, 0, PAGE_2);
  expect_blank_rows(p, PAGE_2_PROMPT_ROW - 1, PAGE_2_PROMPT_ROW - 1);
  EXPECT_EQ(p.row(PAGE_2_PROMPT_ROW), PAGE_PROMPT);
  expect_blank_rows(p, PAGE_2_PROMPT_ROW + 1, SCREEN_ROWS - 1);
}

void expect_summary(const PtyProcess& p) {
  expect_rows_from(p, 0, SUMMARY_ROWS);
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
    ASSERT_TRUE(settled_on(p, PAGE_1_PROMPT_ROW, PAGE_PROMPT));
    expect_page_1(p);
    expect_blank_rows(p, PAGE_1_PROMPT_ROW + 1, SCREEN_ROWS - 1);
    EXPECT_FALSE(p.cursor_visible());
    EXPECT_EQ(p.cursor(), std::make_pair(PAGE_1_PROMPT_ROW + 1, 0));

    p.send("\r");
    ASSERT_TRUE(settled_on(p, PAGE_2_PROMPT_ROW, PAGE_PROMPT));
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
    ASSERT_TRUE(settled_on(p, PAGE_1_PROMPT_ROW, PAGE_PROMPT));
    p.send(c.keys + "\r");
    if (c.repeats_prompt) {
      // The answer stays on its row, one blank row, then the prompt again below page 1.
      ASSERT_TRUE(settled_on(p, answer_row + 2, PAGE_PROMPT));
      expect_page_1(p);
      expect_rows_from(p, answer_row, {c.echoed});
      expect_blank_rows(p, answer_row + 1, answer_row + 1);
      expect_blank_rows(p, answer_row + 3, SCREEN_ROWS - 1);
      EXPECT_FALSE(p.cursor_visible());
      p.send("\r");
    }
    ASSERT_TRUE(settled_on(p, 0, PAGE_2[0]));
    ASSERT_TRUE(settled_on(p, PAGE_2_PROMPT_ROW, PAGE_PROMPT));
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
    ASSERT_TRUE(settled_on(p, SUMMARY_PROMPT_ROW, SUMMARY_PROMPT));
    expect_summary(p);
    expect_blank_rows(p, SUMMARY_PROMPT_ROW + 1, SCREEN_ROWS - 1);
    EXPECT_TRUE(p.cursor_visible());
    EXPECT_EQ(p.cursor(), std::make_pair(SUMMARY_PROMPT_ROW + 1, 0));

    // The rows above are in the startup colours; the prompt blinks in light red.
    const PtyProcess::Cell plain = p.cell(1, 1);
    EXPECT_EQ(plain.fg, -1);
    EXPECT_EQ(plain.bg, -1);
    EXPECT_FALSE(plain.blink);
    for (size_t col = 0; col < SUMMARY_PROMPT.size(); ++col) {
      if (SUMMARY_PROMPT[col] == ' ') continue;
      const PtyProcess::Cell cell = p.cell(SUMMARY_PROMPT_ROW, static_cast<int>(col));
      SCOPED_TRACE("prompt column " + std::to_string(col));
      EXPECT_EQ(cell.fg, 9);
      EXPECT_EQ(cell.bg, -1);
      EXPECT_TRUE(cell.blink);
    }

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
    expect_blank_rows(p, 0, SCREEN_ROWS - 1);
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
         expect_blank_rows(p, PAGE_1_PROMPT_ROW + 1, SCREEN_ROWS - 1);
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
      ASSERT_TRUE(settled_on(p, PAGE_1_PROMPT_ROW, PAGE_PROMPT));
      p.send(c.before);
      ASSERT_TRUE(settled_on(p, 0, PAGE_2[0]));
    }
    ASSERT_TRUE(settled_on(p, c.wait_row, c.wait_text));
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
