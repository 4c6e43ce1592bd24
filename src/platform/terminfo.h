// A thin wrapper over terminfo, so that term.h and its macros stay out of every other file.
#pragma once

#include <string>

namespace terminfo {

// Loads the description of the named terminal. False when it is unknown.
bool load(const char* term, int fd);
// A string capability, or null when the terminal lacks it.
const char* string_cap(const char* name);
// A numeric capability, or -1.
int number_cap(const char* name);
// The capability with its parameters filled in.
std::string format(const char* cap, int p1, int p2 = 0);

}  // namespace terminfo
