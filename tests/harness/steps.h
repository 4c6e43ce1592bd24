// The steps the end-to-end tests take through a run of dialward, said once: Enter at the
// title, the menu reached or checked, a line typed and its echo awaited, a choice, setup left
// through choice 8; and the two ways a user ends a run at once, SIGTERM from outside and
// Ctrl-C typed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "dialward_text.h"
#include "pty_process.h"

// ---- setup's title and menu -------------------------------------------------------------------

// Presses Enter once the title's prompt shows. A failure carries the screen as it was.
::testing::AssertionResult press_enter_at_title(PtyProcess& p);
// Enter at the title, then the menu's input row on the screen and its frame drawn to the end.
::testing::AssertionResult reach_menu(PtyProcess& p);

// The menu showing these values in the startup colours: nothing coloured, nothing blinking,
// the cursor hidden at the start of the empty input row.
void expect_menu(const PtyProcess& p, const Values& v);
// Enter at the title, then the menu as expect_menu checks it.
void open_menu(PtyProcess& p, const Values& shown);

// Types one line and waits for its echo, so keys are not sent before the program reads them.
void type_line(PtyProcess& p, int input_row, const std::string& text);
// A choice typed on the menu's input row.
void choose(PtyProcess& p, const std::string& choice);
// Leaves through choice 8 and "y": the run ends with status 1.
void exit_setup(PtyProcess& p);

// ---- keys from a pipe ------------------------------------------------------------------------

// Sends the script down standard input's pipe, closes the pipe and waits for the run to end.
PtyProcess::Exit run_script(PtyProcess& p, std::string_view script,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20));

// ---- ending a run at once ---------------------------------------------------------------------

struct Ending {
  const char* name;
  bool sigterm;  // false: Ctrl-C typed
  PtyProcess::Exit expected;
};
// SIGTERM ends the process by the signal; Ctrl-C ends the run with status 255.
extern const std::vector<Ending> ENDINGS;

// Sends the signal, or types the key.
void end_run(PtyProcess& p, const Ending& ending);
// The run ended as expected: whether it ended, its status and its signal.
::testing::AssertionResult ended_as(const PtyProcess::Exit& exit, const PtyProcess::Exit& expected);
