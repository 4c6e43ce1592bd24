// Hostile input, injected into the real binary: escape sequences, NUL and 0xFF stored in the
// settings, and garbage typed at every prompt. Nothing of it may reach the terminal raw, and
// every value stays within its limits.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "steps.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

using Stdin = PtyProcess::Options::Stdin;
using Fields = std::vector<std::string>;

using Steps = std::vector<std::pair<std::string, std::string>>;

// Types each step's keys: on the terminal once its prompt shows, the screen then left to move
// away from it before the next wait; from a script all at once, the input then ended.
void type_steps(PtyProcess& p, Stdin mode, const Steps& steps) {
  for (const auto& [prompt, keys] : steps) {
    if (mode == Stdin::Pty) {
      ASSERT_TRUE(p.wait_for_text(prompt)) << "waiting for " << prompt << "\n" << screen_dump(p);
    }
    p.send(keys);
    if (mode == Stdin::Pty) p.wait_for_output_quiet();
  }
  if (mode == Stdin::Pipe) p.close_stdin();
}

// ---- hostile bytes in the stored values -------------------------------------------------------

TEST(HostileStoredValues, AreShownAsGlyphsNeverSentRaw) {
  TempDir dir;
  const Fields fields = {
      "\x1b]0;HACKED\x07",
      "\x1b[2J",
      "\x1b[?1049h",
      std::string("1\0"
                  "2\xff"
                  "3",
                  5),
      "UP\nDOWN",
      "Com2",
  };
  dir.write_file("dialward.dat", settings_file(fields));
  Started run = start_with_baseline(dialward(dir, {"setup"}));
  PtyProcess& p = *run.process;
  ASSERT_TRUE(reach_menu(p));

  const std::string raw = p.raw_output();
  EXPECT_EQ(raw.find("\x1b]"), std::string::npos) << "an OSC sequence reached the terminal";
  EXPECT_EQ(raw.find("HACKED\x07"), std::string::npos);
  EXPECT_EQ(raw.find("\x1b[?1049h"), std::string::npos);
  EXPECT_FALSE(p.alt_screen_used());

  // Each control byte shows as its glyph. The lone LF moves down a row keeping the column, so
  // the menu is one row longer and scrolls by one: its first blank row is gone.
  std::vector<std::string> lines =
      menu_lines({"\u2190]0;HACKED", "\u2190[2J", "\u2190[?1049h", "1 2 3", "UP", "Com2"});
  lines.insert(lines.begin() + 11, "                    DOWN");
  std::vector<std::string> expected = lines_on_screen(lines);
  ASSERT_EQ(expected[0], "                      Main Menu");
  ASSERT_EQ(expected[10], "                    DOWN");
  expected.resize(15);  // down to the first choice
  for (size_t r = 0; r < expected.size(); ++r) {
    EXPECT_EQ(p.row(static_cast<int>(r)), expected[r]) << "screen row " << r;
  }
  EXPECT_TRUE(p.row_raw(23).starts_with(RESPONSE_ROW)) << p.row(23);

  p.send("8\ry\r");
  const PtyProcess::Exit exit = p.wait_exit(10s);
  EXPECT_EQ(exit.status, 1);
  EXPECT_TRUE(handed_back(p, run.modes_before));
}

// ---- garbage at the keyboard ------------------------------------------------------------------

TEST(GarbageTyped, KeepsValuesWithinTheirLimits) {
  // Function and cursor keys, a bracketed paste, NUL, 0xFF, broken UTF-8 and far more
  // characters than a line holds.
  const std::string garbage = std::string("\x1b[A\x1bOP\x1b[15~\x1b[1;5C") +
                              "\x1b[200~pasted\x1b[201~" + std::string("\0", 1) + "\xff" + "\xc3(" +
                              "\xe2\x82Z" + std::string(10000, 'x');
  // What survives: the printable characters, up to the 80 a value holds.
  const auto kept = [](const std::string& prefix) {
    return (prefix + "pasted(Z" + std::string(200, 'x')).substr(0, 80);
  };

  for (const Stdin mode : {Stdin::Pty, Stdin::Pipe}) {
    SCOPED_TRACE(mode == Stdin::Pty ? "typed on the terminal" : "from a script");
    const std::string enter = mode == Stdin::Pty ? "\r" : "\n";
    TempDir dir;
    dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
    // Each step waits for its prompt (on the terminal), then types.
    Steps steps = {
        {TITLE_PROMPT, garbage + enter},
        {RESPONSE_ROW, garbage + enter},
    };
    Fields expected;
    for (int field = 1; field <= 6; ++field) {
      const std::string prefix = "F" + std::to_string(field);
      steps.push_back({RESPONSE_ROW, std::to_string(field) + enter});
      steps.push_back({"Please", prefix + garbage + enter});
      expected.push_back(kept(prefix));
    }
    steps.push_back({RESPONSE_ROW, "7" + enter});
    steps.push_back({RESPONSE_ROW, "8" + enter});
    steps.push_back({" Did you remember", garbage + enter});
    steps.push_back({RESPONSE_ROW, "8" + enter});
    steps.push_back({" Did you remember", "y" + enter});

    Started run = start_with_baseline(dialward(dir, {"setup"}, mode));
    PtyProcess& p = *run.process;
    ASSERT_NO_FATAL_FAILURE(type_steps(p, mode, steps));
    const PtyProcess::Exit exit = p.wait_exit(20s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 1) << screen_dump(p);
    EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), settings_file(expected));
    const std::string raw = p.raw_output();
    // Cursor up (ESC [ A) is left out: it is one of the renderer's own moves.
    for (std::string_view echoed : {"\x1b[200~", "\x1b[201~", "\x1b[15~", "\x1bOP", "\x1b[1;5C"}) {
      EXPECT_EQ(raw.find(echoed), std::string::npos) << "typed sequence reached the terminal";
    }
    EXPECT_TRUE(handed_back(p, run.modes_before));
  }
}

// ---- the file's own separators typed as glyphs ------------------------------------------------

TEST(SeparatorGlyphsTyped, AreNotTakenIntoAValue) {
  // ♪ and → are the glyphs of CR and Ctrl-Z: stored raw, the record would split at the CR or
  // end at the Ctrl-Z, and the fields after it would be lost. ◙ (LF) is an ordinary byte of a
  // value, as the reader splits only at CR.
  const std::string typed = "A\u266aB\u2192C\u25d9D";
  Fields expected = OLD_FIELDS;
  expected[0] = "ABC\nD";
  for (const Stdin mode : {Stdin::Pty, Stdin::Pipe}) {
    SCOPED_TRACE(mode == Stdin::Pty ? "typed on the terminal" : "from a script");
    const std::string enter = mode == Stdin::Pty ? "\r" : "\n";
    TempDir dir;
    dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
    const Steps steps = {
        {TITLE_PROMPT, enter},       {RESPONSE_ROW, "1" + enter},
        {"Please", typed + enter},   {RESPONSE_ROW, "7" + enter},
        {RESPONSE_ROW, "8" + enter}, {" Did you remember", "y" + enter},
    };
    Started run = start_with_baseline(dialward(dir, {"setup"}, mode));
    PtyProcess& p = *run.process;
    ASSERT_NO_FATAL_FAILURE(type_steps(p, mode, steps));
    const PtyProcess::Exit exit = p.wait_exit(20s);
    EXPECT_EQ(exit.status, 1) << screen_dump(p);
    EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), settings_file(expected));
  }
}

}  // namespace
