// The screens' words where there is no display: at boot under systemd, or from a script with
// no terminal. Each row a screen writes goes, as plain text, to a descriptor (standard error,
// which is the journal under the boot unit), so the log tells why a run failed.
#pragma once

#include <memory>

#include "terminal/display.h"
#include "terminal/screen.h"

// Rows written into the screen go to fd as lines of their glyphs in the locale's encoding
// (or '?'), trailing blanks cut, blank rows left out, never a control byte. A descriptor that
// is closed or full loses rows; it never holds up the run.
std::unique_ptr<Display> open_journal(Screen& screen, int fd);
