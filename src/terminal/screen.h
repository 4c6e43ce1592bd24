// The PC colour text screen, kept as a model: 25 rows of 40 or 80 cells, each a byte and an
// attribute, with a cursor. Writing behaves as the PC console does: text wraps at the right
// edge, the screen scrolls at the bottom, CR, LF, BS and BEL act, and every other byte is a
// glyph. The terminal only ever sees this model, never the bytes written into it, except as
// the teletype feed (TeletypeEvent): the text as a teletype prints it, for a terminal that
// cannot position the cursor and for the journal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A PC text attribute (foreground bits 0-3, background bits 4-6, blink bit 7) plus two flags
// for the terminal's own default colours, which stand in for the colours the PC started with.
using Attr = uint16_t;
constexpr Attr ATTR_DEFAULT_FG = 0x100;
constexpr Attr ATTR_DEFAULT_BG = 0x200;
constexpr Attr ATTR_BLINK = 0x80;
constexpr Attr STARTUP_ATTR = 0x07 | ATTR_DEFAULT_FG | ATTR_DEFAULT_BG;

enum class TextMode { TEXT_MODE_40 = 1, TEXT_MODE_80 = 3 };

// One step of the text as a teletype prints it: a glyph, or a line control (CR back to the
// line's start, LF to the next line, BS one column back: only line editing's, since a BS byte
// written is a glyph there).
struct TeletypeEvent {
  enum Kind : uint8_t { GLYPH, CR, LF, BS };
  Kind kind = GLYPH;
  uint8_t glyph = 0;  // the glyph's byte, for GLYPH
  bool operator==(const TeletypeEvent&) const = default;
};
using TeletypeFeed = std::vector<TeletypeEvent>;

struct Cell {
  uint8_t ch = ' ';
  Attr attr = STARTUP_ATTR;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  static constexpr int ROWS = 25;
  static constexpr int MAX_COLS = 80;

  // Switches mode: blank screen in the startup attribute, cursor home and visible.
  void set_mode(TextMode mode);
  // set_text_color as the PC's CRT library does it: a colour with any of bits 4-7 set gives
  // its low nibble with blink; otherwise the colour itself without blink. Background kept.
  void set_color(int colour);
  void clear();
  void hide_cursor() { cursor_visible_ = false; }
  void write(std::string_view bytes);
  // Draws a byte as its glyph even where write() would act on it: a typed character.
  void put_glyph(uint8_t byte);
  void new_line();
  // Removes the character before the cursor, as line editing does; may step back a row.
  void erase_back();

  TextMode mode() const { return mode_; }
  int cols() const { return mode_ == TextMode::TEXT_MODE_40 ? 40 : 80; }
  Attr attr() const { return attr_; }
  const Cell& at(int row, int col) const { return cells_[row][col]; }
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  bool cursor_visible() const { return cursor_visible_; }
  // Counts BEL bytes written; the display rings the bell once per frame that saw one.
  unsigned bells() const { return bells_; }
  // Row text as bytes, trailing blanks kept; handy for tests and plain output.
  std::string row_text(int row) const;

  // When set, everything that moves the cursor as text does is also appended here, with line
  // ends as CR LF, so a terminal that cannot position the cursor can print lines.
  void set_teletype(TeletypeFeed* sink) { teletype_ = sink; }

 private:
  void line_feed();
  void scroll_up();
  void to_teletype(TeletypeEvent::Kind kind, uint8_t glyph = 0) {
    if (teletype_) teletype_->push_back({kind, glyph});
  }

  TextMode mode_ = TextMode::TEXT_MODE_80;
  Attr attr_ = STARTUP_ATTR;
  std::array<std::array<Cell, MAX_COLS>, ROWS> cells_{};
  int row_ = 0;
  int col_ = 0;
  bool cursor_visible_ = true;
  unsigned bells_ = 0;
  TeletypeFeed* teletype_ = nullptr;
};
