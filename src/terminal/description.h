// The capabilities the program reads from a terminal description, in one table: each line
// names one terminfo capability, its kind and the values it is made for. From it come
// TerminalDescription's field, the loader's reading of it (terminfo::description), the
// renderer's control (TerminalCaps' field, made by capabilities::caps_from), the tests that
// hold each control to what the terminfo library makes of it, and the fuzzer's input layout.
// A capability the renderer is to use is one more line here (new ones at the end of their kind:
// the fuzzer's corpus reads the strings in this order).
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace capability {

// How a string capability is made into a control. FIXED: it has no parameters, and is sent as
// it stands (padded). CHECKED: a control the frames rest on, made for every value or not at
// all: it is tried at the values a screen asks for before it is used, since a cursor move that
// failed at one place would leave the screen wrong. MADE: one way among others, each value
// made when first asked for, and one that cannot be made is not used. READ: read, and not a
// control the renderer sends (the pad character, which padding is made of; the older colour
// controls, held to the terminfo library like the others).
enum Kind { FIXED, CHECKED, MADE, READ };

// The values a parameter takes. ROW: a row of the screen; ANY_ROW: a row of any terminal
// (a taller one's below the screen are made when asked for, and only the screen's are
// checked); COLUMN: a column of the screen; ALONG: a count of cells along a row, 0 to the
// screen's width; BYTE: a character; FOREGROUND: an ANSI colour, 16 where the terminal has
// them and 8 otherwise; BACKGROUND: one of the 8 ANSI colours; NONE: no such parameter.
enum Values { NONE, ROW, ANY_ROW, COLUMN, ALONG, BYTE, FOREGROUND, BACKGROUND };

// How many values there are: the screen's, for a terminal of `colours` colours.
constexpr int TALLEST = 1000;  // the most rows a terminal is taken to have
constexpr int count(Values v, int colours = 16) {
  switch (v) {
    case NONE:
      return 1;
    case ROW:
      return 25;
    case ANY_ROW:
      return TALLEST;
    case COLUMN:
      return 80;
    case ALONG:
      return 81;
    case BYTE:
      return 256;
    case FOREGROUND:
      return colours >= 16 ? 16 : 8;
    case BACKGROUND:
      return 8;
  }
  return 1;
}
// The values of those that are checked before use: of any row, the screen's.
constexpr int checked_count(Values v, int colours = 16) {
  return v == ANY_ROW ? count(ROW) : count(v, colours);
}

}  // namespace capability

// STRING(name, kind, first, second): a capability with its kind and the values of its first
// and second parameter, missing where the description lacks it; NUMBER(name): -1 where it
// lacks it; FLAG(name): false where it lacks it.
#define DIALWARD_TERMINAL_CAPABILITIES(STRING, NUMBER, FLAG)                                       \
  STRING(clear, FIXED, NONE, NONE)         /* clear the whole screen, cursor home */               \
  STRING(sgr0, FIXED, NONE, NONE)          /* all attributes and colours off */                    \
  STRING(bold, FIXED, NONE, NONE)          /* bold, for a bright foreground without 16 colours */  \
  STRING(blink, FIXED, NONE, NONE)         /* blinking text */                                     \
  STRING(el, FIXED, NONE, NONE)            /* erase to the end of the line */                      \
  STRING(civis, FIXED, NONE, NONE)         /* hide the cursor */                                   \
  STRING(cnorm, FIXED, NONE, NONE)         /* show the cursor */                                   \
  STRING(bel, FIXED, NONE, NONE)           /* the bell */                                          \
  STRING(cup, CHECKED, ANY_ROW, COLUMN)    /* move the cursor to row %p1, column %p2 */            \
  STRING(setaf, CHECKED, FOREGROUND, NONE) /* ANSI foreground colour %p1 */                        \
  STRING(setab, CHECKED, BACKGROUND, NONE) /* ANSI background colour %p1 */                        \
  STRING(pad, READ, NONE, NONE)            /* the pad character, where it is not NUL */            \
  STRING(cr, FIXED, NONE, NONE)            /* carriage return */                                   \
  STRING(cud1, FIXED, NONE, NONE)          /* one row down */                                      \
  STRING(cuu1, FIXED, NONE, NONE)          /* one row up */                                        \
  STRING(cub1, FIXED, NONE, NONE)          /* one column left */                                   \
  STRING(cuf1, FIXED, NONE, NONE)          /* one column right */                                  \
  STRING(home, FIXED, NONE, NONE)          /* cursor to the top left */                            \
  STRING(ind, FIXED, NONE, NONE)           /* scroll up a line (at the bottom row) */              \
  STRING(ri, FIXED, NONE, NONE)            /* scroll down a line (at the top row) */               \
  STRING(ed, FIXED, NONE, NONE)            /* erase to the end of the screen */                    \
  STRING(cud, MADE, ROW, NONE)             /* %p1 rows down */                                     \
  STRING(cuu, MADE, ROW, NONE)             /* %p1 rows up */                                       \
  STRING(cub, MADE, ALONG, NONE)           /* %p1 columns left */                                  \
  STRING(cuf, MADE, ALONG, NONE)           /* %p1 columns right */                                 \
  STRING(hpa, MADE, ALONG, NONE)           /* to column %p1 */                                     \
  STRING(vpa, MADE, ROW, NONE)             /* to row %p1 */                                        \
  STRING(ech, MADE, ALONG, NONE)           /* erase %p1 characters */                              \
  STRING(rep, MADE, BYTE, ALONG)           /* the character %p1, %p2 times */                      \
  STRING(csr, MADE, ANY_ROW, ANY_ROW)      /* scroll only rows %p1 to %p2 */                       \
  STRING(indn, MADE, ROW, NONE)            /* scroll up %p1 lines */                               \
  STRING(rin, MADE, ROW, NONE)             /* scroll down %p1 lines */                             \
  STRING(setf, READ, FOREGROUND, NONE)     /* foreground colour %p1, older numbering */            \
  STRING(setb, READ, BACKGROUND, NONE)     /* background colour %p1, in the older numbering */     \
  STRING(rmir, FIXED, NONE, NONE) /* insert mode off, as an earlier program may have left it on */ \
  STRING(smam, FIXED, NONE, NONE) /* auto margins on, as an earlier program may have left off */   \
  NUMBER(colors)                  /* how many colours */                                           \
  NUMBER(pb)                      /* padding baud rate: padding only at or above it */             \
  FLAG(am)                        /* auto margins */                                               \
  FLAG(xenl)                      /* the VT100's delayed wrap at the last column */                \
  FLAG(xon)                       /* XON/XOFF flow control: optional delays are not padded */      \
  FLAG(npc)                       /* no pad character */                                           \
  FLAG(msgr)                      /* the cursor may be moved with attributes on */

// DIALWARD_IF_SENT(kind, ...): what follows, for a capability the renderer sends as a control.
#define DIALWARD_IF_SENT(kind, ...) DIALWARD_IF_SENT_##kind(__VA_ARGS__)
#define DIALWARD_IF_SENT_FIXED(...) __VA_ARGS__
#define DIALWARD_IF_SENT_CHECKED(...) __VA_ARGS__
#define DIALWARD_IF_SENT_MADE(...) __VA_ARGS__
#define DIALWARD_IF_SENT_READ(...)

// The capabilities the renderer's controls come from, each field named after its capability.
struct TerminalDescription {
#define DIALWARD_STRING_FIELD(name, kind, first, second) std::optional<std::string> name;
#define DIALWARD_NUMBER_FIELD(name) int name = -1;
#define DIALWARD_FLAG_FIELD(name) bool name = false;
  DIALWARD_TERMINAL_CAPABILITIES(DIALWARD_STRING_FIELD, DIALWARD_NUMBER_FIELD, DIALWARD_FLAG_FIELD)
#undef DIALWARD_STRING_FIELD
#undef DIALWARD_NUMBER_FIELD
#undef DIALWARD_FLAG_FIELD
};

// One line of the table: the capability's terminfo name and its field, whose type is its kind;
// for a string, how it is made and the values of its parameters.
struct DescribedCapability {
  using String = std::optional<std::string> TerminalDescription::*;
  using Number = int TerminalDescription::*;
  using Flag = bool TerminalDescription::*;
  const char* name;
  std::variant<String, Number, Flag> field;
  capability::Kind kind = capability::FIXED;
  capability::Values first = capability::NONE, second = capability::NONE;
};

inline constexpr DescribedCapability DESCRIBED_CAPABILITIES[] = {
#define DIALWARD_STRING_ENTRY(name, kind, first, second)                             \
  {#name, DescribedCapability::String{&TerminalDescription::name}, capability::kind, \
   capability::first, capability::second},
#define DIALWARD_NUMBER_ENTRY(name) \
  {#name, DescribedCapability::Number{&TerminalDescription::name}},
#define DIALWARD_FLAG_ENTRY(name) {#name, DescribedCapability::Flag{&TerminalDescription::name}},
    DIALWARD_TERMINAL_CAPABILITIES(DIALWARD_STRING_ENTRY, DIALWARD_NUMBER_ENTRY,
                                   DIALWARD_FLAG_ENTRY)
#undef DIALWARD_STRING_ENTRY
#undef DIALWARD_NUMBER_ENTRY
#undef DIALWARD_FLAG_ENTRY
};
