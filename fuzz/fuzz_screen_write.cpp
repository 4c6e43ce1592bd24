// Drives the screen model with operations decoded from the input and checks, after each one,
// the whole screen against a plain restatement of what the model promises.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/screen.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The checks and the expected state are left out of coverage: only the model's own branches
// should steer the fuzzer, and tracing every cell comparison would slow it tenfold.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

// The expected state, stepped alongside the real model.
struct Expected {
  TextMode mode = TextMode::TEXT_MODE_80;
  Attr attr = STARTUP_ATTR;
  std::array<std::array<Cell, Screen::MAX_COLS>, Screen::ROWS> cells{};
  int row = 0;
  int col = 0;
  bool cursor_visible = true;
  unsigned bells = 0;

  NO_COVERAGE int cols() const { return mode == TextMode::TEXT_MODE_40 ? 40 : 80; }

  NO_COVERAGE void clear() {
    for (auto& r : cells) r.fill(Cell{' ', attr});
    row = col = 0;
  }
  NO_COVERAGE void set_mode(TextMode m) {
    mode = m;
    attr = STARTUP_ATTR;
    cursor_visible = true;
    clear();
  }
  NO_COVERAGE void set_color(int colour) {
    Attr background = attr & (0x70 | ATTR_DEFAULT_BG);
    attr = background | (colour & 0x0F) | ((colour & 0xF0) ? ATTR_BLINK : 0);
  }
  NO_COVERAGE void line_feed() {
    if (row < Screen::ROWS - 1) {
      ++row;
      return;
    }
    for (int r = 1; r < Screen::ROWS; ++r) cells[r - 1] = cells[r];
    cells[Screen::ROWS - 1].fill(Cell{' ', attr});
  }
  NO_COVERAGE void glyph(uint8_t byte) {
    cells[row][col] = Cell{byte, attr};
    if (++col == cols()) {
      col = 0;
      line_feed();
    }
  }
  NO_COVERAGE void write(const std::string& bytes) {
    for (unsigned char b : bytes) {
      if (b == 0x07) {
        ++bells;
      } else if (b == 0x08) {
        if (col > 0) --col;
      } else if (b == 0x0A) {
        line_feed();
      } else if (b == 0x0D) {
        col = 0;
      } else {
        glyph(b);
      }
    }
  }
  NO_COVERAGE void erase_back() {
    if (col > 0) {
      --col;
    } else if (row > 0) {
      --row;
      col = cols() - 1;
    } else {
      return;
    }
    cells[row][col] = Cell{' ', attr};
  }
};

NO_COVERAGE void check_same(const Screen& screen, const Expected& expected) {
  check(screen.mode() == expected.mode);
  check(screen.cols() == expected.cols());
  check(screen.attr() == expected.attr);
  check(screen.cursor_row() >= 0 && screen.cursor_row() < Screen::ROWS);
  check(screen.cursor_col() >= 0 && screen.cursor_col() < screen.cols());
  check(screen.cursor_row() == expected.row && screen.cursor_col() == expected.col);
  check(screen.cursor_visible() == expected.cursor_visible);
  check(screen.bells() == expected.bells);
  for (int r = 0; r < Screen::ROWS; ++r) {
    // Cells past the right edge of a 40-column screen never receive a glyph.
    const Cell* row = &screen.at(r, 0);  // one row is one array
    for (int c = 0; c < Screen::MAX_COLS; ++c) {
      check(row[c].ch == expected.cells[r][c].ch && row[c].attr == expected.cells[r][c].attr);
      if (c >= expected.cols()) check(row[c].ch == ' ');
    }
  }
}

NO_COVERAGE void check_row_texts(const Screen& screen) {
  for (int r = 0; r < Screen::ROWS; ++r) {
    std::string text = screen.row_text(r);
    check(text.size() == static_cast<size_t>(screen.cols()));
    for (int c = 0; c < screen.cols(); ++c) check(text[c] == static_cast<char>(screen.at(r, c).ch));
  }
}

enum Op : uint8_t {
  SET_MODE,
  SET_COLOR,
  CLEAR,
  HIDE_CURSOR,
  WRITE,
  PUT_GLYPH,
  NEW_LINE,
  ERASE_BACK,
  TELETYPE,
  OP_COUNT
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Screen screen;
  Expected expected;
  std::string teletype;
  for (int step = 0; step < 256 && input.remaining_bytes() > 0; ++step) {
    const size_t teletype_before = teletype.size();
    switch (input.ConsumeIntegralInRange<uint8_t>(0, OP_COUNT - 1)) {
      case SET_MODE: {
        TextMode mode = input.ConsumeBool() ? TextMode::TEXT_MODE_40 : TextMode::TEXT_MODE_80;
        screen.set_mode(mode);
        expected.set_mode(mode);
        break;
      }
      case SET_COLOR: {
        int colour = input.ConsumeIntegralInRange<int>(-1, 0x1FF);
        screen.set_color(colour);
        expected.set_color(colour);
        break;
      }
      case CLEAR:
        screen.clear();
        expected.clear();
        break;
      case HIDE_CURSOR:
        screen.hide_cursor();
        expected.cursor_visible = false;
        break;
      case WRITE: {
        std::string bytes = input.ConsumeRandomLengthString(300);
        screen.write(bytes);
        expected.write(bytes);
        break;
      }
      case PUT_GLYPH: {
        uint8_t byte = input.ConsumeIntegral<uint8_t>();
        screen.put_glyph(byte);
        expected.glyph(byte);
        break;
      }
      case NEW_LINE:
        screen.new_line();
        expected.write("\r\n");
        break;
      case ERASE_BACK:
        screen.erase_back();
        expected.erase_back();
        break;
      case TELETYPE:
        screen.set_teletype(input.ConsumeBool() ? &teletype : nullptr);
        break;
    }
    // The teletype feed only ever grows.
    check(teletype.size() >= teletype_before);
    check_same(screen, expected);
  }
  check_row_texts(screen);
  return 0;
}
