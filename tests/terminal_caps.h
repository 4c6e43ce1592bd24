// What a terminal type can show, read from its terminfo entry as dialward reads it, so a test
// can say what each TERM should display without a table of its own to keep in step.
#pragma once

#include <string>

struct TerminalCaps {
  bool known = false;              // terminfo has an entry for it
  int colours = -1;                // "colors", -1 when absent
  bool cursor_addressing = false;  // "cup"
  bool foreground = false;         // "setaf"
  bool bold = false;
  bool blink = false;
};

// Reads the entry for `term`. Not safe to call from two threads at once (terminfo's state is
// global), so tests read every entry they need before they start their runs.
TerminalCaps terminal_caps(const std::string& term);
