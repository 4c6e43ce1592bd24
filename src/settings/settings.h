// The settings of the run and their configuration file, "c:dialward.dat": opening, loading and
// saving under the failure rule.
#pragma once

#include "core/fd.h"
#include "settings/settings_file.h"

constexpr const char* SETTINGS_PATH = "c:dialward.dat";

// The one record of the run.
extern Settings settings;

// The configuration file as a channel: open between an open and the load that closes it.
struct ConfigFile {
  Fd fd;
};
extern ConfigFile config_file;

// Opens the configuration file for reading. Returns 0, or the failure code; callers decide
// what a failed open means. `no_file` tells "there is no file by that name" (nothing, or a
// directory) from the other failures. Anything but a regular file is refused with code 5.
int open_config_file(bool& no_file);
int open_config_file();
// Closes the open configuration file unread, once its opening has told what was wanted.
void close_config_file();

// Reads the open configuration file into settings, in groups of six lines until the end of
// the file, and closes it. A failed read or close ends the run, and so does a termination
// signal, however long the file.
void load_settings();
// Writes the six values to the configuration file (atomically). A failure ends the run.
void save_settings();
// fresh_screen, then writes the default values to the configuration file.
void write_default_settings();
