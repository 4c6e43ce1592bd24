// A terminal description as the renderer's controls are made from it, and how they are made:
// parameters filled in and delays turned into padding, read defensively. TERM and TERMINFO are
// the user's, and a compiled entry can hold anything: a capability that cannot be used as it
// stands (an unknown or unbalanced %-operation, a string parameter, an underflowing stack, a
// result longer than any real control) is treated as missing, delays are capped at what a real
// terminal asks for, and nothing a capability says can make an allocation large. Kept apart
// from terminfo itself so that it can be tested and fuzzed without a loaded description.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "terminal/renderer.h"

// The capabilities the renderer's controls come from; a missing one is empty (strings),
// -1 (numbers) or false (flags).
struct TerminalDescription {
  std::optional<std::string> clear, sgr0, bold, blink, el, civis, cnorm, bel, cup, setaf, setab,
      pad;
  // The shorter ways of moving, erasing and scrolling.
  std::optional<std::string> cr, cud1, cuu1, cub1, cuf1, home, ind, ri, ed, cud, cuu, cub, cuf, hpa,
      vpa, ech, rep, csr, indn, rin;
  // The modes a frame relies on: insert mode off, auto margins on.
  std::optional<std::string> rmir, smam;
  int colors = -1;
  int pb = -1;  // padding baud rate: padding only at or above it
  bool am = false, xenl = false, xon = false, npc = false, msgr = false;
};

namespace capabilities {

// The longest control a capability may give, parameters filled in, before padding.
constexpr size_t MAX_CONTROL = 256;
// The longest delay one capability may ask for: real terminals ask for a few hundred ms at most.
constexpr long MAX_DELAY_MS = 1000;

// The capability with its parameters filled in (terminfo's %-language); none when it cannot be
// used as it stands. $<..> delays are left in for pad().
std::optional<std::string> expand(std::string_view cap, int p1 = 0, int p2 = 0);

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
// text. All the delays of one control together are
// capped at MAX_DELAY_MS.
std::string pad(std::string_view control, const Padding& padding, int affected_lines = 1);

// The renderer's controls for the description on a line of the given speed. Without a usable
// cup, the caps have no cup: the terminal gets plain lines. The shorter ways are each made for
// a value when first asked for, and a value they cannot be made for is simply not used.
TerminalCaps caps_from(const TerminalDescription& d, long baud);

}  // namespace capabilities
