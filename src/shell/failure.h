// The rule for failed file and device operations: the run ends at once with a
// "Runtime error NNN at PLACE." line, and the code is the exit status.
#pragma once

#include <string>
#include <string_view>

// Writes the runtime error line on standard output (at the cursor when standard output is
// the display; elsewhere after the screens' pending rows have gone out) and ends the run with
// the code as its status. A standard output that takes nothing (a full pipe nobody reads) is
// given up after WRITE_BOUND_MS (core/write_within.h), so the run ends with its code all the
// same; a termination signal in that wait ends it at once.
[[noreturn]] void runtime_error(int code, std::string_view place);

// The runtime error line itself: the code as three digits, then the place.
std::string runtime_error_line(int code, std::string_view place);
