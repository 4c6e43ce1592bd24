// The command word and the dispatch: the only place that knows the commands.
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
