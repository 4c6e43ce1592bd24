#include "terminal/renderer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Starting from a cleared screen is worth trying once a frame is longer than this.
constexpr size_t FULL_FRAME_WORTH_TRYING = 64;
// How many of the scrolls that keep the most rows in place a frame tries.
constexpr int SHIFTS_TRIED = 2;

// PC colours have red in bit 2 and blue in bit 0; ANSI has them the other way round.
int ansi(int pc) {
  return (pc & 2) | ((pc & 1) << 2) | ((pc & 4) >> 2);
}

std::string repeated(const std::string& control, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += control;
  return out;
}

}  // namespace

void render_teletype(Frame& out, const TeletypeFeed& feed, const cp437::GlyphTable& glyphs,
                     bool lf_returns) {
  for (size_t i = 0; i < feed.size(); ++i) {
    const TeletypeEvent& event = feed[i];
    switch (event.kind) {
      case TeletypeEvent::GLYPH:
        out += glyphs[event.glyph];
        break;
      case TeletypeEvent::CR:
        if (lf_returns && i + 1 < feed.size() && feed[i + 1].kind == TeletypeEvent::LF) break;
        out += '\r';
        break;
      case TeletypeEvent::LF:
        out += '\n';
        break;
      case TeletypeEvent::BS:
        out += '\b';
        break;
    }
  }
}

// One way of turning what the terminal shows into the screen, tried out on a copy of what was
// drawn: the frame it makes, what the terminal then shows, and the bytes that costs on the
// line (an LF that the output modes send as CR LF is two).
class Painter {
 public:
  using Look = CellRenderer::Look;
  using Shown = CellRenderer::Shown;
  using Row = CellRenderer::Row;
  using Grid = CellRenderer::Grid;
  using Drawn = CellRenderer::Drawn;
  using Plan = CellRenderer::Plan;

  // Where the frame leaves the cursor, and what else it shows.
  struct Finish {
    int row, col;
    int visible;  // -1: left as it is
    unsigned bells;
  };

  // From what was drawn; or, with nothing given, from what start() is to make.
  Painter(const CellRenderer& r, const Drawn& drawn) : d(drawn), cost(0), r_(&r), caps_(&r.caps_) {}
  explicit Painter(const CellRenderer& r) : cost(0), r_(&r), caps_(&r.caps_) {}
  // The frame so far has been written into `out` directly.
  void started() { cost = wire(out.bytes()); }

  // touched: the rows whose cells may differ from what was drawn; none given, every row.
  void paint(const Grid& want, Plan plan, const Finish& finish, const bool* touched = nullptr) {
    if (plan.shift) {
      scroll(plan.shift, plan.staged, want);
      touched = nullptr;
    }
    // From here on each terminal row r is drawn as want[r], in order.
    in_order_ = &want;
    int end_row = r_->rows_, end_col = 0;
    if (plan.erase_below) blank_end(*r_, want, end_row, end_col);
    for (int r = 0; r < r_->rows_; ++r) {
      if (r == end_row) {
        row(r, want[r], end_col, false);
        if (changed_from(want, end_row, end_col)) erase_below(end_row, end_col);
        break;
      }
      if (touched && !touched[r]) continue;
      row(r, want[r], r_->cols_, true);
      // Past what another way costs, this one cannot be the one taken.
      if (cost > limit) return fail();
    }
    if (finish.bells != d.bells) {
      d.bells = finish.bells;
      emit(caps_->bel);
    }
    go_to(finish.row, finish.col);
    if (finish.visible >= 0 && d.visible != finish.visible) {
      d.visible = finish.visible;
      emit(finish.visible ? caps_->cnorm : caps_->civis);
    }
  }

  // Where the screen's blank end begins (blanks in the terminal's own background up to the
  // bottom right), as a row and column; the row is rows_ when the screen ends in something else.
  static void blank_end(const CellRenderer& r, const Grid& want, int& end_row, int& end_col) {
    const Shown blank;
    end_row = r.rows_;
    end_col = 0;
    for (int row = r.rows_ - 1; row >= 0; --row) {
      int c = r.cols_;
      while (c > 0 && want[row][c - 1] == blank) --c;
      end_row = row;
      end_col = c;
      if (c > 0) break;
    }
    if (end_col == r.cols_) {
      ++end_row;
      end_col = 0;
    }
  }

  Drawn d;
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

  size_t wire(std::string_view s) const {
    return s.size() + (r_->modes_.lf_returns ? std::count(s.begin(), s.end(), '\n') : 0);
  }
  // A control that does what terminfo says it does, whatever the output modes change.
  bool plain(std::string_view s) const {
    if (s.empty()) return false;
    if (r_->modes_.cr_altered && s.find('\r') != std::string_view::npos) return false;
    return !r_->modes_.lf_returns || s.find('\n') == std::string_view::npos;
  }
  // An LF that the output modes send as CR LF: down a row, to its start.
  bool newline(std::string_view s) const { return r_->modes_.lf_returns && s == "\n"; }

  void emit(std::string_view s) {
    out += s;
    cost += wire(s);
  }
  // This way cannot be taken here: it is never the shortest.
  void fail() { cost = SIZE_MAX / 2; }

  bool known() const { return d.row >= 0 && d.col >= 0; }

  // ---- the pen --------------------------------------------------------------------------

  // The controls that change the pen to `want`: all off and then what it has, or only what
  // it adds to the pen there is, whichever is shorter.
  std::string pen_change(const Look& want) const {
    if (d.pen_known && d.pen == want) return {};
    std::string full = caps_->sgr0;
    if (want.bold) full += caps_->bold;
    if (want.blink) full += caps_->blink;
    if (want.fg >= 0) full += r_->control(CellRenderer::SETAF, want.fg);
    if (want.bg >= 0) full += r_->control(CellRenderer::SETAB, want.bg);
    const Look& pen = d.pen;
    if (!d.pen_known || (pen.bold && !want.bold) || (pen.blink && !want.blink) ||
        (pen.fg >= 0 && want.fg < 0) || (pen.bg >= 0 && want.bg < 0)) {
      return full;
    }
    std::string added;
    if (want.bold && !pen.bold) added += caps_->bold;
    if (want.blink && !pen.blink) added += caps_->blink;
    if (want.fg != pen.fg) added += r_->control(CellRenderer::SETAF, want.fg);
    if (want.bg != pen.bg) added += r_->control(CellRenderer::SETAB, want.bg);
    return wire(added) < wire(full) ? added : full;
  }
  void set_pen(const Look& want) {
    const std::string change = pen_change(want);
    if (!change.empty()) emit(change);
    d.pen = want;
    d.pen_known = true;
  }
  // A blank shows only its background: the pen keeps the rest if that is shorter.
  void pen_for_blank(int8_t bg) {
    if (d.pen_known && d.pen.bg == bg) return;
    Look plain_look;
    plain_look.bg = bg;
    if (d.pen_known) {
      Look kept = d.pen;
      kept.bg = bg;
      if (wire(pen_change(kept)) < wire(pen_change(plain_look))) {
        set_pen(kept);
        return;
      }
    }
    set_pen(plain_look);
  }
  void pen_for(const Shown& cell) {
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

  void offer(std::optional<std::string>& best, std::optional<std::string> way) const {
    if (way && (!best || wire(*way) < wire(*best))) best = std::move(way);
  }
  void offer_control(std::optional<std::string>& best, const std::string& control) const {
    if (plain(control)) offer(best, control);
  }

  // One step n times, made only where it could be the shortest.
  void offer_steps(std::optional<std::string>& best, const std::string& step, int n) const {
    if (plain(step) && (!best || n * wire(step) < wire(*best))) offer(best, repeated(step, n));
  }

  std::optional<std::string> vertical(int from, int to) const {
    if (from == to) return std::string();
    std::optional<std::string> best;
    const int n = std::abs(to - from);
    if (caps_->vpa) offer_control(best, r_->control(CellRenderer::VPA, to));
    if (to > from) {
      if (caps_->cud) offer_control(best, r_->control(CellRenderer::CUD, n));
      offer_steps(best, caps_->cud1, n);
    } else {
      if (caps_->cuu) offer_control(best, r_->control(CellRenderer::CUU, n));
      offer_steps(best, caps_->cuu1, n);
    }
    return best;
  }

  // On terminal row `row`: rewriting the cells in between is a move to the right too.
  std::optional<std::string> horizontal(int row, int from, int to) const {
    if (from == to) return std::string();
    std::optional<std::string> best;
    const int n = std::abs(to - from);
    if (caps_->hpa) offer_control(best, r_->control(CellRenderer::HPA, to));
    if (to > from) {
      if (caps_->cuf) offer_control(best, r_->control(CellRenderer::CUF, n));
      offer_steps(best, caps_->cuf1, n);
      size_t bytes = 0;
      // Below the screen's rows (a taller terminal's bottom) nothing drawn is there to rewrite.
      bool fits = row < r_->rows_ && overwrites(row, from);
      for (int c = from; c < to && fits; ++c) {
        bytes += r_->glyphs_[d.cells[row][c].ch].size();
        fits = fits_pen(d.cells[row][c]) && (!best || bytes < wire(*best));
      }
      if (fits) {
        std::string again;
        for (int c = from; c < to; ++c) again += r_->glyphs_[d.cells[row][c].ch];
        offer(best, again);
      }
    } else {
      if (caps_->cub) offer_control(best, r_->control(CellRenderer::CUB, n));
      offer_steps(best, caps_->cub1, n);
    }
    return best;
  }

  std::optional<std::string> relative(int from_row, int from_col, int row, int col) const {
    auto v = vertical(from_row, row);
    if (!v) return std::nullopt;
    auto h = horizontal(row, from_col, col);
    if (!h) return std::nullopt;
    return *v + *h;
  }

  // The shortest way there: absolute, home and on, relative, a carriage return and on, or
  // line feeds that return and on.
  std::string move(int row, int col) const {
    std::optional<std::string> best;
    offer_control(best, r_->control(CellRenderer::CUP, row, col));
    if (plain(caps_->home)) {
      if (auto rest = relative(0, 0, row, col)) offer(best, caps_->home + *rest);
    }
    if (known()) {
      offer(best, relative(d.row, d.col, row, col));
      if (plain(caps_->cr)) {
        if (auto rest = relative(d.row, 0, row, col)) offer(best, caps_->cr + *rest);
      }
      if (row > d.row && newline(caps_->cud1)) {
        if (auto rest = horizontal(row, 0, col))
          offer(best, repeated(caps_->cud1, row - d.row) + *rest);
      }
    }
    return best ? *best : r_->control(CellRenderer::CUP, row, col);
  }

  void go_to(int row, int col) {
    if (d.row == row && d.col == col) return;
    // A terminal that may not move with colours on has them off first.
    if (!caps_->msgr && !(d.pen_known && d.pen == Look())) set_pen(Look());
    emit(move(row, col));
    d.row = row;
    d.col = col;
    d.wrap_row = -1;
  }

  void advance(int n) {
    d.col += n;
    // After the last column the cursor's place depends on the terminal's margins; the next
    // glyph, though, goes to the start of the next row where the terminal wraps there (its
    // right margin is the screen's).
    if (d.col >= r_->cols_) {
      const bool wraps = wraps_after(d.row) && (d.margins_on || caps_->smam.empty());
      d.wrap_row = wraps ? d.row + 1 : -1;
      d.row = d.col = -1;
    }
  }

  // ---- the modes an earlier program may have left ------------------------------------

  // Glyphs drawn from (r, c) on overwrite what is there even in insert mode, which would push
  // the rest of the row right: the terminal is known to be out of it, cannot be told, or that
  // rest is blank anyway.
  bool overwrites(int r, int c) const {
    if (d.insert_off || caps_->rmir.empty()) return true;
    if (r == blank_row_ && c >= blank_from_) return true;
    for (int i = c; i < r_->cols_; ++i) {
      if (d.cells[r][i] != Shown()) return false;
    }
    return true;
  }
  // Before n glyphs are drawn from (r, c): insert mode off where it would matter, and auto
  // margins on where the next row's first cell is to be drawn by wrapping onto it.
  void before_glyphs(int r, int c, int n) {
    // A glyph in the last column in insert mode may not wrap as it otherwise does.
    if (!overwrites(r, c) || (c + n == r_->cols_ && !d.insert_off && !caps_->rmir.empty())) {
      emit(caps_->rmir);
      d.insert_off = true;
    }
    if (!d.insert_off) {
      blank_row_ = r;
      blank_from_ = c + n;
    }
    if (c + n == r_->cols_ && !d.margins_on && !caps_->smam.empty() && in_order_ &&
        wraps_after(r) && (*in_order_)[r + 1][0] != d.cells[r + 1][0] &&
        wire(caps_->smam) < wire(r_->control(CellRenderer::CUP, r + 1, 0))) {
      emit(caps_->smam);
      d.margins_on = true;
    }
  }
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

  int next_change(int r, const Row& want, int c, int end) {
    for (; c < end; ++c) {
      if (d.cells[r][c] == want[c]) continue;
      if (!left_alone(r, c)) break;
      d.cells[r][c] = want[c];
      blank_row_ = -1;
    }
    return c;
  }

  bool changed_from(const Grid& want, int row, int col) const {
    for (int r = row; r < r_->rows_; ++r) {
      for (int c = r == row ? col : 0; c < r_->cols_; ++c) {
        if (d.cells[r][c] != want[r][c] && !left_alone(r, c)) return true;
      }
    }
    return false;
  }

  // What drawing on row r changes: its cells, the pen and the cursor.
  struct RowState {
    Row cells;
    Look pen;
    bool pen_known;
    int row, col, wrap_row;
    bool insert_off, margins_on;
  };
  RowState state_of(int r) const {
    return {d.cells[r], d.pen, d.pen_known, d.row, d.col, d.wrap_row, d.insert_off, d.margins_on};
  }
  void restore(int r, const RowState& s) {
    blank_row_ = -1;
    d.insert_off = s.insert_off;
    d.margins_on = s.margins_on;
    d.cells[r] = s.cells;
    d.pen = s.pen;
    d.pen_known = s.pen_known;
    d.row = s.row;
    d.col = s.col;
    d.wrap_row = s.wrap_row;
  }

  // Row r of the terminal made `want` up to column end; its blank end erased in one where
  // that is shorter (erasable).
  void row(int r, const Row& want, int end, bool erasable) {
    int tail = end;
    if (erasable && plain(caps_->el)) {
      tail = r_->cols_;
      while (tail > 0 && want[tail - 1] == Shown()) --tail;
    }
    for (int c = next_change(r, want, 0, end); c < end; c = next_change(r, want, c, end)) {
      if (c >= tail) {
        // The rest of the row is blanks: erased in one, or drawn, whichever is shorter. Each
        // is tried from here into a frame of its own, and only the row's state is kept aside.
        Frame so_far;
        so_far.swap(out);
        const size_t cost_so_far = cost;
        const RowState from_here = state_of(r);
        const int first = c;
        cost = 0;
        for (; c < end; c = next_change(r, want, c, end)) c = draw_run(r, want, c, end);
        Frame drawn;
        drawn.swap(out);
        const size_t drawn_cost = cost;
        const RowState drawn_state = state_of(r);
        restore(r, from_here);
        cost = 0;
        erase_line(r, first);
        if (drawn_cost <= cost) {
          restore(r, drawn_state);
          out.swap(drawn);
          cost = drawn_cost;
        }
        so_far += out;
        out.swap(so_far);
        cost += cost_so_far;
        return;
      }
      c = draw_run(r, want, c, tail);
    }
  }

  // Draws the run of changed cells of row r from c on, up to column end; returns where it
  // stopped.
  int draw_run(int r, const Row& want, int c, int end) {
    int stop = end;
    if (left_alone(r, end - 1)) --stop;
    while (c < stop && d.cells[r][c] != want[c]) {
      // After the last column of the row above, the next glyph goes to the start of this one.
      const bool wrapped = c == 0 && d.row < 0 && d.wrap_row == r;
      if (!wrapped) go_to(r, c);
      const Shown& cell = want[c];
      int n = 1;
      while (c + n < stop && want[c + n] == cell && d.cells[r][c + n] != cell) ++n;
      if (n > 1) {
        if (const int drawn = draw_repeated(r, c, n, cell, wrapped)) {
          c += drawn;
          continue;
        }
      }
      pen_for(cell);
      before_glyphs(r, c, 1);
      emit(r_->glyphs_[cell.ch]);
      d.cells[r][c] = cell;
      if (wrapped) d.row = r, d.col = 0, d.wrap_row = -1;
      advance(1);
      ++c;
    }
    return c;
  }

  // n cells alike from (r, c), the cursor there (or wrapped, to be there once a glyph is
  // drawn): erased or repeated where that is shorter. How many it drew, or none.
  int draw_repeated(int r, int c, int n, const Shown& cell, bool wrapped) {
    const std::string& glyph = r_->glyphs_[cell.ch];
    if (cell == Shown() && caps_->ech && !wrapped) {
      // Erasing leaves the cursor where it is, so it is moved past the blanks after.
      const std::string erase = r_->control(CellRenderer::ECH, n);
      std::optional<std::string> past = horizontal(r, c, c + n);
      if (plain(erase) && past && wire(erase) + wire(*past) < n * glyph.size()) {
        pen_for_blank(-1);
        emit(erase);
        for (int i = 0; i < n; ++i) d.cells[r][c + i] = cell;
        return n;
      }
    }
    const bool printable = glyph.size() == 1 && glyph[0] == static_cast<char>(cell.ch) &&
                           cell.ch >= 0x20 && cell.ch < 0x7f;
    // Some terminals (libvterm) take a repeat that ends on the last column as wrapping there:
    // one glyph fewer is repeated, and the last drawn on its own.
    if (r_->terminal_cols_ <= r_->cols_ && c + n == r_->cols_ - 1) --n;
    if (caps_->rep && printable && n > 1) {
      const std::string repeat = caps_->rep(cell.ch, n);
      if (plain(repeat) && wire(repeat) < n * glyph.size()) {
        pen_for(cell);
        before_glyphs(r, c, n);
        emit(repeat);
        for (int i = 0; i < n; ++i) d.cells[r][c + i] = cell;
        if (wrapped) d.row = r, d.col = 0, d.wrap_row = -1;
        advance(n);
        return n;
      }
    }
    return 0;
  }

  void erase_line(int r, int c) {
    go_to(r, c);
    pen_for_blank(-1);
    emit(caps_->el);
    for (int i = c; i < r_->cols_; ++i) d.cells[r][i] = Shown();
  }

  void erase_below(int row, int col) {
    if (!plain(caps_->ed)) return fail();
    go_to(row, col);
    pen_for_blank(-1);
    emit(caps_->ed);
    for (int r = row; r < r_->rows_; ++r) {
      for (int c = r == row ? col : 0; c < r_->cols_; ++c) d.cells[r][c] = Shown();
    }
  }

  // ---- scrolling ------------------------------------------------------------------------

  // The terminal's rows move `shift` lines (up when positive), by its own scroll. The rows that
  // stay in view are made right where they are before it; staged: one line at a time, each row
  // arriving at the edge drawn there as it does, as a teletype prints.
  void scroll(int shift, bool staged, const Grid& want) {
    const int rows = r_->rows_;
    const int n = std::abs(shift);
    const bool up = shift > 0;
    // A terminal taller than the screen scrolls only the screen's rows, in a region of them;
    // but where its rows below the screen are blank, a scroll up of the whole terminal at its
    // bottom row moves the screen's rows just as well.
    const bool region = r_->terminal_rows_ > rows;
    const bool below = region && up && !staged && d.below_blank;
    if (region && !below &&
        (staged || !plain(caps_->csr(0, rows - 1)) ||
         !plain(caps_->csr(0, r_->terminal_rows_ - 1)))) {
      return fail();
    }
    // What scrolls in is blank in the terminal's own background.
    pen_for_blank(-1);
    if ((!region || below) && caps_->csr && !d.region_whole) {
      if (!plain(caps_->csr(0, r_->terminal_rows_ - 1))) return fail();
      emit(caps_->csr(0, r_->terminal_rows_ - 1));
      d.row = d.col = -1;
      d.region_whole = true;
    }
    for (int i = 0; i < rows - n; ++i) {
      if (up) {
        row(i + n, want[i], r_->cols_, true);
      } else {
        row(i, want[i + n], r_->cols_, true);
      }
      if (cost > limit) return fail();
    }
    const int edge = up ? rows - 1 : 0;
    const std::string& one = up ? caps_->ind : caps_->ri;
    if (staged) {
      if (!scrolls(one)) return fail();
      for (int s = 1; s <= n; ++s) {
        lines(edge, up, 1, one);
        row(edge, up ? want[rows - 1 - n + s] : want[n - s], r_->cols_, true);
        if (cost > limit) return fail();
      }
      return;
    }
    const TerminalCaps::Counted& many = up ? caps_->indn : caps_->rin;
    std::string all = many ? many(n) : std::string();
    if (!plain(all) || (scrolls(one) && n * wire(one) <= wire(all))) {
      if (!scrolls(one)) return fail();
      all = repeated(one, n);
    }
    if (below) {
      const int bottom = r_->terminal_rows_ - 1;
      if (!(d.row == bottom && d.col == 0) && move(bottom, 0).empty()) return fail();
      return lines(bottom, up, n, all);
    }
    if (!region) return lines(edge, up, n, all);
    // Set, used and reset in one piece, so that a frame cut short for a held terminal never
    // leaves the region behind.
    emit(caps_->csr(0, rows - 1) + r_->control(CellRenderer::CUP, edge, 0) + all +
         caps_->csr(0, r_->terminal_rows_ - 1));
    shift_cells(up, n);
    d.row = d.col = d.wrap_row = -1;
    d.region_whole = true;
  }

  void shift_cells(bool up, int n) {
    const int rows = r_->rows_;
    blank_row_ = -1;
    for (int k = 0; k < n; ++k) {
      if (up) {
        std::move(d.cells.begin() + 1, d.cells.begin() + rows, d.cells.begin());
        d.cells[rows - 1].fill(Shown());
      } else {
        std::move_backward(d.cells.begin(), d.cells.begin() + rows - 1, d.cells.begin() + rows);
        d.cells[0].fill(Shown());
      }
    }
  }

  // A control that scrolls: an LF the output modes send as CR LF still does.
  bool scrolls(std::string_view s) const {
    return !s.empty() && !(r_->modes_.cr_altered && s.find('\r') != std::string_view::npos);
  }

  // The control that scrolls n lines, sent with the cursor on the edge row, in whichever
  // column it gets there in fewest bytes.
  void lines(int edge, bool up, int n, const std::string& control) {
    if (!known() || wire(move(edge, 0)) <= wire(move(edge, d.col))) {
      go_to(edge, 0);
    } else {
      go_to(edge, d.col);
    }
    emit(control);
    if (r_->modes_.lf_returns && control.find('\n') != std::string::npos) d.col = 0;
    shift_cells(up, n);
  }
};

std::string CellRenderer::control(Made kind, int a, int b) const {
  auto make = [&]() -> std::string {
    switch (kind) {
      case CUP:
        return caps_.cup(a, b);
      case VPA:
        return caps_.vpa(a);
      case HPA:
        return caps_.hpa(a);
      case CUD:
        return caps_.cud(a);
      case CUU:
        return caps_.cuu(a);
      case CUF:
        return caps_.cuf(a);
      case CUB:
        return caps_.cub(a);
      case ECH:
        return caps_.ech(a);
      case SETAF:
        return caps_.setaf(a);
      case SETAB:
        return caps_.setab(a);
      case MADE_KINDS:
        break;
    }
    return {};
  };
  // The values a screen asks for; a taller terminal's other rows are made each time.
  constexpr size_t LONGEST_KEPT = 64;
  size_t key = static_cast<size_t>(a), size = MAX_COLS + 1;
  if (kind == CUP) {
    key = static_cast<size_t>(a) * MAX_COLS + static_cast<size_t>(b);
    size = MAX_ROWS * MAX_COLS;
    if (b >= MAX_COLS) return make();
  } else if (kind == VPA || kind == CUD || kind == CUU) {
    size = MAX_ROWS;
  } else if (kind == SETAF || kind == SETAB) {
    size = 16;
  }
  if (a < 0 || b < 0 || key >= size) return make();
  Kept& kept = kept_[kind];
  if (kept.state.empty()) {
    kept.values.resize(size);
    kept.state.assign(size, 0);
  }
  if (kept.state[key] == 1) return kept.values[key];
  if (kept.state[key] == 2) return make();
  std::string made = make();
  if (made.size() > LONGEST_KEPT) {
    kept.state[key] = 2;
    return made;
  }
  kept.state[key] = 1;
  kept.values[key] = made;
  return made;
}

CellRenderer::CellRenderer(TerminalCaps caps, cp437::GlyphTable glyphs)
    : caps_(std::move(caps)), glyphs_(std::move(glyphs)) {
  for (size_t b = 0; b < blank_.size(); ++b) blank_[b] = glyphs_[b] == " ";
}

void CellRenderer::set_window(int rows, int cols) {
  terminal_rows_ = std::max(rows, 0);
  terminal_cols_ = std::max(cols, 0);
  rows_ = rows > 0 ? std::min(rows, MAX_ROWS) : MAX_ROWS;
  cols_ = cols > 0 ? std::min(cols, MAX_COLS) : MAX_COLS;
  valid_ = false;
  // A terminal that changes size may reset its scroll region.
  drawn_.region_whole = false;
}

void CellRenderer::invalidate() {
  valid_ = false;
  // Another program may have had the terminal meanwhile.
  drawn_.insert_off = drawn_.margins_on = false;
  drawn_.pen_known = false;
  drawn_.visible = -1;
  drawn_.row = drawn_.col = drawn_.wrap_row = -1;
  drawn_.region_whole = false;
}

void CellRenderer::forget_cursor_position() {
  drawn_.row = drawn_.col = drawn_.wrap_row = -1;
}

CellRenderer::Look CellRenderer::look_of(Attr attr) const {
  Look look;
  if (!(attr & ATTR_DEFAULT_FG)) {
    const int fg = attr & 0x0F;
    const bool bright = fg & 8;
    if (caps_.setaf)
      look.fg = static_cast<int8_t>(ansi(fg & 7) + (bright && caps_.colours >= 16 ? 8 : 0));
    // Without 16 colours a bright foreground is bold, as on a monochrome PC display.
    look.bold = bright && (caps_.colours < 16 || !caps_.setaf) && !caps_.bold.empty();
  }
  if (!(attr & ATTR_DEFAULT_BG) && caps_.setab)
    look.bg = static_cast<int8_t>(ansi((attr >> 4) & 7));
  look.blink = (attr & ATTR_BLINK) && !caps_.blink.empty();
  return look;
}

CellRenderer::Shown CellRenderer::shown(const Cell& cell) const {
  Shown s{cell.ch, look_of(cell.attr)};
  if (blank_[cell.ch]) {
    s.ch = ' ';
    s.look = Look{-1, s.look.bg, false, false};
  }
  return s;
}

void CellRenderer::window(const Screen& screen, int top, Grid& grid, const bool* touched) const {
  const int cols = std::min(cols_, screen.cols());
  for (int r = 0; r < MAX_ROWS; ++r) {
    int c = 0;
    if (r < rows_ && !touched[r]) continue;
    if (r < rows_) {
      // Cells alike in attribute follow each other: the look is worked out once a run.
      Attr attr = 0;
      Look look;
      bool known = false;
      for (; c < cols; ++c) {
        const Cell& cell = screen.at(top + r, c);
        if (!known || cell.attr != attr) {
          attr = cell.attr;
          look = look_of(attr);
          known = true;
        }
        Shown& s = grid[r][c];
        if (blank_[cell.ch]) {
          s.ch = ' ';
          s.look = Look{-1, look.bg, false, false};
        } else {
          s.ch = cell.ch;
          s.look = look;
        }
      }
    }
    std::fill(grid[r].begin() + c, grid[r].end(), Shown());
  }
}

int CellRenderer::top_for(const Screen& screen) const {
  return std::max(0, screen.cursor_row() - (rows_ - 1));
}

// A cleared screen in the terminal's own colours, cursor home. Whether the cursor shows, and
// the scroll region, are known only when nothing of an earlier frame is still on its way.
void CellRenderer::cleared(Frame& out, bool cursor_known, Drawn& d) const {
  d.region_whole = cursor_known && drawn_.region_whole;
  d.insert_off = cursor_known && drawn_.insert_off;
  d.margins_on = cursor_known && drawn_.margins_on;
  out += caps_.sgr0;
  // The terminal's own scroll needs its scroll region to be the whole screen, as another
  // program may have left it otherwise: set here, where the cursor goes home anyway.
  if (caps_.csr && terminal_rows_ > 0 && !d.region_whole) {
    const std::string whole = caps_.csr(0, terminal_rows_ - 1);
    if (!whole.empty()) {
      out += whole;
      d.region_whole = true;
    }
  }
  out += caps_.clear;
  d.below_blank = true;
  d.pen_known = true;
  d.row = d.col = 0;
  d.visible = cursor_known ? drawn_.visible : -1;
  d.bells = drawn_.bells;
}

// Nothing known: every cell is drawn.
void CellRenderer::unknown(Frame& out, bool modes_known, Drawn& d) const {
  out += caps_.sgr0;
  d.insert_off = modes_known && drawn_.insert_off;
  d.margins_on = modes_known && drawn_.margins_on;
  for (auto& row : d.cells) row.fill(Shown{0, Look{-2, -1, false, false}});
  d.pen_known = true;
  d.bells = drawn_.bells;
}

bool CellRenderer::can_scroll() const {
  if (terminal_rows_ <= 0) return false;
  return terminal_rows_ == rows_ || static_cast<bool>(caps_.csr);
}

// Rows alike have the same hash; a row is compared cell by cell only where the hashes match.
uint64_t CellRenderer::hash_of(const Row& row) const {
  uint64_t h = 1469598103934665603ULL;
  for (int c = 0; c < cols_; ++c) {
    const Shown& s = row[c];
    const uint64_t v = s.ch | static_cast<uint64_t>(static_cast<uint8_t>(s.look.fg)) << 8 |
                       static_cast<uint64_t>(static_cast<uint8_t>(s.look.bg)) << 16 |
                       static_cast<uint64_t>(s.look.bold) << 24 |
                       static_cast<uint64_t>(s.look.blink) << 25;
    h = (h ^ v) * 1099511628211ULL;
  }
  return h;
}

CellRenderer::Start CellRenderer::render(Frame& out, const Screen& screen, size_t behind,
                                         bool hand_back_follows) {
  const int top = top_for(screen);
  // The grids stay off the stack: a frame's painters are on the heap, and so is the screen.
  // Only the rows of the screen that changed since the last frame are looked at again; the
  // others are on the terminal as they are (what was drawn is always the last frame's screen).
  const bool same_layout = valid_ && !want_.empty() && last_top_ == top &&
                           last_cols_ == screen.cols() && last_rows_ == rows_;
  std::array<bool, MAX_ROWS> touched{};
  int touched_rows = 0;
  const int screen_cols = std::min(cols_, screen.cols());
  for (int r = 0; r < rows_; ++r) {
    const Cell* now = &screen.at(top + r, 0);
    Cell* before = &last_cells_[static_cast<size_t>(r) * MAX_COLS];
    touched[r] = !same_layout || !std::equal(now, now + screen_cols, before);
    if (touched[r]) {
      std::copy(now, now + screen_cols, before);
      ++touched_rows;
    }
  }
  last_top_ = top;
  last_cols_ = screen.cols();
  last_rows_ = rows_;
  if (!same_layout) want_.assign(1, Grid());
  window(screen, top, want_[0], touched.data());
  const Grid& want = want_[0];
  const Painter::Finish finish{screen.cursor_row() - top, std::min(screen.cursor_col(), cols_ - 1),
                               hand_back_follows         ? -1
                               : screen.cursor_visible() ? 1
                                                         : 0,
                               screen.bells()};
  auto from_scratch = [&](size_t limit) {
    auto p = std::make_unique<Painter>(*this);
    p->limit = limit;
    if (caps_.clear.empty()) {
      unknown(p->out, behind == 0, p->d);
    } else {
      cleared(p->out, behind == 0, p->d);
    }
    p->started();
    p->paint(want, Plan(), finish);
    return p;
  };
  if (!valid_) {
    const std::unique_ptr<Painter> p = from_scratch(SIZE_MAX);
    out += p->out;
    drawn_ = p->d;
    valid_ = true;
    for (int r = 0; r < rows_; ++r) row_hashes_[r] = hash_of(want[r]);
    return Start::FROM_SCRATCH;
  }
  // What was drawn is the last frame's screen: its rows' hashes are kept, and only the rows
  // that changed are hashed again.
  if (!same_layout) {
    for (int r = 0; r < rows_; ++r) row_hashes_[r] = hash_of(drawn_.cells[r]);
  }
  const std::array<uint64_t, MAX_ROWS> shown_now = row_hashes_;
  for (int r = 0; r < rows_; ++r) {
    if (touched[r]) row_hashes_[r] = hash_of(want[r]);
  }
  const std::array<uint64_t, MAX_ROWS>& wanted = row_hashes_;

  // The ways tried: as the rows are, and after the terminal's own scroll by the shifts that
  // keep the most rows; each with the blank end of the screen erased in one, or not.
  std::vector<Plan> plans = {Plan()};
  if (can_scroll() && touched_rows > 0) {
    const Row blank_row{};
    const uint64_t blank_hash = hash_of(blank_row);
    int filled = 0;  // rows that are not blank
    for (int i = 0; i < rows_; ++i) filled += !(wanted[i] == blank_hash && want[i] == blank_row);
    auto kept = [&](int shift) {
      int rows = 0;
      for (int i = 0; i < rows_; ++i) {
        const int from = i + shift;
        rows += from >= 0 && from < rows_ && wanted[i] == shown_now[from] &&
                !(wanted[i] == blank_hash && want[i] == blank_row) && want[i] == drawn_.cells[from];
      }
      return rows;
    };
    const int in_place = kept(0);
    std::vector<std::pair<int, int>> shifts;  // rows kept, shift
    // Where every row that is not blank is in place already, no scroll can keep more.
    for (int shift = 1 - rows_; shift < rows_ && in_place < filled; ++shift) {
      if (shift == 0) continue;
      const int rows = kept(shift);
      if (rows > in_place) shifts.emplace_back(rows, shift);
    }
    // The most rows kept first, then the shortest scroll.
    std::sort(shifts.begin(), shifts.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : std::abs(a.second) < std::abs(b.second);
    });
    for (size_t i = 0; i < shifts.size() && i < SHIFTS_TRIED; ++i) {
      plans.push_back({shifts[i].second, true, false});
      plans.push_back({shifts[i].second, false, false});
    }
  }
  int end_row = rows_, end_col = 0;
  Painter::blank_end(*this, want, end_row, end_col);
  // Erasing the blank end in one is a way of its own only where something there changes, or
  // where the rows move.
  bool end_changes = plans.size() > 1;
  for (int r = end_row; r < rows_ && !end_changes && touched_rows > 0; ++r) {
    for (int c = r == end_row ? end_col : 0; c < cols_ && !end_changes; ++c) {
      end_changes = drawn_.cells[r][c] != want[r][c];
    }
  }
  if (!caps_.ed.empty() && end_row < rows_ && end_changes) {
    for (size_t i = 0, n = plans.size(); i < n; ++i) {
      Plan with_erase = plans[i];
      with_erase.erase_below = true;
      plans.push_back(with_erase);
    }
  }
  // The cheapest way, the first of those in the list where several cost the same. The ways
  // that scroll are tried first, as they are the cheapest where the rows moved, and those that
  // erase the blank end before those that do not: a way found
  // dearer than the best so far while it is painted is given up there.
  std::vector<size_t> order(plans.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto rank = [&](size_t i) { return (plans[i].shift ? 0 : 2) + (plans[i].erase_below ? 0 : 1); };
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return rank(a) < rank(b); });
  std::unique_ptr<Painter> best;
  size_t best_index = 0;
  for (const size_t i : order) {
    auto p = std::make_unique<Painter>(*this, drawn_);
    if (best) p->limit = best->cost - (i > best_index ? 1 : 0);
    p->paint(want, plans[i], finish, touched.data());
    if (!best || p->cost < best->cost || (p->cost == best->cost && i < best_index)) {
      best = std::move(p);
      best_index = i;
    }
  }
  Start start = Start::AFTER_LAST;
  // Starting from a cleared screen may be shorter when most of the screen changed, or when a
  // frame the terminal has not taken would otherwise go out first. A terminal that cannot
  // clear gets every cell drawn instead, which depends on nothing before it either: so what
  // waits for a held terminal is never more than one such frame.
  if (best->cost + behind > FULL_FRAME_WORTH_TRYING) {
    std::unique_ptr<Painter> full = from_scratch(best->cost + behind - 1);
    if (full->cost < best->cost + behind) {
      best = std::move(full);
      start = Start::FROM_SCRATCH;
    }
  }
  out += best->out;
  drawn_ = best->d;
  return start;
}

void CellRenderer::hand_back(Frame& out) {
  if (!drawn_.pen_known || drawn_.pen != Look()) out += caps_.sgr0;
  if (drawn_.visible != 1) out += caps_.cnorm;
  invalidate();
}
