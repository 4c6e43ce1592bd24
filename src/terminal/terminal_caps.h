// The terminal controls the renderer sends, as made from a terminal description
// (capabilities::caps_from): one for each capability of description.h's table that is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "terminal/description.h"

namespace capability {

using Counted = std::function<std::string(int n)>;
using Pair = std::function<std::string(int a, int b)>;
// What a capability of the kind, with a second parameter or none, is made into: bytes, or a
// function that makes the bytes for its values (an empty control for a value it cannot make).
template <Kind kind, Values second>
struct ControlOf {
  using type = Pair;
};
template <Kind kind>
struct ControlOf<kind, NONE> {
  using type = Counted;
};
template <>
struct ControlOf<FIXED, NONE> {
  using type = std::string;
};

}  // namespace capability

// Every terminal control the program sends, each named after the terminfo capability it comes
// from and made as the table says; an empty one is one the terminal lacks. smam is there only
// where the terminal has am; cup is there only where the terminal can be drawn on as a grid.
struct TerminalCaps {
  using Counted = capability::Counted;
#define DIALWARD_CONTROL_FIELD(name, kind, first, second) \
  DIALWARD_IF_SENT(kind, capability::ControlOf<capability::kind, capability::second>::type name;)
#define DIALWARD_NO_FIELD(name)
  DIALWARD_TERMINAL_CAPABILITIES(DIALWARD_CONTROL_FIELD, DIALWARD_NO_FIELD, DIALWARD_NO_FIELD)
#undef DIALWARD_CONTROL_FIELD
#undef DIALWARD_NO_FIELD

  // The pad characters (NULs) one frame may carry in all, a second's worth at the line's
  // speed; beyond it the frame's later delays are cut. Unbounded where padding is not made of
  // NULs (or not made at all).
  size_t pad_most = SIZE_MAX;

  int colours = 0;  // colors: how many the terminal has
  // Auto margins without the VT100's delayed wrap: drawing the bottom-right cell scrolls the
  // screen, so it is never drawn.
  bool last_cell_scrolls = false;
  bool am = false;    // auto margins: a glyph after the last column goes to the next row
  bool msgr = false;  // the cursor may be moved with colours or bold on
};

// Each control's field, by its capability's name and the description's field it is made
// from, as the table lists them.
struct SentControl {
  using Fixed = std::string TerminalCaps::*;
  using Counted = capability::Counted TerminalCaps::*;
  using Pair = capability::Pair TerminalCaps::*;
  const char* name;
  std::optional<std::string> TerminalDescription::*from;
  std::variant<Fixed, Counted, Pair> field;
  capability::Kind kind;
  capability::Values first, second;
};

inline constexpr SentControl SENT_CONTROLS[] = {
#define DIALWARD_CONTROL_ENTRY(name, kind, first, second)                                     \
  DIALWARD_IF_SENT(kind,                                                                      \
                   {#name, &TerminalDescription::name, &TerminalCaps::name, capability::kind, \
                    capability::first, capability::second}, )
#define DIALWARD_NO_ENTRY(name)
    DIALWARD_TERMINAL_CAPABILITIES(DIALWARD_CONTROL_ENTRY, DIALWARD_NO_ENTRY, DIALWARD_NO_ENTRY)
#undef DIALWARD_CONTROL_ENTRY
#undef DIALWARD_NO_ENTRY
};
