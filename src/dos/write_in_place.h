// An existing file written over in place, where a rename would not keep what the file is:
// never empty, and at every moment the old file or the new one.
#pragma once

#include <string_view>

#include "dos/path_walk.h"

namespace dos {

// Writes the existing file r in place, as careful editors do: over the old bytes, and where
// the length changes in flushed steps, each of which reads as the old text or the new one up
// to DOS's end-of-text mark (Ctrl-Z), so that a power loss between the bytes and the length
// leaves one of the two files (the new bytes must end in CR LF for that). Returns 0, or the
// failure code. `swapped`: the name no longer leads to the file resolved, and is to be
// looked at again.
int write_in_place(const Resolved& r, std::string_view bytes, bool& swapped);

}  // namespace dos
