// Modem initialisation: the title screen and the init sequence.
#pragma once

// The 40-column title, after the given number of blank lines (setup 5, init 6).
void show_title_screen(int lead_blank_lines);
// Loads the settings and sends the init sequence to the port they name.
void run_init();
// The message shown when the configuration file cannot be opened.
void show_config_error();
