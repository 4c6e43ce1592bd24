#include "terminal/renderer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "terminal/painter.h"

namespace {

// Starting from a cleared screen is worth trying once a frame is longer than this.
constexpr size_t FULL_FRAME_WORTH_TRYING = 64;
// How many of the scrolls that keep the most rows in place a frame tries.
constexpr int SHIFTS_TRIED = 2;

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

// The values a screen asks for.
bool CellRenderer::kept_at(Made kind, int a, int b, size_t& key, size_t& size) {
  key = static_cast<size_t>(a);
  size = MAX_COLS + 1;
  if (kind == CUP) {
    if (b >= MAX_COLS) return false;
    key = static_cast<size_t>(a) * MAX_COLS + static_cast<size_t>(b);
    size = MAX_ROWS * MAX_COLS;
  } else if (kind == VPA || kind == CUD || kind == CUU) {
    size = MAX_ROWS;
  } else if (kind == SETAF || kind == SETAB) {
    size = 16;
  }
  return a >= 0 && b >= 0 && key < size;
}

const std::string& CellRenderer::control(Made kind, int a, int b) const {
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
  constexpr size_t LONGEST_KEPT = 64;
  size_t key = 0, size = 0;
  if (!kept_at(kind, a, b, key, size)) return made_ = make();
  Kept& kept = kept_[kind];
  if (kept.state.empty()) {
    kept.values.resize(size);
    kept.state.assign(size, 0);
  }
  if (kept.state[key] == 1) return kept.values[key];
  if (kept.state[key] == 2) return made_ = make();
  made_ = make();
  if (made_.size() > LONGEST_KEPT) {
    kept.state[key] = 2;
    return made_;
  }
  kept.state[key] = 1;
  kept.values[key] = made_;
  return kept.values[key];
}

size_t CellRenderer::control_cost(Made kind, int a, int b) const {
  auto weigh = [&]() -> size_t {
    const std::string& s = control(kind, a, b);
    return plain(s) ? wire(s) : SIZE_MAX;
  };
  size_t key = 0, size = 0;
  if (!kept_at(kind, a, b, key, size)) return weigh();
  std::vector<uint32_t>& kept = costs_[kind];
  if (kept.empty()) kept.assign(size, 0);
  if (kept[key] == 0) {
    const size_t c = weigh();
    kept[key] = c >= UINT32_MAX - 1 ? UINT32_MAX : static_cast<uint32_t>(c + 1);
  }
  return kept[key] == UINT32_MAX ? SIZE_MAX : kept[key] - 1;
}

CellRenderer::CellRenderer(TerminalCaps caps, cp437::GlyphTable glyphs)
    : caps_(std::move(caps)), glyphs_(std::move(glyphs)) {
  shortest_glyph_ = glyphs_[0].size();
  for (size_t b = 0; b < blank_.size(); ++b) {
    blank_[b] = glyphs_[b] == " ";
    shortest_glyph_ = std::min(shortest_glyph_, glyphs_[b].size());
  }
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
      const Cell* cells = &screen.at(top + r, 0);
      Shown* shown = grid[r].data();
      // Cells alike in attribute follow each other: how a glyph and a blank look is worked
      // out once a run.
      while (c < cols) {
        const Attr attr = cells[c].attr;
        const Look look = look_of(attr);
        const Shown glyph{0, look}, blank{' ', Look{-1, look.bg, false, false}};
        for (; c < cols && cells[c].attr == attr; ++c) {
          const uint8_t ch = cells[c].ch;
          if (blank_[ch]) {
            shown[c] = blank;
          } else {
            shown[c] = glyph;
            shown[c].ch = ch;
          }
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
void CellRenderer::cleared(Painter& p, bool cursor_known) const {
  Frame& out = p.out;
  State& d = p.d;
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
void CellRenderer::unknown(Painter& p, bool modes_known) const {
  State& d = p.d;
  p.out += caps_.sgr0;
  p.cells.fill(PaintedRows::UNKNOWN);
  d.insert_off = modes_known && drawn_.insert_off;
  d.margins_on = modes_known && drawn_.margins_on;
  d.pen_known = true;
  d.bells = drawn_.bells;
}

bool CellRenderer::can_scroll() const {
  if (terminal_rows_ <= 0) return false;
  return terminal_rows_ == rows_ || static_cast<bool>(caps_.csr);
}

// A frame's delays together are bounded as each control's are: pad characters past the
// frame's allowance are dropped, the frame's pieces kept as they are.
void CellRenderer::bound_padding(Frame& frame) const {
  const std::string& bytes = frame.bytes();
  if (caps_.pad_most == SIZE_MAX ||
      static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\0')) <= caps_.pad_most) {
    return;
  }
  size_t left = caps_.pad_most;
  Frame bounded;
  size_t start = 0;
  for (const size_t cut : frame.cuts()) {
    std::string piece;
    for (size_t i = start; i < cut; ++i) {
      if (bytes[i] != '\0') {
        piece += bytes[i];
      } else if (left > 0) {
        piece += bytes[i];
        --left;
      }
    }
    bounded += piece;
    start = cut;
  }
  frame.swap(bounded);
}

// Rows alike have the same hash; a row is compared cell by cell only where the hashes match.
// Its cells' bytes are taken eight at a time.
uint64_t CellRenderer::hash_of(const Row& row) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(row.data());
  const size_t size = static_cast<size_t>(cols_) * sizeof(Shown);
  uint64_t h = 1469598103934665603ULL;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t v;
    std::memcpy(&v, bytes + i, 8);
    h = (h ^ v) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
  }
  uint64_t v = 0;
  std::memcpy(&v, bytes + i, size - i);
  return ((h ^ v) * 0x9E3779B97F4A7C15ULL) ^ size;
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
    // Alike as bytes is alike; bytes that differ may be only a cell's padding.
    touched[r] = !same_layout ||
                 (std::memcmp(now, before, static_cast<size_t>(screen_cols) * sizeof(Cell)) != 0 &&
                  !std::equal(now, now + screen_cols, before));
    if (touched[r]) {
      std::copy(now, now + screen_cols, before);
      ++touched_rows;
    }
  }
  last_top_ = top;
  last_cols_ = screen.cols();
  last_rows_ = rows_;
  want_.resize(1);  // where the layout changed every row is touched, so made again
  window(screen, top, want_[0], touched.data());
  const Grid& want = want_[0];
  const Finish finish{screen.cursor_row() - top, std::min(screen.cursor_col(), cols_ - 1),
                      hand_back_follows         ? -1
                      : screen.cursor_visible() ? 1
                                                : 0,
                      screen.bells()};
  if (!valid_) {
    take(out, *from_scratch(want, finish, behind, SIZE_MAX));
    valid_ = true;
    for (int r = 0; r < rows_; ++r) row_hashes_[r] = hash_of(want[r]);
    return Start::FROM_SCRATCH;
  }
  return after_last(out, want, finish, touched.data(), touched_rows, same_layout, behind);
}

std::unique_ptr<Painter> CellRenderer::from_scratch(const Grid& want, const Finish& finish,
                                                    size_t behind, size_t limit) const {
  auto p = std::make_unique<Painter>(*this);
  p->limit = limit;
  if (caps_.clear.empty()) {
    unknown(*p, behind == 0);
  } else {
    cleared(*p, behind == 0);
  }
  p->started();
  p->paint(want, Plan(), finish);
  return p;
}

// Kept apart from the first frame's drawing, which every run does and which the run's
// start-up code holds (the first frame is always from scratch).
CellRenderer::Start CellRenderer::after_last(Frame& out, const Grid& want, const Finish& finish,
                                             const bool* touched, int touched_rows,
                                             bool same_layout, size_t behind) {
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
    const uint64_t blank_hash = hash_of(PaintedRows::BLANK);
    std::array<bool, MAX_ROWS> blank{};
    int filled = 0;  // rows that are not blank
    for (int i = 0; i < rows_; ++i) {
      blank[i] = wanted[i] == blank_hash &&
                 same_cells(want[i].data(), PaintedRows::BLANK.data(), MAX_COLS);
      filled += !blank[i];
    }
    // How many rows each shift keeps: a row of the screen is kept by the shift that brings a
    // row drawn alike (and not blank) to it. Only rows whose hashes match are compared.
    auto alike = [&](int i, int from) {
      return wanted[i] == shown_now[from] &&
             same_cells(want[i].data(), drawn_.cells[from].data(), MAX_COLS);
    };
    int in_place = 0;
    for (int i = 0; i < rows_; ++i) in_place += !blank[i] && alike(i, i);
    std::array<int, 2 * MAX_ROWS> kept_by{};
    for (int i = 0; i < rows_ && in_place < filled; ++i) {
      for (int from = 0; from < rows_ && !blank[i]; ++from) {
        if (from != i) kept_by[from - i + MAX_ROWS] += alike(i, from);
      }
    }
    auto kept = [&](int shift) { return kept_by[shift + MAX_ROWS]; };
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
      if (!Painter::staging_changes_nothing(*this, shifts[i].second))
        plans.push_back({shifts[i].second, false, false});
    }
  }
  int end_row = rows_, end_col = 0;
  Painter::blank_end(*this, want, end_row, end_col);
  // Erasing the blank end in one is a way of its own only where something there changes, or
  // where the rows move.
  bool end_changes = plans.size() > 1;
  for (int r = end_row; r < rows_ && !end_changes && touched_rows > 0; ++r) {
    const int from = r == end_row ? end_col : 0;
    end_changes = !same_cells(drawn_.cells[r].data() + from, want[r].data() + from, cols_ - from);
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
    p->paint(want, plans[i], finish, touched);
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
    std::unique_ptr<Painter> full = from_scratch(want, finish, behind, best->cost + behind - 1);
    if (full->cost < best->cost + behind) {
      best = std::move(full);
      start = Start::FROM_SCRATCH;
    }
  }
  take(out, *best);
  return start;
}

void CellRenderer::take(Frame& out, Painter& way) {
  bound_padding(way.out);
  out += way.out;
  static_cast<State&>(drawn_) = way.d;
  way.cells.copy_to(drawn_.cells);
}

void CellRenderer::hand_back(Frame& out) {
  if (!drawn_.pen_known || drawn_.pen != Look()) out += caps_.sgr0;
  if (drawn_.visible != 1) out += caps_.cnorm;
  invalidate();
}
