// A thin wrapper over terminfo, so that term.h and its macros stay out of every other file.
#pragma once

#include <termios.h>

#include <string>

#include "terminal/capabilities.h"
#include "terminal/renderer.h"

namespace terminfo {

// Loads the description of the named terminal, in place of any loaded before. False when it
// is unknown.
bool load(const char* term, int fd);
// A string capability, or null when the terminal lacks it.
const char* string_cap(const char* name);
// A numeric or boolean capability: -1 (numeric) or 0 (boolean) when absent.
int number_cap(const char* name);
bool flag_cap(const char* name);

// The loaded terminal's capabilities that the renderer's controls come from.
TerminalDescription description();
// What they send on a line of the given output speed, padded as terminfo says and read
// defensively (capabilities.h): no $<..> mark is ever sent as text, and a capability that
// cannot be used is missing.
TerminalCaps caps_for_speed(speed_t speed);

}  // namespace terminfo
