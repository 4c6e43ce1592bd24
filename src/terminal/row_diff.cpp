// The rows compared and drawn: only the cells that changed, a row's blank end erased or
// drawn, whichever is shorter, and the modes a glyph relies on set first.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "terminal/painter.h"

// touched: the rows whose cells may differ from what was drawn; none given, every row.
void Painter::paint(const Grid& want, Plan plan, const Finish& finish, const bool* touched) {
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
void Painter::blank_end(const CellRenderer& r, const Grid& want, int& end_row, int& end_col) {
  const Shown blank;
  end_row = r.rows_;
  end_col = 0;
  for (int row = r.rows_ - 1; row >= 0; --row) {
    end_row = row;
    end_col = 0;
    // Most rows of the end are blank throughout, and are passed over in one comparison.
    if (CellRenderer::same_cells(want[row].data(), PaintedRows::BLANK.data(), r.cols_)) continue;
    int c = r.cols_;
    while (c > 0 && want[row][c - 1] == blank) --c;
    end_col = c;
    if (c > 0) break;
  }
  if (end_col == r.cols_) {
    ++end_row;
    end_col = 0;
  }
}

// Glyphs drawn from (r, c) on overwrite what is there even in insert mode, which would push
// the rest of the row right: the terminal is known to be out of it, cannot be told, or that
// rest is blank anyway.
bool Painter::overwrites(int r, int c) const {
  if (d.insert_off || caps_->rmir.empty()) return true;
  if (r == blank_row_ && c >= blank_from_) return true;
  for (int i = c; i < r_->cols_; ++i) {
    if (cells[r][i] != Shown()) return false;
  }
  return true;
}

// Before n glyphs are drawn from (r, c): insert mode off where it would matter, and auto
// margins on where the next row's first cell is to be drawn by wrapping onto it.
void Painter::set_modes_for(int r, int c, int n) {
  // A glyph in the last column in insert mode may not wrap as it otherwise does.
  if (!overwrites(r, c) || (c + n == r_->cols_ && !d.insert_off && !caps_->rmir.empty())) {
    emit(caps_->rmir);
    d.insert_off = true;
  }
  if (!d.insert_off) {
    blank_row_ = r;
    blank_from_ = c + n;
  }
  if (c + n == r_->cols_ && !d.margins_on && !caps_->smam.empty() && in_order_ && wraps_after(r) &&
      (*in_order_)[r + 1][0] != cells[r + 1][0] &&
      wire(caps_->smam) < wire(r_->control(CellRenderer::CUP, r + 1, 0))) {
    emit(caps_->smam);
    d.margins_on = true;
  }
}

int Painter::next_change(int r, const Row& want, int c, int end) {
  for (; c < end; ++c) {
    if (cells[r][c] == want[c]) continue;
    if (!left_alone(r, c)) break;
    cells.change(r)[c] = want[c];
    blank_row_ = -1;
  }
  return c;
}

bool Painter::changed_from(const Grid& want, int row, int col) const {
  for (int r = row; r < r_->rows_; ++r) {
    for (int c = r == row ? col : 0; c < r_->cols_; ++c) {
      if (cells[r][c] != want[r][c] && !left_alone(r, c)) return true;
    }
  }
  return false;
}

// Row r of the terminal made `want` up to column end; its blank end erased in one where
// that is shorter (erasable).
void Painter::row(int r, const Row& want, int end, bool erasable) {
  // Most rows a way looks at are right already.
  if (CellRenderer::same_cells(cells[r].data(), want.data(), end)) return;
  int tail = end;
  if (erasable && plain(caps_->el)) {
    tail = r_->cols_;
    while (tail > 0 && want[tail - 1] == Shown()) --tail;
  }
  for (int c = next_change(r, want, 0, end); c < end; c = next_change(r, want, c, end)) {
    if (c >= tail) {
      // The rest of the row is blanks: drawn, or erased in one, whichever is shorter (drawn
      // where they cost the same).
      Painter drawn(*this, Fork{});
      for (int col = c; col < end; col = drawn.next_change(r, want, col, end)) {
        col = drawn.draw_run(r, want, col, end);
      }
      Painter erased(*this, Fork{});
      erased.erase_line(r, c);
      take(drawn.cost <= erased.cost ? drawn : erased);
      return;
    }
    c = draw_run(r, want, c, tail);
  }
}

// Draws the run of changed cells of row r from c on, up to column end; returns where it
// stopped.
int Painter::draw_run(int r, const Row& want, int c, int end) {
  int stop = end;
  if (left_alone(r, end - 1)) --stop;
  while (c < stop && cells[r][c] != want[c]) {
    // After the last column of the row above, the next glyph goes to the start of this one.
    const bool wrapped = c == 0 && d.row < 0 && d.wrap_row == r;
    if (!wrapped) go_to(r, c);
    const Shown& cell = want[c];
    int n = 1;
    while (c + n < stop && want[c + n] == cell && cells[r][c + n] != cell) ++n;
    if (n > 1) {
      if (const int drawn = draw_repeated(r, c, n, cell, wrapped)) {
        c += drawn;
        continue;
      }
    }
    pen_for(cell);
    before_glyphs(r, c, 1);
    emit(r_->glyphs_[cell.ch]);
    cells.change(r)[c] = cell;
    if (wrapped) d.row = r, d.col = 0, d.wrap_row = -1;
    advance(1);
    ++c;
  }
  return c;
}

// n cells alike from (r, c), the cursor there (or wrapped, to be there once a glyph is
// drawn): erased or repeated where that is shorter. How many it drew, or none.
int Painter::draw_repeated(int r, int c, int n, const Shown& cell, bool wrapped) {
  const std::string& glyph = r_->glyphs_[cell.ch];
  if (cell == Shown() && caps_->ech && !wrapped) {
    // Erasing leaves the cursor where it is, so it is moved past the blanks after.
    const std::string erase = r_->control(CellRenderer::ECH, n);
    const Axis past = horizontal(r, c, c + n);
    if (plain(erase) && past.cost != NO_WAY && wire(erase) + past.cost < n * glyph.size()) {
      pen_for_blank(-1);
      emit(erase);
      std::fill_n(cells.change(r).begin() + c, n, cell);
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
      std::fill_n(cells.change(r).begin() + c, n, cell);
      if (wrapped) d.row = r, d.col = 0, d.wrap_row = -1;
      advance(n);
      return n;
    }
  }
  return 0;
}

void Painter::erase_line(int r, int c) {
  go_to(r, c);
  pen_for_blank(-1);
  emit(caps_->el);
  std::fill(cells.change(r).begin() + c, cells.change(r).begin() + r_->cols_, Shown());
}

void Painter::erase_below(int row, int col) {
  if (!plain(caps_->ed)) return fail();
  go_to(row, col);
  pen_for_blank(-1);
  emit(caps_->ed);
  for (int r = row; r < r_->rows_; ++r) {
    Row& cells_there = cells.change(r);
    std::fill(cells_there.begin() + (r == row ? col : 0), cells_there.begin() + r_->cols_, Shown());
  }
}

void PaintedRows::copy(int r) {
  int i = 0;
  if (free_count_ > 0) {
    i = free_[--free_count_];
  } else {
    i = used_++;
    if (i == 1) more_ = std::make_unique_for_overwrite<std::byte[]>(sizeof(Row) * (MAX_ROWS - 1));
  }
  std::memcpy(static_cast<void*>(slot(i)), at_[r], sizeof(Row));
  slot_[r] = static_cast<int8_t>(i);
  at_[r] = slot(i);
}

void PaintedRows::fill(const Row& row) {
  for (int r = 0; r < MAX_ROWS; ++r) {
    if (slot_[r] >= 0) free_[free_count_++] = slot_[r];
    slot_[r] = -1;
    at_[r] = &row;
  }
}

void PaintedRows::take(const PaintedRows& from) {
  for (int r = 0; r < MAX_ROWS; ++r) {
    if (from.at_[r] != at_[r]) change(r) = from[r];
  }
}

void PaintedRows::shift(bool up, int rows) {
  const int out = up ? 0 : rows - 1, in = up ? rows - 1 : 0;
  if (slot_[out] >= 0) free_[free_count_++] = slot_[out];
  if (up) {
    std::rotate(at_.begin(), at_.begin() + 1, at_.begin() + rows);
    std::rotate(slot_.begin(), slot_.begin() + 1, slot_.begin() + rows);
  } else {
    std::rotate(at_.begin(), at_.begin() + rows - 1, at_.begin() + rows);
    std::rotate(slot_.begin(), slot_.begin() + rows - 1, slot_.begin() + rows);
  }
  at_[in] = &BLANK;
  slot_[in] = -1;
}

void PaintedRows::copy_to(Grid& grid) {
  // A row read from another row of grid (the rows moved) is copied before grid is written.
  const std::less<const Row*> before;
  for (int r = 0; r < MAX_ROWS; ++r) {
    if (at_[r] != &grid[r] && !before(at_[r], grid.data()) &&
        before(at_[r], grid.data() + MAX_ROWS))
      change(r);
  }
  for (int r = 0; r < MAX_ROWS; ++r) {
    if (at_[r] != &grid[r]) grid[r] = *at_[r];
  }
}
