/*
 * Checks the process-wide run pointer: set while a Run lives, cleared when it goes, and fatal to
 * use when none is there. The fatal uses go through death tests, whose abort happens in a child
 * process, so this one can go on.
 */
#include "shell/run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <vector>

#include "harness/test_console.h"
#include "shell/console.h"

namespace {

// The message every use of the run without one ends with, before the abort.
constexpr const char* NO_RUN =
    "dialward: Run::current\\(\\) called with no Run \\(a console "
    "procedure or a command used outside a run\\)";

TEST(RunDeathTest, UsedWithNoRunItSaysSoAndAborts) {
  struct Case {
    const char* name;
    std::function<void()> use;
  };
  const Case cases[] = {
      {"Run::current", [] { Run::current(); }},         {"write_text", [] { write_text("x"); }},
      {"read_line", [] { read_line(TYPED_LINE_MAX); }}, {"pause_ms", [] { pause_ms(500); }},
      {"fresh_screen", [] { fresh_screen(); }},
  };
  // A run still current here would let the uses below go through instead of aborting.
  ASSERT_FALSE(Run::exists());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.use(), testing::KilledBySignal(SIGABRT), NO_RUN);
  }
}

TEST(RunDeathTest, AfterTheRunHasEndedToo) {
  std::vector<int> pauses;
  // The reset destroys the run at once, and its destructor clears the pointer that write_text then
  // asks for.
  make_test_run("", pauses).reset();
  EXPECT_EXIT(write_text("x"), testing::KilledBySignal(SIGABRT), NO_RUN);
}

TEST(Run, IsCurrentWhileItLives) {
  std::vector<int> pauses;
  auto run = make_test_run("", pauses);
  EXPECT_TRUE(Run::exists());
  EXPECT_EQ(run.get(), &Run::current());
  run.reset();
  EXPECT_FALSE(Run::exists());
}

}  // namespace
