// Cursor moves: the shortest of the ways the terminal has to get the cursor somewhere.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "terminal/painter.h"

std::optional<std::string> Painter::vertical(int from, int to) const {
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
std::optional<std::string> Painter::horizontal(int row, int from, int to) const {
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

std::optional<std::string> Painter::relative(int from_row, int from_col, int row, int col) const {
  auto v = vertical(from_row, row);
  if (!v) return std::nullopt;
  auto h = horizontal(row, from_col, col);
  if (!h) return std::nullopt;
  return *v + *h;
}

// The shortest way there: absolute, home and on, relative, a carriage return and on, or
// line feeds that return and on.
std::string Painter::move(int row, int col) const {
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
