// The check of a rendered frame, shared by the renderer's tests and its fuzzer: what a terminal
// emulator shows after the frames must be the window of the screen model the renderer draws,
// each cell in the colours that terminal can show.
#pragma once

#include <string>

#include "harness/emulator.h"
#include "terminal/cp437.h"
#include "terminal/renderer.h"
#include "terminal/screen.h"

// How a cell of this attribute must look on a terminal with these capabilities: PC colour n is
// the ANSI colour with red and blue swapped; a bright one is from the 16-colour set where the
// terminal has it, else bold; bit 7 blinks where the terminal can.
Emulator::Cell style_of(Attr attr, const TerminalCaps& caps);

// "" when the emulator (rows x cols) shows the screen's window as it must, else the first
// difference found.
std::string window_difference(const Emulator& emulator, const Screen& screen,
                              const TerminalCaps& caps, const cp437::GlyphTable& glyphs);

// A frame's bytes as the terminal gets them, through the output modes that turn LF into CR LF
// or CR into LF.
std::string on_the_line(const std::string& frame, CellRenderer::LineModes modes);

// ANSI capabilities of a 16-colour terminal with every control the renderer uses, needing no
// terminfo database.
TerminalCaps ansi_caps();
