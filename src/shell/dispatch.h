// The run: the command word, the dispatch, and the rule for failed file and device
// operations.
#pragma once

#include <string>
#include <string_view>

// The first word of the command tail: words are separated by runs of bytes 0x00-0x20.
std::string command_word(std::string_view tail);

// The command tail as DOS would have passed it: the arguments joined by spaces.
std::string command_tail(int argc, char** argv);

// Clears the screen, runs the command the word names (if any) and returns the exit status.
// A routine that ends the run throws RunEnded instead.
int dispatch(const std::string& word);

// A failed file or device operation: writes "Runtime error NNN at PLACE." on standard output
// and ends the run with the code as its status.
[[noreturn]] void runtime_error(int code, std::string_view place);

// The runtime error line itself.
std::string runtime_error_line(int code, std::string_view place);
