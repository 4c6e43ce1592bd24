/*
 * Writes fixed tables of text rows to the console and holds each screen until a line is read. The
 * manual is two pages, each put on a fresh screen and held by a prompt loop, while the command
 * summary is one screen held by a single read. The text lives in compile-time arrays that one
 * template writes out, so a change of wording touches just a table.
 */
#include "info/info.h"

#include <string>

#include "shell/console.h"

namespace {

// The answer to the page-turn prompt: only an empty one turns the page.
constexpr size_t PAGE_ANSWER_MAX_LEN = 2;

// Each row is written and ended with a line end; "" is a blank row.
constexpr const char* PAGE_1[] = {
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

constexpr const char* PAGE_2[] = {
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

constexpr const char* COMMAND_SUMMARY[] = {
    "",
    " Here is a list of commands that can be used with DialWarden",
    "",
    " dialward setup  -- Loads the setup program.",
    "",
    " dialward init   -- Sends the Init strings to the modem.",
    "                    This is the command you put in autoexec.bat",
    "",
    " dialward info   -- Read the information file.",
    "",
    " Please use the above commands.",
    "",
};

// N is deduced from the array passed in, so a page can gain or lose rows with no count to keep in
// step.
template <size_t N>
void write_rows(const char* const (&rows)[N]) {
  for (const char* row : rows) write_row(row);
}

}  // namespace

void wait_for_enter() {
  std::string answer;
  // The test comes after the read, so the prompt shows at least once; an answer of "x" brings it
  // up again.
  do {
    write_line();
    write_row("Please hit ENTER to continue.");
    answer = read_line(PAGE_ANSWER_MAX_LEN);
  } while (!answer.empty());
}

void show_documentation() {
  fresh_screen();
  write_rows(PAGE_1);
  wait_for_enter();
  fresh_screen();
  write_rows(PAGE_2);
  wait_for_enter();
}

void show_command_summary() {
  clear_screen();
  set_text_mode(TEXT_MODE_80);
  write_rows(COMMAND_SUMMARY);
  // The colour is set after the rows are written, so it applies to the closing prompt and not to
  // the summary.
  set_text_color(LIGHT_RED_BLINK);
  write_row(" Please Press Enter to return to dos.");
  read_line(0);
}
