// The painter: one way of turning what the terminal shows into the screen, tried out on a copy
// of what was drawn; the frame it makes, what the terminal then shows, and the bytes that costs
// on the line (an LF that the output modes send as CR LF is two). Its parts each have a file:
// the pen (pen.cpp), cursor moves and what they cost (cursor_moves.cpp), the terminal's own
// scroll (scrolling.cpp), and the rows compared and drawn (row_diff.cpp); the cell renderer
// (renderer.cpp) chooses between the ways.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/renderer.h"

// The terminal's rows as one way of drawing leaves them. Each row is the one the way started
// from (what was drawn, or the rows of the way it was forked from) until the way changes it,
// and only then copied: most ways change few rows, and a way given up early copies almost none.
class PaintedRows {
 public:
  using Shown = CellRenderer::Shown;
  using Row = CellRenderer::Row;
  using Grid = CellRenderer::Grid;
  static constexpr int MAX_ROWS = CellRenderer::MAX_ROWS;
  // A blank row, for every place that compares with one.
  static constexpr Row BLANK{};
  // Cells of which nothing is known: they match no cell drawn.
  static constexpr Row UNKNOWN = [] {
    Row row{};
    row.fill(Shown{0, CellRenderer::Look{-2, -1, false, false}});
    return row;
  }();

  // Every row blank.
  PaintedRows() { at_.fill(&BLANK); }
  // The rows of `from`, read there until changed here; `from` outlives this.
  explicit PaintedRows(const Grid& from) {
    for (int r = 0; r < MAX_ROWS; ++r) at_[r] = &from[r];
  }
  explicit PaintedRows(const PaintedRows& from) : at_(from.at_) {}
  PaintedRows& operator=(const PaintedRows&) = delete;

  const Row& operator[](int r) const { return *at_[r]; }
  // Row r, to be changed.
  Row& change(int r) {
    if (slot_[r] < 0) copy(r);
    return *slot(slot_[r]);
  }
  // Every row `row`, which outlives this.
  void fill(const Row& row);
  // The rows `from` changed (and that differ from these), changed here to be as there.
  void take(const PaintedRows& from);
  // The first `rows` rows move a line up (or down), a blank one coming in at the edge.
  void shift(bool up, int rows);
  // Into `grid`, whose rows these may be.
  void copy_to(Grid& grid);

 private:
  // Row r copied into a slot no row uses. The first slot is here, as a way forked for one row
  // needs no more; the others are one block, made when a second is needed. Rows are trivially
  // copyable, so a slot is its bytes until a row is copied into it.
  void copy(int r);
  Row* slot(int i) {
    return i == 0 ? reinterpret_cast<Row*>(first_) : reinterpret_cast<Row*>(more_.get()) + (i - 1);
  }
  std::array<const Row*, MAX_ROWS> at_{};
  std::array<int8_t, MAX_ROWS> slot_ = [] {
    std::array<int8_t, MAX_ROWS> none{};
    none.fill(-1);
    return none;
  }();
  alignas(Row) std::byte first_[sizeof(Row)];
  std::unique_ptr<std::byte[]> more_;
  int8_t used_ = 0;                      // slots ever used
  std::array<int8_t, MAX_ROWS> free_{};  // used slots no row uses now
  int8_t free_count_ = 0;
};

class Painter {
 public:
  using Look = CellRenderer::Look;
  using Shown = CellRenderer::Shown;
  using Row = CellRenderer::Row;
  using Grid = CellRenderer::Grid;
  using Drawn = CellRenderer::Drawn;
  using State = CellRenderer::State;
  using Plan = CellRenderer::Plan;

  using Finish = CellRenderer::Finish;

  // From what was drawn, which outlives this; or, with nothing given, from what start() is to
  // make, on rows all blank.
  Painter(const CellRenderer& r, const Drawn& drawn)
      : d(drawn), cells(drawn.cells), cost(0), r_(&r), caps_(&r.caps_) {}
  explicit Painter(const CellRenderer& r) : cost(0), r_(&r), caps_(&r.caps_) {}
  // A way of drawing from where `from` is, painted on top of it: it reads from's rows until it
  // changes them, and starts with nothing written. `from` outlives it.
  struct Fork {};
  Painter(const Painter& from, Fork)
      : d(from.d),
        cells(from.cells),
        cost(0),
        r_(from.r_),
        caps_(from.caps_),
        in_order_(from.in_order_),
        blank_row_(from.blank_row_),
        blank_from_(from.blank_from_) {}
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;
  // The frame so far has been written into `out` directly.
  void started() { cost = wire(out.bytes()); }

  // touched: the rows whose cells may differ from what was drawn; none given, every row.
  void paint(const Grid& want, Plan plan, const Finish& finish, const bool* touched = nullptr);

  // Where the screen's blank end begins (blanks in the terminal's own background up to the
  // bottom right), as a row and column; the row is rows_ when the screen ends in something else.
  static void blank_end(const CellRenderer& r, const Grid& want, int& end_row, int& end_col);

  // A one-line scroll up of the whole terminal sends the same bytes staged or not: the line
  // scrolled is one ind either way, and the bottom row is drawn after it either way.
  static bool staging_changes_nothing(const CellRenderer& r, int shift);

  State d;
  PaintedRows cells;
  Frame out;
  size_t cost;
  // The most this way may cost and still be taken; painting stops once it is over.
  size_t limit = SIZE_MAX;

 private:
  const CellRenderer* r_;
  const TerminalCaps* caps_;
  // While rows are drawn in order, the screen they are drawn to: what the next row needs.
  const Grid* in_order_ = nullptr;
  // Row blank_row_ is known to be blank from column blank_from_ on, as drawn so far.
  int blank_row_ = -1, blank_from_ = 0;

  size_t wire(std::string_view s) const { return r_->wire(s); }
  // A control that does what terminfo says it does, whatever the output modes change.
  bool plain(std::string_view s) const { return r_->plain(s); }
  // An LF that the output modes send as CR LF: down a row, to its start.
  bool newline(std::string_view s) const { return r_->modes_.lf_returns && s == "\n"; }

  void emit(std::string_view s) {
    out += s;
    cost += wire(s);
  }
  // This way cannot be taken here: it is never the shortest.
  void fail() { cost = SIZE_MAX / 2; }

  bool known() const { return d.row >= 0 && d.col >= 0; }

  static std::string repeated(const std::string& control, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += control;
    return out;
  }

  // ---- the pen --------------------------------------------------------------------------

  // The controls that change the pen to `want`: all off and then what it has, or only what
  // it adds to the pen there is, whichever is shorter.
  std::string pen_change(const Look& want) const;
  void set_pen(const Look& want);
  // A blank shows only its background: the pen keeps the rest if that is shorter.
  void pen_for_blank(int8_t bg);
  // Inline where the pen is right already, as it is for most glyphs.
  void pen_for(const Shown& cell) {
    if (fits_pen(cell)) return;
    if (cell.ch == ' ') {
      pen_for_blank(cell.look.bg);
    } else {
      set_pen(cell.look);
    }
  }
  // The cell can be drawn again as it is with the pen there is.
  bool fits_pen(const Shown& cell) const {
    if (!d.pen_known || cell.look.fg == -2) return false;
    return cell.ch == ' ' ? cell.look.bg == d.pen.bg : cell.look == d.pen;
  }

  // ---- the cursor -----------------------------------------------------------------------

  // A move is weighed as numbers before it is made: what it is made of and what that costs on
  // the line; only the move taken is written out.
  static constexpr size_t NO_WAY = SIZE_MAX / 4;
  // Along one axis: nothing, a parameterised control (made with arg), one step n times, or
  // (to the right) the cells in between written again.
  struct Axis {
    enum Kind : uint8_t { NOTHING, CONTROL, STEPS, REWRITE } kind = NOTHING;
    CellRenderer::Made control = CellRenderer::CUP;
    const std::string* step = nullptr;
    int arg = 0, n = 0;
    size_t cost = NO_WAY;
  };
  struct Move {
    // What comes first: the absolute address, home, nothing, a carriage return, or line feeds
    // that return (n of them). Where ways cost the same, the one earlier here is taken.
    enum Start : uint8_t { CUP, HOME, NOTHING, CR, NEWLINES } start = CUP;
    int n = 0;
    Axis v, h;
    size_t cost = NO_WAY;
  };

  // A control is a candidate where it does what terminfo says; its cost, or NO_WAY.
  size_t cost_of(const std::string& control) const {
    return plain(control) ? wire(control) : NO_WAY;
  }
  void offer_control(Axis& best, CellRenderer::Made kind, int arg) const {
    const size_t c = std::min(r_->control_cost(kind, arg), NO_WAY);
    if (c < best.cost) best = {Axis::CONTROL, kind, nullptr, arg, 0, c};
  }
  void offer_steps(Axis& best, const std::string& step, int n) const {
    if (!plain(step)) return;
    const size_t c = n * wire(step);
    if (c < best.cost) best = {Axis::STEPS, CellRenderer::CUP, &step, 0, n, c};
  }

  Axis vertical(int from, int to) const;
  // On terminal row `row`: rewriting the cells in between is a move to the right too.
  Axis horizontal(int row, int from, int to) const;
  // The shortest way there: absolute, home and on, relative, a carriage return and on, or
  // line feeds that return and on.
  Move plan_move(int row, int col) const;
  void write_axis(std::string& to, const Axis& a, int row) const;
  std::string written(const Move& m, int row, int col) const;
  std::string move(int row, int col) const { return written(plan_move(row, col), row, col); }
  // What the move there costs on the line.
  size_t move_cost(int row, int col) const {
    const Move m = plan_move(row, col);
    return m.cost == NO_WAY ? wire(r_->control(CellRenderer::CUP, row, col)) : m.cost;
  }
  void go_to(int row, int col) {
    if (d.row != row || d.col != col) move_to(row, col);
  }
  void move_to(int row, int col);
  void advance(int n) {
    d.col += n;
    if (d.col >= r_->cols_) past_last_column();
  }
  void past_last_column();

  // ---- the modes an earlier program may have left ------------------------------------

  // Glyphs drawn from (r, c) on overwrite what is there even in insert mode, which would push
  // the rest of the row right: the terminal is known to be out of it, cannot be told, or that
  // rest is blank anyway.
  bool overwrites(int r, int c) const;
  // Before n glyphs are drawn from (r, c): insert mode off where it would matter, and auto
  // margins on where the next row's first cell is to be drawn by wrapping onto it.
  void before_glyphs(int r, int c, int n) {
    // Nothing to do for glyphs before the last column where insert mode is known to be off
    // or cannot be turned off.
    if ((d.insert_off || caps_->rmir.empty()) && c + n < r_->cols_) return;
    set_modes_for(r, c, n);
  }
  void set_modes_for(int r, int c, int n);
  // After the last column of row r the next glyph goes to the start of the next row (the
  // terminal's right margin is the screen's).
  bool wraps_after(int r) const {
    return caps_->am && r_->terminal_cols_ == r_->cols_ && r + 1 < r_->rows_;
  }

  // ---- cells --------------------------------------------------------------------------

  // The bottom-right cell of a terminal that scrolls when it is drawn is left as it is.
  bool left_alone(int r, int c) const {
    return caps_->last_cell_scrolls && r == r_->rows_ - 1 && c == r_->cols_ - 1;
  }

  int next_change(int r, const Row& want, int c, int end);
  bool changed_from(const Grid& want, int row, int col) const;

  // The way forked from here taken: its bytes after these, the terminal as it left it.
  void take(const Painter& way) {
    d = way.d;
    cells.take(way.cells);
    blank_row_ = -1;
    out += way.out;
    cost += way.cost;
  }

  // Row r of the terminal made `want` up to column end; its blank end erased in one where
  // that is shorter (erasable).
  void row(int r, const Row& want, int end, bool erasable);

  // Draws the run of changed cells of row r from c on, up to column end; returns where it
  // stopped.
  int draw_run(int r, const Row& want, int c, int end);

  // n cells alike from (r, c), the cursor there (or wrapped, to be there once a glyph is
  // drawn): erased or repeated where that is shorter. How many it drew, or none.
  int draw_repeated(int r, int c, int n, const Shown& cell, bool wrapped);
  void erase_line(int r, int c);
  void erase_below(int row, int col);

  // ---- scrolling ------------------------------------------------------------------------

  // The terminal's rows move `shift` lines (up when positive), by its own scroll. The rows that
  // stay in view are made right where they are before it; staged: one line at a time, each row
  // arriving at the edge drawn there as it does, as a teletype prints.
  void scroll(int shift, bool staged, const Grid& want);
  void shift_cells(bool up, int n);

  // A control that scrolls: an LF the output modes send as CR LF still does.
  bool scrolls(std::string_view s) const { return r_->scrolls(s); }

  // The control that scrolls n lines, sent with the cursor on the edge row, in whichever
  // column it gets there in fewest bytes.
  void lines(int edge, bool up, int n, const std::string& control);
};
