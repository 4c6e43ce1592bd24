// Section 3c of dialward_bench: the bytes of dialward's frames against ncurses' for the same
// screens on each terminal type, and against an estimate of the fewest bytes that could draw
// them.
#pragma once

#include <string>

// dialward: the binary; ncurses_frames: the peer program (bench/ncurses_frames.cpp), empty
// when ncurses was not found. Adds a failed target for each screen larger than ncurses'.
void measure_frame_sizes(const std::string& dialward, const std::string& ncurses_frames);
