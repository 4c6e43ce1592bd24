/*
 * Checks the runtime error line's format, and that reporting an error ends the run through a
 * RunEnded carrying the code.
 */
#include "shell/failure.h"

#include <gtest/gtest.h>

#include "core/run_end.h"
#include "harness/test_console.h"

namespace {

TEST(RuntimeError, LineHasThreeDigitsAndThePlace) {
  EXPECT_EQ("Runtime error 002 at run_init.", runtime_error_line(2, "run_init"));
  EXPECT_EQ("Runtime error 160 at run_init.", runtime_error_line(160, "run_init"));
  EXPECT_EQ("Runtime error 101 at save_settings.", runtime_error_line(101, "save_settings"));
}

TEST(RuntimeError, EndsTheRunWithTheCode) {
  std::vector<int> pauses;
  auto run = make_test_run("", pauses);
  try {
    testing::internal::CaptureStdout();
    runtime_error(5, "run_init");
  } catch (const RunEnded& ended) {
    // The line is expected on the descriptor, with a line end added, because standard output is
    // not the display here.
    EXPECT_EQ("Runtime error 005 at run_init.\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(5, ended.status);
    return;
  }
  FAIL() << "the run went on";
}

}  // namespace
