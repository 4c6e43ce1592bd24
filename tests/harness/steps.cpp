/*
 * Drives a dialward run by keys and signals, waiting on the screen before most keys so that none
 * comes too early. Steps build on each other: the title is passed first, then the menu is awaited,
 * and choices go through type_line on the menu's last row. Steps that return an AssertionResult
 * leave the verdict to the caller; the void ones record failures themselves.
 */
#include "steps.h"

#include <signal.h>

#include <utility>

#include "screens.h"

::testing::AssertionResult press_enter_at_title(PtyProcess& p) {
  if (!p.wait_for_text(TITLE_PROMPT)) {
    return ::testing::AssertionFailure() << "the title never showed\n" << screen_dump(p);
  }
  p.send("\r");
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult reach_menu(PtyProcess& p) {
  ::testing::AssertionResult entered = press_enter_at_title(p);
  if (!entered) return entered;
  if (!settle_on_text(p, RESPONSE_ROW)) {
    return ::testing::AssertionFailure() << "the menu never showed\n" << screen_dump(p);
  }
  return ::testing::AssertionSuccess();
}

// A failed ASSERT here returns from this function only, so a caller that must stop wraps the call
// in ASSERT_NO_FATAL_FAILURE.
void expect_menu(const PtyProcess& p, const Values& v) {
  ASSERT_TRUE(settle_on(p, menu_screen(v))) << screen_dump(p);
  EXPECT_TRUE(same_rows(p.rows(), menu_screen(v)));
  EXPECT_TRUE(cells_look(p, 0, SCREEN_ROWS - 1, {PLAIN, true}))
      << "cells not in the terminal's default colours";
  EXPECT_FALSE(p.cursor_visible());
  EXPECT_EQ(p.cursor(), std::make_pair(SCREEN_ROWS - 1, 0));
}

void open_menu(PtyProcess& p, const Values& shown) {
  ASSERT_TRUE(press_enter_at_title(p));
  expect_menu(p, shown);
}

void type_line(PtyProcess& p, int input_row, const std::string& text) {
  if (!text.empty()) {
    // Enter is held back until the echo shows; empty text has no echo, so Enter goes at once.
    p.send(text);
    // A line longer than the screen is wide wraps; its last part ends the echo.
    const size_t last = (text.size() - 1) / SCREEN_COLS * SCREEN_COLS;
    // With 80 columns, 80 characters give last = 0 and stay on input_row; 81 give last = 80, one
    // row down.
    const int row = input_row + static_cast<int>(last / SCREEN_COLS);
    ASSERT_TRUE(p.wait_for_row(row, rtrim(text.substr(last)))) << screen_dump(p);
  }
  p.send("\r");
}

void choose(PtyProcess& p, const std::string& choice) {
  type_line(p, SCREEN_ROWS - 1, choice);
}

void exit_setup(PtyProcess& p) {
  choose(p, "8");
  ASSERT_TRUE(p.wait_for_row(1, rtrim(EXIT_QUESTION))) << screen_dump(p);
  type_line(p, 2, "y");
  const PtyProcess::Exit exit = p.wait_exit();
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 1) << screen_dump(p);
}

PtyProcess::Exit run_script(PtyProcess& p, std::string_view script,
                            std::chrono::milliseconds timeout) {
  p.send(script);
  p.close_stdin();
  return p.wait_exit(timeout);
}

// A death by signal also counts as exited, with status -1 and the signal's number; a normal end
// has signal 0.
const std::vector<Ending> ENDINGS = {
    {"SIGTERM", true, {true, -1, SIGTERM}},
    {"Ctrl-C typed", false, {true, 255, 0}},
};

void end_run(PtyProcess& p, const Ending& ending) {
  if (ending.sigterm) {
    kill(p.pid(), SIGTERM);
  } else {
    p.send("\x03");
  }
}

::testing::AssertionResult ended_as(const PtyProcess::Exit& exit,
                                    const PtyProcess::Exit& expected) {
  if (exit.exited == expected.exited && exit.status == expected.status &&
      exit.signal == expected.signal) {
    return ::testing::AssertionSuccess();
  }
  const auto said = [](const PtyProcess::Exit& e) {
    return std::string(e.exited ? "ended" : "still running") + ", status " +
           std::to_string(e.status) + ", signal " + std::to_string(e.signal);
  };
  return ::testing::AssertionFailure() << said(exit) << "; expected " << said(expected) << "\n";
}
