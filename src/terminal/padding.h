// terminfo's delays ($<n>) as a terminal is to be sent them: the pad characters that take that
// long at the line's speed, where the description wants them, and nothing otherwise. Read
// defensively: all the delays of one control together are capped at what a real terminal asks
// for, and a mark that is only a broken delay is dropped, never sent as text.
#pragma once

#include <string>
#include <string_view>

#include "terminal/description.h"

namespace capabilities {

// The longest delay one capability may ask for: real terminals ask for a few hundred ms at most.
constexpr long MAX_DELAY_MS = 1000;

// How the terminal wants its delays on a line of the given speed.
struct Padding {
  long baud = 38400;
  bool wanted = false;   // optional delays are padded too (no xon, and at or above pb)
  bool possible = true;  // false for a terminal without a pad character (npc)
  char pad = '\0';
};
Padding padding_for(const TerminalDescription& d, long baud);

// The control as the terminal is to be sent it: each $<n> delay (n in milliseconds, tenths
// allowed; * for each affected line; / when mandatory) becomes the pad characters that take
// that long at the line's speed when the delay is mandatory or padding is wanted, and nothing
// otherwise; a short mark that is only a broken delay ($<-5>) is dropped, and any other is
// text. All the delays of one control together are capped at MAX_DELAY_MS.
std::string pad(std::string_view control, const Padding& padding, int affected_lines = 1);

}  // namespace capabilities
