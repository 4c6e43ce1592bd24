// The renderer's controls as they are made from a terminal description: parameters filled in
// (parameters.h) and delays turned into padding (padding.h), read defensively. TERM and
// TERMINFO are the user's, and a compiled entry can hold anything: a capability that cannot be
// used as it stands is treated as missing, delays are capped at what a real terminal asks for,
// and nothing a capability says can make an allocation large. Kept apart from terminfo itself
// so that it can be tested and fuzzed without a loaded description.
#pragma once

#include "terminal/description.h"
#include "terminal/padding.h"
#include "terminal/parameters.h"
#include "terminal/terminal_caps.h"

namespace capabilities {

// The renderer's controls for the description on a line of the given speed. Without a usable
// cup, the caps have no cup: the terminal gets plain lines. The shorter ways are each made for
// a value when first asked for, and a value they cannot be made for is simply not used.
TerminalCaps caps_from(const TerminalDescription& d, long baud);

}  // namespace capabilities
