#include "terminal/renderer.h"

#include <algorithm>
#include <utility>

namespace {

// Starting from a cleared screen is worth trying once a frame is longer than this.
constexpr size_t FULL_FRAME_WORTH_TRYING = 64;

// PC colours have red in bit 2 and blue in bit 0; ANSI has them the other way round.
int ansi(int pc) {
  return (pc & 2) | ((pc & 1) << 2) | ((pc & 4) >> 2);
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

CellRenderer::CellRenderer(TerminalCaps caps, cp437::GlyphTable glyphs)
    : caps_(std::move(caps)), glyphs_(std::move(glyphs)) {}

void CellRenderer::set_window(int rows, int cols) {
  rows_ = rows > 0 ? std::min(rows, MAX_ROWS) : MAX_ROWS;
  cols_ = cols > 0 ? std::min(cols, MAX_COLS) : MAX_COLS;
  valid_ = false;
}

void CellRenderer::invalidate() {
  valid_ = false;
}

void CellRenderer::forget_cursor() {
  drawn_.visible = -1;
}

void CellRenderer::forget_cursor_position() {
  drawn_.row = drawn_.col = -1;
}

CellRenderer::Start CellRenderer::render(Frame& out, const Screen& screen, size_t behind) {
  if (!valid_) {
    drawn_ = caps_.clear.empty() ? unknown(out) : cleared(out, behind == 0);
    compose(out, screen, drawn_);
    valid_ = true;
    return Start::FROM_SCRATCH;
  }
  Drawn next = drawn_;
  compose(out, screen, next);
  Start start = Start::AFTER_LAST;
  // Starting from a cleared screen may be shorter when most of the screen changed, or when a
  // frame the terminal has not taken would otherwise go out first. A terminal that cannot
  // clear gets every cell drawn instead, which depends on nothing before it either: so what
  // waits for a held terminal is never more than one such frame.
  if (out.size() + behind > FULL_FRAME_WORTH_TRYING) {
    Frame full;
    Drawn fresh = caps_.clear.empty() ? unknown(full) : cleared(full, behind == 0);
    compose(full, screen, fresh);
    if (full.size() < out.size() + behind) {
      out.swap(full);
      next = fresh;
      start = Start::FROM_SCRATCH;
    }
  }
  drawn_ = next;
  return start;
}

void CellRenderer::hand_back(Frame& out) {
  out += caps_.sgr0;
  out += caps_.cnorm;
  valid_ = false;
  drawn_.visible = -1;
}

int CellRenderer::top_for(const Screen& screen) const {
  return std::max(0, screen.cursor_row() - (rows_ - 1));
}

Cell CellRenderer::model_cell(const Screen& screen, int top, int r, int c) const {
  return c < screen.cols() ? screen.at(top + r, c) : Cell{' ', STARTUP_ATTR};
}

// A cleared screen in the terminal's own colours, cursor home. Whether the cursor shows is
// known only when nothing of an earlier frame is still on its way.
CellRenderer::Drawn CellRenderer::cleared(Frame& out, bool cursor_known) const {
  out += caps_.sgr0;
  out += caps_.clear;
  Drawn d;
  for (auto& row : d.cells) row.fill(Cell{' ', STARTUP_ATTR});
  d.row = d.col = 0;
  d.visible = cursor_known ? drawn_.visible : -1;
  d.bells = drawn_.bells;
  return d;
}

// Nothing known: every cell is drawn.
CellRenderer::Drawn CellRenderer::unknown(Frame& out) const {
  out += caps_.sgr0;
  Drawn d;
  for (auto& row : d.cells) row.fill(Cell{0, 0xFFFF});
  d.bells = drawn_.bells;
  return d;
}

// Appends what turns the terminal from d into the screen, and updates d to match.
void CellRenderer::compose(Frame& out, const Screen& screen, Drawn& d) const {
  const int top = top_for(screen);
  for (int r = 0; r < rows_; ++r) compose_row(out, screen, top, d, r);
  if (screen.bells() != d.bells) {
    d.bells = screen.bells();
    out += caps_.bel;
  }
  const int row = screen.cursor_row() - top;
  const int col = std::min(screen.cursor_col(), cols_ - 1);
  if (row != d.row || col != d.col) move_to(out, d, row, col);
  int visible = screen.cursor_visible() ? 1 : 0;
  if (d.visible != visible) {
    d.visible = visible;
    out += visible ? caps_.cnorm : caps_.civis;
  }
}

void CellRenderer::compose_row(Frame& out, const Screen& screen, int top, Drawn& d, int r) const {
  int blank_from = blank_tail(screen, top, r);
  for (int c = 0; c < cols_; ++c) {
    Cell cell = model_cell(screen, top, r, c);
    if (cell == d.cells[r][c]) continue;
    if (r == rows_ - 1 && c == cols_ - 1 && caps_.last_cell_scrolls) {
      d.cells[r][c] = cell;  // left as it is rather than scroll the whole terminal
      continue;
    }
    if (c >= blank_from) {
      if (erase_rest(out, screen, top, d, r, c)) return;
      blank_from = cols_;  // fewer changes further on: not worth it there either
    }
    draw_cell(out, d, r, c, cell);
  }
}

// Where the row's run of blanks in one attribute with the terminal's background begins:
// from there on, one erase to the end of the line can stand for the spaces.
int CellRenderer::blank_tail(const Screen& screen, int top, int r) const {
  Cell last = model_cell(screen, top, r, cols_ - 1);
  if (last.ch != ' ' || !(last.attr & ATTR_DEFAULT_BG)) return cols_;
  int c = cols_ - 1;
  while (c > 0 && model_cell(screen, top, r, c - 1) == last) --c;
  return c;
}

// Erases from column c to the end of the row when that is cheaper than drawing the spaces.
bool CellRenderer::erase_rest(Frame& out, const Screen& screen, int top, Drawn& d, int r,
                              int c) const {
  constexpr int WORTH_ERASING = 4;
  if (caps_.el.empty()) return false;
  int changed = 0;
  for (int i = c; i < cols_; ++i) changed += d.cells[r][i] != model_cell(screen, top, r, i);
  if (changed < WORTH_ERASING) return false;
  if (r != d.row || c != d.col) move_to(out, d, r, c);
  Cell blank = model_cell(screen, top, r, c);
  if (blank.attr != d.pen) set_pen(out, d, blank.attr);
  out += caps_.el;
  for (int i = c; i < cols_; ++i) d.cells[r][i] = blank;
  return true;
}

void CellRenderer::move_to(Frame& out, Drawn& d, int r, int c) const {
  out += caps_.cup(r, c);
  d.row = r;
  d.col = c;
}

// A short run of unchanged cells in the current pen is cheaper to rewrite than to jump.
bool CellRenderer::skip_by_rewriting(Frame& out, Drawn& d, int r, int c) const {
  constexpr int MAX_REWRITE = 4;
  if (r != d.row || c <= d.col || c - d.col > MAX_REWRITE) return false;
  for (int i = d.col; i < c; ++i) {
    if (d.cells[r][i].attr != d.pen) return false;
  }
  for (int i = d.col; i < c; ++i) out += glyphs_[d.cells[r][i].ch];
  d.col = c;
  return true;
}

void CellRenderer::draw_cell(Frame& out, Drawn& d, int r, int c, const Cell& cell) const {
  if ((r != d.row || c != d.col) && !skip_by_rewriting(out, d, r, c)) move_to(out, d, r, c);
  if (cell.attr != d.pen) set_pen(out, d, cell.attr);
  out += glyphs_[cell.ch];
  d.cells[r][c] = cell;
  // After the terminal's last column its cursor position depends on its margins.
  if (++d.col == cols_) d.row = -1;
}

void CellRenderer::set_pen(Frame& out, Drawn& d, Attr attr) const {
  out += caps_.sgr0;
  if (!(attr & ATTR_DEFAULT_FG)) {
    int fg = attr & 0x0F;
    bool bright = fg & 8;
    // Without colours a bright foreground is bold, as on a monochrome PC display.
    if (bright && (caps_.colours < 16 || !caps_.setaf)) out += caps_.bold;
    if (caps_.setaf) out += caps_.setaf(ansi(fg & 7) + (bright && caps_.colours >= 16 ? 8 : 0));
  }
  if (!(attr & ATTR_DEFAULT_BG) && caps_.setab) out += caps_.setab(ansi((attr >> 4) & 7));
  if (attr & ATTR_BLINK) out += caps_.blink;
  d.pen = attr;
}
