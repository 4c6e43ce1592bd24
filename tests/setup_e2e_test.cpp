// "dialward setup" as a user meets it: the real binary on a pseudo-terminal, its screens read
// back through the terminal emulator, and the configuration file it leaves in its directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "processes.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "steps.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

constexpr int ROWS = SCREEN_ROWS;
constexpr int COLS = SCREEN_COLS;
// The longest value a field keeps. `edit` cuts what it typed to this length before it works out
// the menu to expect.
constexpr size_t SETTING_MAX = 80;

// One line per field in menu order, each ended by CR LF, and an empty field still takes its line:
// 5 + 2 + 2 + 7 + 10 + 6 = 32 bytes.
const std::string DEFAULT_FILE = "ATZ\r\n\r\n\r\n14400\r\nUnlocked\r\nCom2\r\n";

// Saving replaces the file by a rename, so a reader sees either the old or the new bytes.
bool wait_for_file(const TempDir& dir, const std::string& expected,
                   std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A missing file reads as no value, which differs from any string, so this also waits for a file
  // that is yet to be created. The comparison comes before the deadline check, so the file is read
  // at least once.
  while (read_bytes(dir.file_path("dialward.dat")) != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Saving renames a new file into place, so an unchanged inode means no save happened.
ino_t inode_of(const std::string& path) {
  struct stat st {};
  // 0 stands for a file that cannot be looked up. A caller comparing two results must first rule
  // it out, or two failed lookups would pass for an unchanged file.
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

PtyProcess::Options setup_in(const std::string& cwd) {
  return dialward(cwd, {"setup"});
}

// One menu choice that edits a field: the key that opens it, the prompt it shows, the field it
// changes and a sample value to type there.
struct Editor {
  const char* choice;
  std::vector<std::string> prompt_rows;
  // Index into `Values`, one less than the number in `choice`.
  size_t field;
  std::string typed;
};

// Kept in field order, since tests pick entries by position: `EDITORS[0]` is the first string and
// `EDITORS[5]` the port.
const Editor EDITORS[] = {
    {"1", EDITOR_PROMPTS[0], 0, "ATQ0V1E0"},  {"2", EDITOR_PROMPTS[1], 1, "AT&C1&D2"},
    {"3", EDITOR_PROMPTS[2], 2, "ATS0=1 M0"}, {"4", EDITOR_PROMPTS[3], 3, "57600"},
    {"5", EDITOR_PROMPTS[4], 4, "Locked"},    {"6", EDITOR_PROMPTS[5], 5, "COM3"},
};

// Opens an editor, checks its prompt screen, types the value and waits for the menu.
void edit(PtyProcess& p, const Editor& e, const std::string& typed, Values& values) {
  choose(p, e.choice);
  // The prompt starts on row 1, below a blank row 0, and the input row follows it directly: a
  // prompt of two rows puts the input on row 3.
  const int input_row = 1 + static_cast<int>(e.prompt_rows.size());
  // A failed ASSERT returns from this function only. The calling test goes on, with `values` not
  // yet updated.
  ASSERT_TRUE(p.wait_for_row(1, rtrim(e.prompt_rows[0]))) << screen_dump(p);
  // The first prompt row can be there before the rest is drawn, so the whole screen is compared
  // only once output has stopped.
  ASSERT_TRUE(p.wait_for_output_quiet());
  // Rows outside the prompt are expected blank, so anything left over from the menu fails the
  // comparison.
  std::vector<std::string> expected(ROWS, "");
  for (size_t i = 0; i < e.prompt_rows.size(); ++i) expected[1 + i] = rtrim(e.prompt_rows[i]);
  EXPECT_TRUE(same_rows(p.rows(), expected));
  // The comparison above works on trimmed text. This one takes each prompt row at its full length,
  // so spaces at its end count too.
  for (size_t i = 0; i < e.prompt_rows.size(); ++i) {
    const std::string shown = p.row_raw(1 + static_cast<int>(i));
    EXPECT_EQ(shown.substr(0, e.prompt_rows[i].size()), e.prompt_rows[i]);
  }
  EXPECT_EQ(p.cursor(), std::make_pair(input_row, 0));
  EXPECT_FALSE(p.cursor_visible());
  type_line(p, input_row, typed);
  // Changes the caller's copy, so that edits made one after another add up in the menu expected
  // next. Of 90 characters typed, the first 80 are expected.
  values[e.field] = typed.substr(0, SETTING_MAX);
  expect_menu(p, values);
}

TEST(SetupFirstRun, TitleThenDefaultsFileThenMenu) {
  TempDir dir;
  PtyProcess p(setup_in(dir.path()));
  ASSERT_TRUE(settle_on_text(p, TITLE_PROMPT)) << screen_dump(p);

  // Five blank rows lead the title; the credit lines' wording is free, their indents are not.
  std::vector<std::string> fixed = title_screen({});
  // Cuts the expected screen off just before the credit lines, which leaves only rows whose text
  // is fixed.
  fixed.resize(SETUP_TITLE_ROW + TITLE_CREDITS_OFFSET);
  for (size_t r = 0; r < fixed.size(); ++r) EXPECT_EQ(p.row(static_cast<int>(r)), fixed[r]);
  const int first_credit = SETUP_TITLE_ROW + TITLE_CREDITS_OFFSET;
  for (int i = 0; i < 3; ++i) {
    const std::string row = p.row(first_credit + i);
    SCOPED_TRACE("credit row " + std::to_string(first_credit + i) + ": " + row);
    // A credit row has to reach past its indent. A blank or shorter one stops the test here,
    // before the indent is looked at.
    ASSERT_GT(row.size(), CREDIT_INDENTS[i]);
    EXPECT_EQ(row.find_first_not_of(' '), CREDIT_INDENTS[i]);
  }
  for (int r = first_credit + 3; r < TITLE_PROMPT_ROW; ++r) EXPECT_EQ(p.row(r), "") << "row " << r;
  EXPECT_EQ(p.row(TITLE_PROMPT_ROW), TITLE_PROMPT);
  for (int r = TITLE_PROMPT_ROW + 1; r < ROWS; ++r) EXPECT_EQ(p.row(r), "") << "row " << r;
  for (int r = 0; r < ROWS; ++r) {
    EXPECT_LE(p.row(r).size(), 40u) << "the 40-column mode sits at the left, row " << r;
  }
  // Light red, and only the prompt blinks.
  EXPECT_TRUE(cells_look(cells_of(p), [](int r) -> std::optional<RowLook> {
    return RowLook{light_red_look(r == TITLE_PROMPT_ROW), false};
  }));
  EXPECT_FALSE(p.cursor_visible());
  EXPECT_EQ(p.cursor(), std::make_pair(TITLE_PROMPT_ROW + 1, 0));
  EXPECT_FALSE(dir.exists("dialward.dat")) << "nothing is written before Enter";

  p.send("\r");
  expect_menu(p, DEFAULTS);
  EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), DEFAULT_FILE);
  EXPECT_EQ(DEFAULT_FILE.size(), 32u);
  // The directory holds this one name only, so a temporary file left by the write would show.
  EXPECT_EQ(dir.names(), std::set<std::string>{"dialward.dat"});
  EXPECT_FALSE(p.alt_screen_used());
  exit_setup(p);
}

TEST(SetupEditors, EveryFieldEditedThenSaved) {
  TempDir dir;
  PtyProcess p(setup_in(dir.path()));
  Values values = DEFAULTS;
  open_menu(p, values);
  for (const Editor& e : EDITORS) {
    SCOPED_TRACE(std::string("choice ") + e.choice);
    edit(p, e, e.typed, values);
  }
  EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), DEFAULT_FILE) << "edits stay in memory";
  choose(p, "7");
  // Built from the table and not from `values`, so the saved file is checked against what was
  // typed and not against what `edit` worked out on the way.
  Values typed;
  for (const Editor& e : EDITORS) typed[e.field] = e.typed;
  EXPECT_TRUE(wait_for_file(dir, settings_file(typed)))
      << *read_bytes(dir.file_path("dialward.dat"));
  expect_menu(p, typed);
  exit_setup(p);
  // Read again after the run has ended: leaving must not alter what choice 7 saved.
  EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), settings_file(typed));
  EXPECT_EQ(dir.names(), std::set<std::string>{"dialward.dat"});
}

TEST(SetupEditors, EnterAloneEmptiesTheField) {
  TempDir dir;
  PtyProcess p(setup_in(dir.path()));
  Values values = DEFAULTS;
  open_menu(p, values);
  edit(p, EDITORS[0], "", values);
  // The default ATZ is gone: an empty entry replaces the old value and does not keep it. Only the
  // label is left on the row.
  EXPECT_EQ(p.row(6), "**First String  :");
  choose(p, "7");
  EXPECT_TRUE(wait_for_file(dir, "\r\n\r\n\r\n14400\r\nUnlocked\r\nCom2\r\n"));
  exit_setup(p);
}

TEST(SetupExit, UnsavedEditsAreLost) {
  TempDir dir;
  // All but the third field differ from the defaults, so a run that put the defaults in place of
  // an existing file would be noticed below.
  const Values stored = {"AT&F", "ATE0", "", "9600", "Locked", "Com1"};
  dir.write_file("dialward.dat", settings_file(stored));
  PtyProcess p(setup_in(dir.path()));
  Values values = stored;
  open_menu(p, values);
  edit(p, EDITORS[0], "ATDT5551234", values);
  edit(p, EDITORS[5], "COM4", values);
  choose(p, "8");
  ASSERT_TRUE(p.wait_for_row(1, rtrim(EXIT_QUESTION))) << screen_dump(p);
  type_line(p, 2, "Y");
  const PtyProcess::Exit exit = p.wait_exit();
  EXPECT_TRUE(exit.exited);
  // 1 is the status of a run left through the exit question. Ctrl-C and input that runs out give
  // 255 in the tests further down.
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), settings_file(stored));
  EXPECT_TRUE(same_rows(p.rows(), std::vector<std::string>(ROWS, "")));
  EXPECT_TRUE(p.cursor_visible());
  EXPECT_EQ(p.cursor(), std::make_pair(0, 0));
  EXPECT_TRUE(cells_look(p, 0, ROWS - 1, {PLAIN, true}))
      << "cells not in the terminal's default colours";
  EXPECT_EQ(p.stdout_data(), "");
}

TEST(SetupExit, AnswersToTheExitQuestion) {
  struct Case {
    const char* answer;
    bool ends;
  };
  // The answer counts as a whole: a single y in either case ends the run, while "yes" goes back to
  // the menu just as "n" and an empty line do.
  const Case cases[] = {{"y", true},  {"Y", true},  {"yes", false},
                        {"n", false}, {"N", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("answer \"") + c.answer + "\"");
    TempDir dir;
    PtyProcess p(setup_in(dir.path()));
    open_menu(p, DEFAULTS);
    choose(p, "8");
    ASSERT_TRUE(p.wait_for_row(1, rtrim(EXIT_QUESTION))) << screen_dump(p);
    ASSERT_TRUE(p.wait_for_output_quiet());
    std::vector<std::string> question(ROWS, "");
    question[1] = rtrim(EXIT_QUESTION);
    EXPECT_TRUE(same_rows(p.rows(), question));
    const std::string asked = EXIT_QUESTION;
    EXPECT_EQ(p.row_raw(1).substr(0, asked.size()), asked);
    EXPECT_EQ(p.cursor(), std::make_pair(2, 0));
    type_line(p, 2, c.answer);
    if (c.ends) {
      const PtyProcess::Exit exit = p.wait_exit();
      EXPECT_TRUE(exit.exited);
      EXPECT_EQ(exit.status, 1);
      EXPECT_TRUE(same_rows(p.rows(), std::vector<std::string>(ROWS, "")));
      EXPECT_TRUE(p.cursor_visible());
    } else {
      expect_menu(p, DEFAULTS);
      EXPECT_TRUE(still_running(p.pid()));
      exit_setup(p);
    }
    // Holds for both outcomes: neither leaving nor staying writes the file, which still has the
    // defaults from the first Enter.
    EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), DEFAULT_FILE);
  }
}

TEST(SetupEditors, LongEntryKeepsEightyCharactersAndItsRowWraps) {
  std::string typed;
  // Neighbouring letters differ, so a cut at the wrong place shows. The last letter kept is B (i =
  // 79, 79 % 26 = 1) and the first one dropped is C.
  for (int i = 0; i < 90; ++i) typed += static_cast<char>('A' + i % 26);
  TempDir dir;
  PtyProcess p(setup_in(dir.path()));
  Values values = DEFAULTS;
  open_menu(p, values);
  edit(p, EDITORS[0], typed, values);

  // "**First String  : " and 80 characters make 98, two rows: the menu needs 26 rows with its
  // input row, so its blank first row has scrolled off the top.
  const std::string kept = typed.substr(0, SETTING_MAX);
  // The menu's lines before wrapping. The 98-character one is split by hand below, at column 80.
  const std::vector<std::string> lines = menu_lines(values);
  const size_t first_string = 6;
  ASSERT_EQ(lines[first_string], "**First String  : " + kept);
  std::vector<std::string> expected;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (i == first_string) {
      expected.push_back(lines[i].substr(0, COLS));
      expected.push_back(lines[i].substr(COLS));
    } else {
      expected.push_back(rtrim(lines[i]));
    }
  }
  expected.push_back("");
  ASSERT_EQ(expected.size(), static_cast<size_t>(ROWS));
  // Spelled out by hand, as a check on the rows built above. Each line stands one row higher than
  // usual, the first string on row 5 instead of 6. Its label takes 18 columns, so 62 characters
  // fit beside it and the other 18 go to row 6.
  EXPECT_EQ(expected[0], "                      Main Menu");
  EXPECT_EQ(expected[5], "**First String  : " + kept.substr(0, 62));
  EXPECT_EQ(expected[6], kept.substr(62));
  EXPECT_TRUE(same_rows(p.rows(), expected));
  // `expect_menu` inside `edit` has already compared against a menu for these values, so the
  // shared helper must wrap and scroll the same way.
  EXPECT_EQ(menu_screen(values), expected);

  choose(p, "7");
  EXPECT_TRUE(wait_for_file(dir, kept + "\r\n\r\n\r\n14400\r\nUnlocked\r\nCom2\r\n"))
      << *read_bytes(dir.file_path("dialward.dat"));
  // The file is written before the menu's next frame is drawn.
  EXPECT_TRUE(wait_for_screen(p, expected)) << screen_dump(p);
  exit_setup(p);
}

TEST(SetupMenu, ChoicesThatMatchNothingChangeNothing) {
  TempDir dir;
  PtyProcess p(setup_in(dir.path()));
  open_menu(p, DEFAULTS);
  const ino_t written = inode_of(dir.file_path("dialward.dat"));
  ASSERT_NE(written, 0u);
  // Choices are matched whole and untrimmed: "12" is not taken for "1", and a space before or
  // after the digit spoils it.
  for (const char* choice : {"12", " 1", "9", "", "0", "1 "}) {
    SCOPED_TRACE(std::string("choice \"") + choice + "\"");
    // Marks where the output stands before the choice. An editor that opened and closed again
    // would leave no trace on the final screen, but it would in the raw output after this point.
    const size_t seen = p.raw_output().size();
    choose(p, choice);
    expect_menu(p, DEFAULTS);
    const std::string drawn = p.raw_output().substr(seen);
    EXPECT_EQ(drawn.find("Please"), std::string::npos) << "an editor screen was drawn";
    EXPECT_EQ(drawn.find("Did you"), std::string::npos) << "the exit question was drawn";
    EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), DEFAULT_FILE);
    // Equal bytes alone would not reveal a save, since it would write the same defaults again.
    EXPECT_EQ(inode_of(dir.file_path("dialward.dat")), written);
    EXPECT_TRUE(still_running(p.pid()));
  }
  exit_setup(p);
  EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), DEFAULT_FILE);
}

TEST(SetupCtrlC, EndsTheRunAndHandsTheTerminalBack) {
  struct Case {
    const char* name;
    std::function<void(PtyProcess&)> get_there;
    std::vector<std::pair<int, std::string>> rows;  // rows the break leaves on the screen
  };
  // The menu fills the screen with its input on row 24, so the line break after ^C scrolls
  // everything up by one: the response line ends on row 22 and the input on 23. An editor leaves
  // room below, so its rows stay where they were.
  const Case cases[] = {
      {"at the menu", [](PtyProcess&) {}, {{22, " Your response :"}, {23, "^C"}, {24, ""}}},
      {"at the menu with a choice typed",
       [](PtyProcess& p) {
         p.send("1");
         // The key must be echoed before the break is sent, or the row could lack the 1 in front
         // of ^C.
         ASSERT_TRUE(p.wait_for_row(ROWS - 1, "1"));
       },
       {{22, " Your response :"}, {23, "1^C"}, {24, ""}}},
      {"inside an editor",
       [](PtyProcess& p) {
         choose(p, "1");
         ASSERT_TRUE(p.wait_for_row(1, rtrim(EDITORS[0].prompt_rows[0])));
         p.send("ATH1");
         ASSERT_TRUE(p.wait_for_row(2, "ATH1"));
       },
       {{0, ""}, {1, rtrim(EDITORS[0].prompt_rows[0])}, {2, "ATH1^C"}, {3, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Takes the terminal's modes before the program changes them, as the reference for the checks
    // before and after the break.
    Started run = start_with_baseline(setup_in(dir.path()));
    PtyProcess& p = *run.process;
    open_menu(p, DEFAULTS);
    c.get_there(p);
    // Without this, finding the old modes again at the end would prove nothing, as they might
    // never have changed.
    EXPECT_NE(p.stty_settings(), run.modes_before) << "the keyboard is read key by key";
    p.send("\x03");
    const PtyProcess::Exit exit = p.wait_exit();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 255) << screen_dump(p);
    // The run ends by itself with a status and is not killed by SIGINT.
    EXPECT_EQ(exit.signal, 0);
    for (const auto& [r, text] : c.rows)
      EXPECT_EQ(p.row(r), text) << "row " << r << "\n" << screen_dump(p);
    EXPECT_TRUE(handed_back(p, run.modes_before));
    // Looks at line editing and echo directly, so the result does not rest on the recorded modes
    // alone.
    const termios modes = p.termios_now();
    EXPECT_TRUE(modes.c_lflag & ICANON);
    EXPECT_TRUE(modes.c_lflag & ECHO);
    EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), DEFAULT_FILE);
    EXPECT_EQ(dir.names(), std::set<std::string>{"dialward.dat"});
  }
}

TEST(SetupScript, DrivenThroughAPipe) {
  struct Case {
    const char* name;
    const char* script;
    int status;
    // What the file must hold afterwards; empty means that it must not exist.
    std::string file;
  };
  // Each line answers one screen: the first newline passes the title, then come a choice, a value
  // and so on. In the third case the input ends inside the second editor, so ATQ0 was entered but
  // never saved and the file keeps the defaults.
  const Case cases[] = {
      {"edit, save and leave", "\n1\nATQ0\n7\n8\ny\n", 1,
       "ATQ0\r\n\r\n\r\n14400\r\nUnlocked\r\nCom2\r\n"},
      {"runs out at the menu", "\n", 255, DEFAULT_FILE},
      {"runs out in an editor", "\n1\nATQ0\n2\n", 255, DEFAULT_FILE},
      {"runs out at the title", "", 255, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PtyProcess::Options options = setup_in(dir.path());
    // Only the input becomes a pipe; the screens are still read back from the terminal.
    options.stdin_mode = PtyProcess::Options::Stdin::Pipe;
    PtyProcess p(options);
    const PtyProcess::Exit exit = run_script(p, c.script, 10s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, c.status) << screen_dump(p);
    if (c.file.empty()) {
      EXPECT_FALSE(dir.exists("dialward.dat"));
    } else {
      EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), c.file);
    }
    EXPECT_TRUE(p.cursor_visible());
  }
}

// Each part of a line is echoed as it comes, as keys would be.
TEST(SetupScript, LinesAreEchoedAsIfTyped) {
  TempDir dir;
  PtyProcess::Options options = setup_in(dir.path());
  options.stdin_mode = PtyProcess::Options::Stdin::Pipe;
  PtyProcess p(options);
  p.send("\n1\n");
  ASSERT_TRUE(p.wait_for_row(1, rtrim(EDITORS[0].prompt_rows[0]))) << screen_dump(p);
  // Sent without its newline: the text has to appear while the line is still incomplete. The 8 and
  // the "no" further down are split in the same way.
  p.send("ATQ0");
  ASSERT_TRUE(p.wait_for_row(2, "ATQ0")) << screen_dump(p);
  p.send("\n");
  Values values = DEFAULTS;
  values[0] = "ATQ0";
  expect_menu(p, values);
  p.send("8");
  ASSERT_TRUE(p.wait_for_row(ROWS - 1, "8")) << screen_dump(p);
  p.send("\n");
  ASSERT_TRUE(p.wait_for_row(1, rtrim(EXIT_QUESTION))) << screen_dump(p);
  p.send("no");
  ASSERT_TRUE(p.wait_for_row(2, "no")) << screen_dump(p);
  p.send("\n");
  expect_menu(p, values);
  // Two lines in one write: the second must still be there for the exit question after the first
  // has been taken as the menu choice.
  p.send("8\ny\n");
  const PtyProcess::Exit exit = p.wait_exit();
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 1);
  // ATQ0 was shown in the menu but never saved.
  EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), DEFAULT_FILE);
}

TEST(SetupDefaultsUnwritable, RuntimeErrorAndNothingLeftBehind) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    const char* message;
    int status;
    std::set<std::string> names_after;
  };
  // In both cases the name is already taken by something that cannot be written as a file. It must
  // outlast the failure, and nothing may be added beside it.
  const Case cases[] = {
      {"a dangling link into a missing directory",
       [](const TempDir& dir) {
         ASSERT_EQ(symlink("missing/dialward.dat", dir.file_path("dialward.dat").c_str()), 0);
       },
       "Runtime error 003 at write_default_settings.",
       3,
       {"dialward.dat"}},
      {"a directory in the file's place",
       [](const TempDir& dir) { ASSERT_EQ(mkdir(dir.file_path("dialward.dat").c_str(), 0755), 0); },
       "Runtime error 005 at write_default_settings.",
       5,
       {"dialward.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    PtyProcess p(setup_in(dir.path()));
    // Stops at the title's Enter, because the write that follows fails and no menu comes up.
    ASSERT_TRUE(press_enter_at_title(p));
    const PtyProcess::Exit exit = p.wait_exit();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, c.status) << screen_dump(p);
    // The defaults' screen is blank, so the line stands at its top.
    std::vector<std::string> expected(ROWS, "");
    expected[0] = c.message;
    EXPECT_TRUE(same_rows(p.rows(), expected));
    EXPECT_TRUE(p.cursor_visible());
    EXPECT_EQ(dir.names(), c.names_after);
    // `is_directory` follows links, so it is false for the dangling one, and only the second case
    // looks inside.
    if (std::filesystem::is_directory(dir.file_path("dialward.dat"))) {
      EXPECT_TRUE(std::filesystem::is_empty(dir.file_path("dialward.dat")));
    }
  }
}

TEST(SetupDefaultsUnwritable, ReadOnlyDirectory) {
  TempDir dir;
  const std::string ro = dir.file_path("ro");
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  // A read-only mount refuses writes even to root, which permission bits would not.
  ReadOnlyMount read_only(ro);
  if (!read_only.ok()) GTEST_SKIP() << "cannot make a read-only bind mount here";
  PtyProcess p(setup_in(ro));
  ASSERT_TRUE(press_enter_at_title(p));
  const PtyProcess::Exit exit = p.wait_exit();
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 150) << screen_dump(p);
  EXPECT_EQ(p.row(0), "Runtime error 150 at write_default_settings.") << screen_dump(p);
  EXPECT_TRUE(std::filesystem::is_empty(ro));
  // The directory is looked at through the mount and again without it. Undoing the mount also lets
  // the temporary directory be removed.
  read_only.undo();
  EXPECT_TRUE(std::filesystem::is_empty(ro));
}

TEST(SetupSave, SavingTwiceShowsNothingAndWritesTheSameFile) {
  TempDir dir;
  PtyProcess p(setup_in(dir.path()));
  Values values = DEFAULTS;
  open_menu(p, values);
  // Makes the values differ from the defaults already on disk, so the first wait below can only be
  // met by a real save.
  edit(p, EDITORS[3], "2400", values);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("save " + std::to_string(i + 1));
    // Removed before the second save, so the file that comes back is that save's own.
    if (i == 1) std::filesystem::remove(dir.file_path("dialward.dat"));
    const size_t seen = p.raw_output().size();
    choose(p, "7");
    EXPECT_TRUE(wait_for_file(dir, settings_file(values)));
    expect_menu(p, values);
    // Everything drawn since the choice, so an editor prompt or error line that was soon
    // overwritten is still found.
    const std::string drawn = p.raw_output().substr(seen);
    EXPECT_EQ(drawn.find("Please"), std::string::npos);
    EXPECT_EQ(drawn.find("Runtime"), std::string::npos);
  }
  exit_setup(p);
  EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), settings_file(values));
  EXPECT_EQ(dir.names(), std::set<std::string>{"dialward.dat"});
}

}  // namespace
