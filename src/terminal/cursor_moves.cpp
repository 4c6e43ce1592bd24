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
      const std::string& glyph = r_->glyphs_[cells[row][c].ch];
      bytes += glyph.size();
      again += wire(glyph);
      fits = fits_pen(cells[row][c]) && bytes < best.cost;
    }
    if (fits && again < best.cost)
      best = {Axis::REWRITE, CellRenderer::CUP, nullptr, from, to, again};
  } else {
    if (caps_->cub) offer_control(best, CellRenderer::CUB, n);
    offer_steps(best, caps_->cub1, n);
  }
  return best;
}

// The shortest way there: absolute, home and on, relative, a carriage return and on, or
// line feeds that return and on; the first of those in that order where several cost the same.
// A move is weighed many times a frame, so each axis is weighed once, and a way that cannot
// beat the best so far, by what its first control and one byte an axis already cost, is not
// weighed at all.
Painter::Move Painter::plan_move(int row, int col) const {
  Move best;
  best.cost = std::min(r_->control_cost(CellRenderer::CUP, row, col), NO_WAY);
  auto worth_weighing = [&](Move::Start start, size_t at_least) {
    return at_least < best.cost || (at_least == best.cost && start < best.start);
  };
  auto offer = [&](Move::Start start, int n, size_t start_cost, const Axis& v, const Axis& h) {
    if (v.cost == NO_WAY || h.cost == NO_WAY) return;
    const size_t total = start_cost + v.cost + h.cost;
    if (worth_weighing(start, total)) best = {start, n, v, h, total};
  };
  // Every control is a byte at least, and so is every glyph written again.
  auto least = [&](int from, int to) -> size_t { return from != to && r_->shortest_glyph_ > 0; };
  std::optional<Axis> from_left;  // along the row from its first column
  auto along_from_left = [&]() -> const Axis& {
    if (!from_left) from_left = horizontal(row, 0, col);
    return *from_left;
  };
  std::optional<Axis> down_here;  // from the cursor's row
  if (known()) {
    down_here = vertical(d.row, row);
    if (down_here->cost != NO_WAY &&
        worth_weighing(Move::NOTHING, down_here->cost + least(d.col, col)))
      offer(Move::NOTHING, 0, 0, *down_here, horizontal(row, d.col, col));
  }
  const size_t home = cost_of(caps_->home);
  if (home != NO_WAY && worth_weighing(Move::HOME, home + least(0, row) + least(0, col)))
    offer(Move::HOME, 0, home, vertical(0, row), along_from_left());
  if (known()) {
    const size_t cr = cost_of(caps_->cr);
    if (cr != NO_WAY && worth_weighing(Move::CR, cr + down_here->cost + least(0, col)))
      offer(Move::CR, 0, cr, *down_here, along_from_left());
    if (row > d.row && newline(caps_->cud1)) {
      const size_t lines = (row - d.row) * wire(caps_->cud1);
      if (worth_weighing(Move::NEWLINES, lines + least(0, col)))
        offer(Move::NEWLINES, row - d.row, lines,
              Axis{Axis::NOTHING, CellRenderer::CUP, nullptr, 0, 0, 0}, along_from_left());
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
      for (int c = a.arg; c < a.n; ++c) to += r_->glyphs_[cells[row][c].ch];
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

void Painter::move_to(int row, int col) {
  // A terminal that may not move with colours on has them off first.
  if (!caps_->msgr && !(d.pen_known && d.pen == Look())) set_pen(Look());
  emit(move(row, col));
  d.row = row;
  d.col = col;
  d.wrap_row = -1;
}

// After the last column the cursor's place depends on the terminal's margins; the next
// glyph, though, goes to the start of the next row where the terminal wraps there (its right
// margin is the screen's).
void Painter::past_last_column() {
  const bool wraps = wraps_after(d.row) && (d.margins_on || caps_->smam.empty());
  d.wrap_row = wraps ? d.row + 1 : -1;
  d.row = d.col = -1;
}
