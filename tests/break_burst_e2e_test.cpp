// A Ctrl-C that arrives in one burst with other keys (a paste, a slow link) still wins: the run
// ends with "^C" and status 255 at every prompt, and none of the keys behind it is used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "temp_dir.h"

namespace {

using Stdin = PtyProcess::Options::Stdin;

constexpr int BREAK_STATUS = 255;

size_t count_of(const std::vector<std::string>& rows, const std::string& needle) {
  size_t n = 0;
  for (const std::string& row : rows) n += occurrences(row, needle);
  return n;
}

TEST(BreakInABurst, WinsAtEveryPrompt) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> before;  // typed first, each waited for on its own
    std::string waiting_text;         // on the screen at the prompt
    std::string burst;                // one write: Ctrl-C among other keys
    std::string never_shown;          // what the keys behind it would have drawn
    Stdin stdin_mode = Stdin::Pty;
  };
  const std::vector<Case> cases = {
      {"command summary, Ctrl-C Enter", {}, {}, SUMMARY_PROMPT, "\x03\r", "", Stdin::Pty},
      {"command summary, Ctrl-C b",
       {},
       {},
       SUMMARY_PROMPT,
       "\x03"
       "b",
       "b",
       Stdin::Pty},
      {"menu choice",
       {"setup"},
       {"\r"},
       RESPONSE_ROW,
       "\x03"
       "1\rAT\r7\r8\ry\r",
       "AT",
       Stdin::Pty},
      {"an editor",
       {"setup"},
       {"\r", "1\r"},
       "Start with AT",
       "xyz\x03more\r7\r8\ry\r",
       "more",
       Stdin::Pty},
      {"the save question",
       {"setup"},
       {"\r", "8\r"},
       rtrim(EXIT_QUESTION),
       "\x03y\r",
       "y",
       Stdin::Pty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string settings = default_settings_for("NUL");
    dir.write_file("dialward.dat", settings);
    Started run = start_with_baseline(dialward(dir, c.args, c.stdin_mode));
    PtyProcess& p = *run.process;
    if (!c.before.empty()) {
      ASSERT_TRUE(p.wait_for_text(TITLE_PROMPT)) << screen_dump(p);
    }
    for (const std::string& keys : c.before) {
      p.wait_for_output_quiet();
      p.send(keys);
    }
    ASSERT_TRUE(settle_on_text(p, c.waiting_text)) << screen_dump(p);
    p.send(c.burst);
    const PtyProcess::Exit exit = p.wait_exit();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, BREAK_STATUS) << screen_dump(p);
    EXPECT_EQ(count_of(p.rows(), "^C"), 1u) << screen_dump(p);
    if (!c.never_shown.empty()) {
      EXPECT_EQ(count_of(p.rows(), c.never_shown + "^C"), 0u) << screen_dump(p);
      EXPECT_EQ(count_of(p.rows(), "^C" + c.never_shown), 0u) << screen_dump(p);
    }
    EXPECT_EQ(dir.read_file("dialward.dat"), settings) << "the settings changed";
    EXPECT_TRUE(handed_back(p, run.modes_before));
  }
}

// Read from a pipe, Ctrl-C is the byte itself: the keys after it in the same read are dropped.
TEST(BreakInABurst, PipedKeysAfterTheByteAreDropped) {
  TempDir dir;
  const std::string settings = default_settings_for("NUL");
  dir.write_file("dialward.dat", settings);
  PtyProcess p(dialward(dir, {"setup"}, Stdin::Pipe));
  p.send("\r1\rxyz\x03more\r7\r8\ry\r");
  const PtyProcess::Exit exit = p.wait_exit();
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, BREAK_STATUS) << screen_dump(p);
  EXPECT_EQ(dir.read_file("dialward.dat"), settings) << "the settings changed";
  EXPECT_FALSE(p.shows("more")) << screen_dump(p);
}

}  // namespace
