// The capabilities the program reads from a terminal description, in one table: each line
// names one terminfo capability and its kind, and from it come TerminalDescription's field,
// the loader's reading of it (terminfo::description) and the fuzzer's input layout. A
// capability the renderer is to use is one more line here (new ones at the end of their kind:
// the fuzzer's corpus reads the strings in this order).
#pragma once

#include <optional>
#include <string>
#include <variant>

// STRING(name): a control, missing where the description lacks it; NUMBER(name): -1 where it
// lacks it; FLAG(name): false where it lacks it.
#define DIALWARD_TERMINAL_CAPABILITIES(STRING, NUMBER, FLAG)                      \
  STRING(clear)  /* clear the whole screen, cursor home */                        \
  STRING(sgr0)   /* all attributes and colours off */                             \
  STRING(bold)   /* bold, for a bright foreground without 16 colours */           \
  STRING(blink)  /* blinking text */                                              \
  STRING(el)     /* erase to the end of the line */                               \
  STRING(civis)  /* hide the cursor */                                            \
  STRING(cnorm)  /* show the cursor */                                            \
  STRING(bel)    /* the bell */                                                   \
  STRING(cup)    /* move the cursor to row %p1, column %p2 */                     \
  STRING(setaf)  /* ANSI foreground colour %p1 */                                 \
  STRING(setab)  /* ANSI background colour %p1 */                                 \
  STRING(pad)    /* the pad character, where it is not NUL */                     \
  STRING(cr)     /* carriage return */                                            \
  STRING(cud1)   /* one row down */                                               \
  STRING(cuu1)   /* one row up */                                                 \
  STRING(cub1)   /* one column left */                                            \
  STRING(cuf1)   /* one column right */                                           \
  STRING(home)   /* cursor to the top left */                                     \
  STRING(ind)    /* scroll up a line (at the bottom row) */                       \
  STRING(ri)     /* scroll down a line (at the top row) */                        \
  STRING(ed)     /* erase to the end of the screen */                             \
  STRING(cud)    /* %p1 rows down */                                              \
  STRING(cuu)    /* %p1 rows up */                                                \
  STRING(cub)    /* %p1 columns left */                                           \
  STRING(cuf)    /* %p1 columns right */                                          \
  STRING(hpa)    /* to column %p1 */                                              \
  STRING(vpa)    /* to row %p1 */                                                 \
  STRING(ech)    /* erase %p1 characters */                                       \
  STRING(rep)    /* the character %p1, %p2 times */                               \
  STRING(csr)    /* scroll only rows %p1 to %p2 */                                \
  STRING(indn)   /* scroll up %p1 lines */                                        \
  STRING(rin)    /* scroll down %p1 lines */                                      \
  STRING(setf)   /* foreground colour %p1, in the older (not ANSI) numbering */   \
  STRING(setb)   /* background colour %p1, in the older numbering */              \
  STRING(rmir)   /* insert mode off, as an earlier program may have left it on */ \
  STRING(smam)   /* auto margins on, as an earlier program may have left off */   \
  NUMBER(colors) /* how many colours */                                           \
  NUMBER(pb)     /* padding baud rate: padding only at or above it */             \
  FLAG(am)       /* auto margins */                                               \
  FLAG(xenl)     /* the VT100's delayed wrap at the last column */                \
  FLAG(xon)      /* XON/XOFF flow control: optional delays are not padded */      \
  FLAG(npc)      /* no pad character */                                           \
  FLAG(msgr)     /* the cursor may be moved with attributes on */

// The capabilities the renderer's controls come from, each field named after its capability.
struct TerminalDescription {
#define DIALWARD_STRING_FIELD(name) std::optional<std::string> name;
#define DIALWARD_NUMBER_FIELD(name) int name = -1;
#define DIALWARD_FLAG_FIELD(name) bool name = false;
  DIALWARD_TERMINAL_CAPABILITIES(DIALWARD_STRING_FIELD, DIALWARD_NUMBER_FIELD, DIALWARD_FLAG_FIELD)
#undef DIALWARD_STRING_FIELD
#undef DIALWARD_NUMBER_FIELD
#undef DIALWARD_FLAG_FIELD
};

// One line of the table: the capability's terminfo name and its field, whose type is its kind.
struct DescribedCapability {
  using String = std::optional<std::string> TerminalDescription::*;
  using Number = int TerminalDescription::*;
  using Flag = bool TerminalDescription::*;
  const char* name;
  std::variant<String, Number, Flag> field;
};

inline constexpr DescribedCapability DESCRIBED_CAPABILITIES[] = {
#define DIALWARD_STRING_ENTRY(name) \
  {#name, DescribedCapability::String{&TerminalDescription::name}},
#define DIALWARD_NUMBER_ENTRY(name) \
  {#name, DescribedCapability::Number{&TerminalDescription::name}},
#define DIALWARD_FLAG_ENTRY(name) {#name, DescribedCapability::Flag{&TerminalDescription::name}},
    DIALWARD_TERMINAL_CAPABILITIES(DIALWARD_STRING_ENTRY, DIALWARD_NUMBER_ENTRY,
                                   DIALWARD_FLAG_ENTRY)
#undef DIALWARD_STRING_ENTRY
#undef DIALWARD_NUMBER_ENTRY
#undef DIALWARD_FLAG_ENTRY
};
