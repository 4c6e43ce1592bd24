// Scrolling: the terminal's own scroll moves the rows that moved, in a region where it is
// taller than the screen.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "terminal/painter.h"

// The terminal's rows move `shift` lines (up when positive), by its own scroll. The rows that
// stay in view are made right where they are before it; staged: one line at a time, each row
// arriving at the edge drawn there as it does, as a teletype prints.
void Painter::scroll(int shift, bool staged, const Grid& want) {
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
    if (!(d.row == bottom && d.col == 0) && move_cost(bottom, 0) == 0) return fail();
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

bool Painter::staging_changes_nothing(const CellRenderer& r, int shift) {
  if (shift != 1 || r.terminal_rows_ > r.rows_) return false;
  // As scroll() weighs them.
  const std::string& one = r.caps_.ind;
  if (!r.scrolls(one)) return false;
  const std::string all = r.caps_.indn ? r.caps_.indn(1) : std::string();
  return !r.plain(all) || r.wire(one) <= r.wire(all) || all == one;
}

void Painter::shift_cells(bool up, int n) {
  blank_row_ = -1;
  for (int k = 0; k < n; ++k) cells.shift(up, r_->rows_);
}

// The control that scrolls n lines, sent with the cursor on the edge row, in whichever
// column it gets there in fewest bytes.
void Painter::lines(int edge, bool up, int n, const std::string& control) {
  if (!known() || move_cost(edge, 0) <= move_cost(edge, d.col)) {
    go_to(edge, 0);
  } else {
    go_to(edge, d.col);
  }
  emit(control);
  if (r_->modes_.lf_returns && control.find('\n') != std::string::npos) d.col = 0;
  shift_cells(up, n);
}
