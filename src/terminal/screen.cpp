/*
 * Turns written bytes and editing steps into changes of the cell grid and cursor, and mirrors them
 * into the teletype feed when one is set. write() sorts the bytes; glyphs go to put_glyph(), and a
 * wrap or an LF ends in line_feed(), which moves down or scrolls. line_feed() records nothing
 * itself, so its callers add the feed events.
 */
#include "terminal/screen.h"

namespace {
constexpr uint8_t BEL = 0x07, BS = 0x08, LF = 0x0A, CR = 0x0D;
}

void Screen::set_mode(TextMode mode) {
  mode_ = mode;
  // Must come before clear(), which fills the cells with attr_.
  attr_ = STARTUP_ATTR;
  cursor_visible_ = true;
  clear();
}

void Screen::set_color(int colour) {
  // Drops the old blink and ATTR_DEFAULT_FG along with the old foreground.
  Attr background = attr_ & (0x70 | ATTR_DEFAULT_BG);
  if (colour & 0xF0) {
    attr_ = background | (colour & 0x0F) | ATTR_BLINK;
  } else {
    attr_ = background | (colour & 0x0F);
  }
}

void Screen::clear() {
  for (auto& row : cells_) row.fill(Cell{' ', attr_});
  row_ = col_ = 0;
  // A feed that is empty or already ends a line gets no second line end.
  if (teletype_ && !teletype_->empty() && teletype_->back().kind != TeletypeEvent::LF) {
    to_teletype(TeletypeEvent::CR);
    to_teletype(TeletypeEvent::LF);
  }
}

void Screen::write(std::string_view bytes) {
  for (unsigned char b : bytes) {
    switch (b) {
      case BEL:
        ++bells_;
        break;
      case BS:
        if (col_ > 0) --col_;
        // A stored BS would take back what a teletype printed: it shows as its glyph there.
        to_teletype(TeletypeEvent::GLYPH, BS);
        break;
      case LF:
        line_feed();
        to_teletype(TeletypeEvent::LF);
        break;
      case CR:
        col_ = 0;
        to_teletype(TeletypeEvent::CR);
        break;
      default:
        put_glyph(b);
    }
  }
}

void Screen::new_line() {
  write("\r\n");
}

void Screen::erase_back() {
  if (col_ > 0) {
    --col_;
  } else if (row_ > 0) {
    --row_;
    col_ = cols() - 1;
  } else {
    return;
  }
  cells_[row_][col_] = Cell{' ', attr_};
  to_teletype(TeletypeEvent::BS);
  to_teletype(TeletypeEvent::GLYPH, ' ');
  to_teletype(TeletypeEvent::BS);
}

std::string Screen::row_text(int row) const {
  std::string text;
  for (int c = 0; c < cols(); ++c) text += static_cast<char>(cells_[row][c].ch);
  return text;
}

void Screen::put_glyph(uint8_t byte) {
  cells_[row_][col_] = Cell{byte, attr_};
  to_teletype(TeletypeEvent::GLYPH, byte);
  // Wraps at once, so the cursor never rests past the last column.
  if (++col_ == cols()) {
    col_ = 0;
    line_feed();
    to_teletype(TeletypeEvent::CR);
    to_teletype(TeletypeEvent::LF);
  }
}

void Screen::line_feed() {
  if (row_ == ROWS - 1) {
    scroll_up();
  } else {
    ++row_;
  }
}

void Screen::scroll_up() {
  // Going upwards copies each row before it is overwritten.
  for (int r = 1; r < ROWS; ++r) cells_[r - 1] = cells_[r];
  cells_[ROWS - 1].fill(Cell{' ', attr_});
}
