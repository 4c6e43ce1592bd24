// The renderers, and the terminal controls they send (TerminalCaps). The cell renderer turns
// the screen model into the bytes that make a terminal show it, sending only the cells that
// changed since the last frame. It knows the terminal only through its capabilities (each
// already padded as terminfo says) and its size, so it can be driven by a test with a byte
// sink and an emulator. A terminal that cannot position the cursor gets the teletype feed's
// plain lines instead (render_teletype).
//
// The screen stays a 25-row, 80- or 40-column PC screen. A terminal with fewer rows shows the
// window of rows that holds the cursor (rows 1-24 of the model until the cursor goes below
// them, then the bottom rows); one with fewer columns shows the left part, clipped, never
// wrapped or scrolled by the terminal itself; a larger one shows the screen at the top left.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "terminal/cp437.h"
#include "terminal/outbox.h"
#include "terminal/screen.h"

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
  std::function<std::string(int row, int col)> cup;  // move the cursor to row, column; always there
  // Foreground and background colour, by ANSI number; empty when lacking.
  std::function<std::string(int ansi_colour)> setaf, setab;
  int colours = 0;  // colors: how many the terminal has
  // Auto margins without the VT100's delayed wrap: drawing the bottom-right cell scrolls the
  // screen, so it is never drawn.
  bool last_cell_scrolls = false;
};

// For a terminal that cannot position the cursor: the screen's teletype feed (see
// Screen::set_teletype) as it is to be printed, the line controls as CR, LF and BS and each
// glyph in the locale's encoding. lf_returns: the terminal's output modes turn LF into CR LF
// (OPOST and ONLCR), so a line end is LF alone and one CR LF reaches the terminal.
void render_teletype(Frame& out, const TeletypeFeed& feed, const cp437::GlyphTable& glyphs,
                     bool lf_returns = false);

class CellRenderer {
 public:
  CellRenderer(TerminalCaps caps, cp437::GlyphTable glyphs);

  // The terminal's size; 0 for what is unknown, taken as the screen's. The next frame
  // redraws everything.
  void set_window(int rows, int cols);
  // What the terminal shows is in doubt: the next frame redraws everything.
  void invalidate();
  // The cursor's visibility is in doubt too (after a hand-back).
  void forget_cursor();
  // Where the cursor is is in doubt (the terminal echoed something itself): the next move is
  // made in full.
  void forget_cursor_position();

  enum class Start { AFTER_LAST, FROM_SCRATCH };
  // Appends the frame that turns what was drawn into the screen. `behind`: bytes of earlier
  // frames the terminal has not taken yet. FROM_SCRATCH: the frame does not depend on
  // anything before it, so what is behind may be dropped.
  Start render(Frame& out, const Screen& screen, size_t behind);

  // The hand-back: the terminal's own colours and a visible cursor.
  void hand_back(Frame& out);

 private:
  static constexpr int MAX_ROWS = Screen::ROWS;
  static constexpr int MAX_COLS = Screen::MAX_COLS;

  // What the terminal shows, as far as this program has drawn it, by terminal row.
  struct Drawn {
    std::array<std::array<Cell, MAX_COLS>, MAX_ROWS> cells;
    Attr pen = STARTUP_ATTR;
    int row = -1, col = -1;  // the terminal's cursor, -1 when unknown
    int visible = -1;        // cursor visibility, -1 when unknown
    unsigned bells = 0;
  };

  // The model row shown on each terminal row starts at top: the window that holds the cursor.
  int top_for(const Screen& screen) const;
  Cell model_cell(const Screen& screen, int top, int r, int c) const;

  Drawn cleared(Frame& out, bool cursor_known) const;
  Drawn unknown(Frame& out) const;
  void compose(Frame& out, const Screen& screen, Drawn& d) const;
  void compose_row(Frame& out, const Screen& screen, int top, Drawn& d, int r) const;
  int blank_tail(const Screen& screen, int top, int r) const;
  bool erase_rest(Frame& out, const Screen& screen, int top, Drawn& d, int r, int c) const;
  void move_to(Frame& out, Drawn& d, int r, int c) const;
  bool skip_by_rewriting(Frame& out, Drawn& d, int r, int c) const;
  void draw_cell(Frame& out, Drawn& d, int r, int c, const Cell& cell) const;
  void set_pen(Frame& out, Drawn& d, Attr attr) const;

  TerminalCaps caps_;
  cp437::GlyphTable glyphs_;
  int rows_ = MAX_ROWS, cols_ = MAX_COLS;  // the part of the terminal the screen is drawn on
  bool valid_ = false;
  Drawn drawn_;
};
