// Setup: the title, the main menu with its status box, the editors, saving and leaving.
#pragma once

#include <cstddef>
#include <string>

#include "settings/settings.h"

// Shows the title, makes sure a configuration file exists, loads it and runs the menu until
// the user leaves. Never returns: leaving ends the run.
[[noreturn]] void run_setup();
// Draws the menu, reads one choice and runs its handler.
void show_main_menu();

// The prompt rows of an editor, each ended by a line end; then the field gets the typed line.
struct PromptRows {
  const char* rows[2];
  size_t count;
};
void edit_setting(const PromptRows& prompt_rows, std::string Settings::*field);
// Choice 8: asks whether the user saved, and ends setup on Y or y.
void confirm_exit();
// Ends the run with status 1 on an empty screen in the startup colours.
[[noreturn]] void exit_setup();
