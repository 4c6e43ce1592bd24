// Cursor moves: the shortest of the ways the terminal has to get the cursor somewhere, weighed
// by what each costs on the line and only the one taken written out.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "terminal/painter.h"

Painter::Axis Painter::vertical(int from, int to) const {
  Axis best;
  if (from == to) {
    best.cost = 0;
    return best;
  }
  const int n = std::abs(to - from);
  if (caps_->vpa) offer_control(best, CellRenderer::VPA, to);
  if (to > from) {
    if (caps_->cud) offer_control(best, CellRenderer::CUD, n);
    offer_steps(best, caps_->cud1, n);
  } else {
    if (caps_->cuu) offer_control(best, CellRenderer::CUU, n);
    offer_steps(best, caps_->cuu1, n);
  }
  return best;
}

// On terminal row `row`: rewriting the cells in between is a move to the right too.
Painter::Axis Painter::horizontal(int row, int from, int to) const {
  Axis best;
  if (from == to) {
    best.cost = 0;
    return best;
  }
  const int n = std::abs(to - from);
  if (caps_->hpa) offer_control(best, CellRenderer::HPA, to);
  if (to > from) {
    if (caps_->cuf) offer_control(best, CellRenderer::CUF, n);
    offer_steps(best, caps_->cuf1, n);
    size_t bytes = 0, again = 0;
    // Below the screen's rows (a taller terminal's bottom) nothing drawn is there to rewrite.
    bool fits = row < r_->rows_ && overwrites(row, from);
    for (int c = from; c < to && fits; ++c) {
      const std::string& glyph = r_->glyphs_[d.cells[row][c].ch];
      bytes += glyph.size();
      again += wire(glyph);
      fits = fits_pen(d.cells[row][c]) && bytes < best.cost;
    }
    if (fits && again < best.cost)
      best = {Axis::REWRITE, CellRenderer::CUP, nullptr, from, to, again};
  } else {
    if (caps_->cub) offer_control(best, CellRenderer::CUB, n);
    offer_steps(best, caps_->cub1, n);
  }
  return best;
}

// Offered: what comes first (costing start_cost), then the rows and the columns.
void Painter::relative(Move& best, Move::Start start, int n, size_t start_cost, int from_row,
                       int from_col, int row, int col) const {
  const Axis v = vertical(from_row, row);
  if (v.cost == NO_WAY) return;
  const Axis h = horizontal(row, from_col, col);
  if (h.cost == NO_WAY) return;
  const size_t total = start_cost + v.cost + h.cost;
  if (total < best.cost) best = {start, n, v, h, total};
}

// The shortest way there: absolute, home and on, relative, a carriage return and on, or
// line feeds that return and on. The first of those that cost the same is taken.
Painter::Move Painter::plan_move(int row, int col) const {
  Move best;
  best.cost = std::min(r_->control_cost(CellRenderer::CUP, row, col), NO_WAY);
  const size_t home = cost_of(caps_->home);
  if (home != NO_WAY) relative(best, Move::HOME, 0, home, 0, 0, row, col);
  if (known()) {
    relative(best, Move::NOTHING, 0, 0, d.row, d.col, row, col);
    const size_t cr = cost_of(caps_->cr);
    if (cr != NO_WAY) relative(best, Move::CR, 0, cr, d.row, 0, row, col);
    if (row > d.row && newline(caps_->cud1)) {
      const Axis h = horizontal(row, 0, col);
      const size_t total = (row - d.row) * wire(caps_->cud1) + h.cost;
      if (h.cost != NO_WAY && total < best.cost)
        best = {Move::NEWLINES, row - d.row, Axis{}, h, total};
    }
  }
  return best;
}

void Painter::write_axis(std::string& to, const Axis& a, int row) const {
  switch (a.kind) {
    case Axis::NOTHING:
      break;
    case Axis::CONTROL:
      to += r_->control(a.control, a.arg);
      break;
    case Axis::STEPS:
      for (int i = 0; i < a.n; ++i) to += *a.step;
      break;
    case Axis::REWRITE:
      for (int c = a.arg; c < a.n; ++c) to += r_->glyphs_[d.cells[row][c].ch];
      break;
  }
}

std::string Painter::written(const Move& m, int row, int col) const {
  // No way the terminal has is plain here: the address, whatever the output modes do to it.
  if (m.cost == NO_WAY || m.start == Move::CUP) return r_->control(CellRenderer::CUP, row, col);
  std::string way;
  switch (m.start) {
    case Move::HOME:
      way = caps_->home;
      break;
    case Move::CR:
      way = caps_->cr;
      break;
    case Move::NEWLINES:
      for (int i = 0; i < m.n; ++i) way += caps_->cud1;
      break;
    case Move::NOTHING:
    case Move::CUP:
      break;
  }
  write_axis(way, m.v, row);
  write_axis(way, m.h, row);
  return way;
}

void Painter::go_to(int row, int col) {
  if (d.row == row && d.col == col) return;
  // A terminal that may not move with colours on has them off first.
  if (!caps_->msgr && !(d.pen_known && d.pen == Look())) set_pen(Look());
  emit(move(row, col));
  d.row = row;
  d.col = col;
  d.wrap_row = -1;
}

void Painter::advance(int n) {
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
