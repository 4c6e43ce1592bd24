// The renderers. The cell renderer turns
// the screen model into the bytes that make a terminal show it, sending only the cells that
// changed since the last frame, each change in the fewest bytes the terminal's controls allow:
// the cheapest cursor move of those it has (absolute, relative, CR and LF, rewriting what is
// there), runs of a character repeated, erasing where that is shorter than blanks, and the
// terminal's own scroll where the screen's rows moved. It knows the terminal only through its
// capabilities (each already padded as terminfo says), its size and what its output modes do
// to CR and LF, so it can be driven by a test with a byte sink and an emulator. A terminal that
// cannot position the cursor gets the teletype feed's plain lines instead (render_teletype).
//
// The screen stays a 25-row, 80- or 40-column PC screen. A terminal with fewer rows shows the
// window of rows that holds the cursor (rows 1-24 of the model until the cursor goes below
// them, then the bottom rows); one with fewer columns shows the left part, clipped, never
// wrapped or scrolled by the terminal itself; a larger one shows the screen at the top left.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "terminal/cp437.h"
#include "terminal/outbox.h"
#include "terminal/screen.h"
#include "terminal/terminal_caps.h"

// For a terminal that cannot position the cursor: the screen's teletype feed (see
// Screen::set_teletype) as it is to be printed, the line controls as CR, LF and BS and each
// glyph in the locale's encoding. lf_returns: the terminal's output modes turn LF into CR LF
// (OPOST and ONLCR), so a line end is LF alone and one CR LF reaches the terminal.
void render_teletype(Frame& out, const TeletypeFeed& feed, const cp437::GlyphTable& glyphs,
                     bool lf_returns = false);

class Painter;

class CellRenderer {
 public:
  CellRenderer(TerminalCaps caps, cp437::GlyphTable glyphs);

  // The terminal's size; 0 for what is unknown, taken as the screen's (and then the
  // terminal's own scroll is not used). The next frame redraws everything.
  void set_window(int rows, int cols);
  // What the terminal's output modes do to the line controls: LF goes out as CR LF (OPOST and
  // ONLCR); CR goes out as LF, or not at all where the kernel counts the column as 0 (OPOST and
  // OCRNL or ONOCR), so it is not used.
  struct LineModes {
    bool lf_returns = false, cr_altered = false;
    bool operator==(const LineModes&) const = default;
  };
  void set_line_modes(LineModes modes) {
    if (!(modes == modes_)) costs_ = {};
    modes_ = modes;
  }
  // What the terminal shows is in doubt, colours and cursor included: the next frame redraws
  // everything.
  void invalidate();
  // Where the cursor is is in doubt (the terminal echoed something itself): the next move is
  // made in full.
  void forget_cursor_position();

  enum class Start { AFTER_LAST, FROM_SCRATCH };
  // Appends the frame that turns what was drawn into the screen. `behind`: bytes of earlier
  // frames the terminal has not taken yet. FROM_SCRATCH: the frame does not depend on
  // anything before it, so what is behind may be dropped. hand_back_follows: the cursor's
  // visibility is left to the hand-back.
  Start render(Frame& out, const Screen& screen, size_t behind, bool hand_back_follows = false);

  // The hand-back: the terminal's own colours and a visible cursor, each sent unless the
  // terminal is known to have it already.
  void hand_back(Frame& out);

 private:
  friend class Painter;
  friend class PaintedRows;
  static constexpr int MAX_ROWS = Screen::ROWS;
  static constexpr int MAX_COLS = Screen::MAX_COLS;

  // How a cell looks on this terminal: what it cannot show is left out, and a blank is only
  // its background.
  struct Look {
    int8_t fg = -1, bg = -1;  // ANSI colour, -1 the terminal's own; fg -2: nothing known
    bool bold = false, blink = false;
    bool operator==(const Look&) const = default;
  };
  struct Shown {
    uint8_t ch = ' ';
    Look look;
    // Five bytes without padding, compared at once: the row diff compares cells more than
    // anything else it does.
    bool operator==(const Shown& o) const { return std::memcmp(this, &o, sizeof(Shown)) == 0; }
  };
  static_assert(sizeof(Shown) == 5 && std::is_trivially_copyable_v<Look>);
  // n cells alike in both, compared as bytes.
  static bool same_cells(const Shown* a, const Shown* b, int n) {
    return std::memcmp(a, b, static_cast<size_t>(n) * sizeof(Shown)) == 0;
  }
  using Row = std::array<Shown, MAX_COLS>;
  using Grid = std::array<Row, MAX_ROWS>;

  // What the terminal shows besides its cells, as far as this program has drawn it.
  struct State {
    Look pen;
    bool pen_known = false;
    int row = -1, col = -1;  // the terminal's cursor, -1 when unknown
    int wrap_row = -1;       // unknown, but the next glyph goes to the start of this row
    int visible = -1;        // cursor visibility, -1 when unknown
    unsigned bells = 0;
    bool region_whole = false;  // the scroll region is known to be the whole terminal
    // Insert mode is known to be off (rmir sent), auto margins on (smam sent): an earlier
    // program may have left either otherwise.
    bool insert_off = false, margins_on = false;
    bool below_blank = false;  // the terminal's rows below the screen's are blank
  };
  // And its cells, by terminal row.
  struct Drawn : State {
    Grid cells;
  };
  // How a frame goes from what was drawn to the screen: shift, the lines the terminal scrolls
  // first (up when positive), one at a time with the rows arriving at the edge drawn in
  // between (staged) or all at once; erase_below: the blank end of the screen is erased in one.
  struct Plan {
    int shift = 0;
    bool staged = false, erase_below = false;
  };

  Look look_of(Attr attr) const;
  Shown shown(const Cell& cell) const;
  // Rows of the window that are not touched are left as they are in grid.
  void window(const Screen& screen, int top, Grid& grid, const bool* touched) const;
  uint64_t hash_of(const Row& row) const;
  // The model row shown on each terminal row starts at top: the window that holds the cursor.
  int top_for(const Screen& screen) const;

  // Where a frame leaves the cursor, and what else it shows.
  struct Finish {
    int row, col;
    int visible;  // -1: left as it is
    unsigned bells;
  };
  // The frame painted on a cleared screen (or, where the terminal cannot clear, every cell
  // drawn), given up once it costs more than limit.
  std::unique_ptr<Painter> from_scratch(const Grid& want, const Finish& finish, size_t behind,
                                        size_t limit) const;
  // The frame after the last one: the cheapest of the ways from what was drawn, or from
  // scratch where that is cheaper. touched: the rows of want made again for this frame.
  Start after_last(Frame& out, const Grid& want, const Finish& finish, const bool* touched,
                   int touched_rows, bool same_layout, size_t behind);

  void bound_padding(Frame& frame) const;
  // Where a painter from scratch starts: a cleared screen, or (a terminal that cannot clear)
  // nothing known of any cell.
  void cleared(Painter& p, bool cursor_known) const;
  void unknown(Painter& p, bool modes_known) const;
  bool can_scroll() const;
  // What the way taken sends, and what the terminal shows after it.
  void take(Frame& out, Painter& way);

  // Under the terminal's output modes: what bytes cost on the line (an LF sent as CR LF is
  // two); whether a control does what terminfo says it does; whether a control scrolls (an LF
  // sent as CR LF still does).
  size_t wire(std::string_view s) const {
    return s.size() + (modes_.lf_returns ? std::count(s.begin(), s.end(), '\n') : 0);
  }
  bool plain(std::string_view s) const {
    return scrolls(s) && (!modes_.lf_returns || s.find('\n') == std::string_view::npos);
  }
  bool scrolls(std::string_view s) const {
    return !s.empty() && !(modes_.cr_altered && s.find('\r') != std::string_view::npos);
  }

  TerminalCaps caps_;
  cp437::GlyphTable glyphs_;
  std::array<bool, 256> blank_{};              // the byte's glyph is a space
  size_t shortest_glyph_ = 0;                  // the bytes of the shortest glyph
  int rows_ = MAX_ROWS, cols_ = MAX_COLS;      // the part of the terminal the screen is drawn on
  int terminal_rows_ = 0, terminal_cols_ = 0;  // the terminal's own, 0 when unknown
  LineModes modes_;
  bool valid_ = false;
  Drawn drawn_;
  // The parameterised controls as the frames ask for them, each made once: a cursor move is
  // weighed many times a frame. Only those of a real control's length are kept, so one that a
  // long delay pads costs memory only while it is in use.
  enum Made { CUP, VPA, HPA, CUD, CUU, CUF, CUB, ECH, SETAF, SETAB, MADE_KINDS };
  // Where the control for these values is kept among `size` of its kind; false for the
  // values that are made each time (a taller terminal's other rows, a column past the screen).
  static bool kept_at(Made kind, int a, int b, size_t& key, size_t& size);
  // The control as kept, or made into made_ where it is not: good until the next call.
  const std::string& control(Made kind, int a, int b = 0) const;
  mutable std::string made_;
  // What the control costs on the line where it does what terminfo says (plain), SIZE_MAX
  // where it does not: weighed far more often than made, so kept as numbers beside.
  size_t control_cost(Made kind, int a, int b = 0) const;
  mutable std::array<std::vector<uint32_t>, MADE_KINDS> costs_;  // 0: not weighed yet
  struct Kept {
    std::vector<std::string> values;
    std::vector<uint8_t> state;  // 0: not made yet, 1: kept, 2: made each time
  };
  mutable std::array<Kept, MADE_KINDS> kept_;
  // The screen's cells in the window of the last frame, and where that window was.
  std::vector<Cell> last_cells_ = std::vector<Cell>(MAX_ROWS * MAX_COLS);
  int last_top_ = -1, last_cols_ = 0, last_rows_ = 0;
  // Each row's hash as the last frame left it (hash_of): rows that moved are found by them.
  std::array<uint64_t, MAX_ROWS> row_hashes_{};
  // The screen as this terminal is to show it, made each frame (one grid, on the heap).
  std::vector<Grid> want_;
};
