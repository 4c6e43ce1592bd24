// terminfo's %-language: a parameterised capability with its parameters filled in, byte for
// byte as the terminfo library's tiparm fills them in, for the capabilities a real description
// holds. Read defensively (TERM and TERMINFO are the user's, and a compiled entry can hold
// anything): where tiparm would make something of a mistake, or of what only a string
// parameter could mean, the capability is treated as missing instead:
// - an operation it does not know, or one cut short (%p0, %Px with x no letter, %'x without
//   its closing quote, %{12 without its brace, a % at the end);
// - a string parameter (%s, %l), which a cursor move or a colour never takes;
// - a pop from an empty stack, or a push onto a full one (tiparm makes up a 0 or drops it);
//   a capability that names no parameter, as termcap strings were written, pops from an empty
//   stack too (tiparm loads its stack with the parameters for one; no description has one);
// - a field or precision wider than MAX_FIELD, or flags out of printf's order;
// - a result longer than MAX_CONTROL.
// Nothing a capability says can make an allocation large.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace capabilities {

// The longest control a capability may give, parameters filled in, before padding.
constexpr size_t MAX_CONTROL = 256;
// The widest %d field or precision allowed: real capabilities use 3 or so.
constexpr int MAX_FIELD = 32;

// The static variables %PA..%PZ and %gA..%gZ. terminfo keeps them with the loaded terminal
// from one expansion to the next (a description's sgr may leave a colour in one for its setf,
// say), so a caller that sends such capabilities keeps one of these for the terminal.
using StaticVariables = std::array<int, 26>;

// The capability with its parameters filled in; none when it cannot be used as it stands.
// $<..> delays are left in for pad(). Without statics, every static variable starts at 0, as
// for a terminal just loaded.
std::optional<std::string> expand(std::string_view cap, int p1 = 0, int p2 = 0);
std::optional<std::string> expand(std::string_view cap, int p1, int p2, StaticVariables& statics);

}  // namespace capabilities
