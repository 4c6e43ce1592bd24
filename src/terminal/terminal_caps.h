// The terminal controls the renderer sends, as made from a terminal description
// (capabilities::caps_from): the one list of what dialward may send to a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Every terminal control the program sends, as bytes, each named after the terminfo capability
// it comes from; an empty one is one the terminal lacks.
struct TerminalCaps {
  std::string clear;  // clear the whole screen, cursor home (first frame and repaints)
  std::string sgr0;   // all attributes and colours off: the terminal's own colours
  std::string bold;   // bright foreground where the terminal has fewer than 16 colours
  std::string blink;  // blinking text (attribute bit 7)
  std::string el;     // erase to the end of the line (a row's trailing blanks)
  std::string civis;  // hide the cursor
  std::string cnorm;  // show the cursor again
  std::string bel;    // the bell, for a BEL byte
  // Insert mode off and auto margins on, as an earlier program may have left them otherwise:
  // sent before the first frame that clears the screen (smam only where the terminal has am).
  std::string rmir, smam;
  std::function<std::string(int row, int col)> cup;  // move the cursor to row, column; always there
  // Foreground and background colour, by ANSI number; empty when lacking.
  std::function<std::string(int ansi_colour)> setaf, setab;

  // The shorter ways, each only ever one choice among others; a function gives an empty
  // control for a value it cannot make. Carriage return; one row down and up, one column left
  // and right; home; scroll up a line at the bottom row and down a line at the top row; erase
  // to the end of the screen.
  std::string cr, cud1, cuu1, cub1, cuf1, home, ind, ri, ed;
  using Counted = std::function<std::string(int n)>;
  // n rows down and up, n columns left and right, to row n, to column n, erase n characters,
  // scroll n lines up and down.
  Counted cud, cuu, cub, cuf, vpa, hpa, ech, indn, rin;
  std::function<std::string(int ch, int n)> rep;        // the character ch, n times
  std::function<std::string(int top, int bottom)> csr;  // scroll only rows top to bottom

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
