// Drives the screen model with operations decoded from the input, renders each state in a
// window of a size the input picks, on a terminal that lacks the controls the input picks and
// whose output modes may turn LF into CR LF or CR into LF, feeds the frames to a terminal
// emulator, and checks that what the emulator shows is the model's window, cell for cell: the
// same round trip as the renderer's tests, over any sequence of writes.
#include <fuzzer/FuzzedDataProvider.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness/emulator.h"
#include "harness/render_check.h"
#include "terminal/renderer.h"
#include "terminal/screen.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const cp437::GlyphTable& glyphs() {
  static const cp437::GlyphTable table = [] {
    setlocale(LC_CTYPE, "C.UTF-8");
    return cp437::glyphs_for_locale();
  }();
  return table;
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
  RESIZE,
  OP_COUNT
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Screen screen;
  TeletypeFeed teletype;
  // The terminal: what its output modes do to CR and LF, and which of the shorter ways it
  // lacks, so that every way of drawing is taken somewhere.
  const uint8_t variant = input.ConsumeIntegral<uint8_t>();
  TerminalCaps caps = ansi_caps();
  const CellRenderer::LineModes modes{(variant & 1) != 0, (variant & 2) != 0};
  if (variant & 4) caps.csr = nullptr;
  if (variant & 8) {
    caps.ind = caps.ri = "";
    caps.indn = caps.rin = nullptr;
  }
  if (variant & 16) caps.rep = nullptr;
  if (variant & 32) {
    caps.el = caps.ed = "";
    caps.ech = nullptr;
  }
  if (variant & 64) {
    caps.cr = caps.cud1 = caps.cuu1 = caps.cub1 = caps.cuf1 = caps.home = "";
    caps.cud = caps.cuu = caps.cub = caps.cuf = caps.vpa = caps.hpa = nullptr;
  }
  caps.msgr = !(variant & 128);
  CellRenderer renderer(caps, glyphs());
  renderer.set_line_modes(modes);
  int rows = input.ConsumeIntegralInRange<int>(1, 30);
  int cols = input.ConsumeIntegralInRange<int>(1, 90);
  Emulator emulator(rows, cols);
  renderer.set_window(rows, cols);
  for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
    const size_t teletype_before = teletype.size();
    switch (input.ConsumeIntegralInRange<uint8_t>(0, OP_COUNT - 1)) {
      case SET_MODE:
        screen.set_mode(input.ConsumeBool() ? TextMode::TEXT_MODE_40 : TextMode::TEXT_MODE_80);
        break;
      case SET_COLOR:
        screen.set_color(input.ConsumeIntegralInRange<int>(-1, 0x1FF));
        break;
      case CLEAR:
        screen.clear();
        break;
      case HIDE_CURSOR:
        screen.hide_cursor();
        break;
      case WRITE:
        screen.write(input.ConsumeRandomLengthString(300));
        break;
      case PUT_GLYPH:
        screen.put_glyph(input.ConsumeIntegral<uint8_t>());
        break;
      case NEW_LINE:
        screen.new_line();
        break;
      case ERASE_BACK:
        screen.erase_back();
        break;
      case TELETYPE:
        screen.set_teletype(input.ConsumeBool() ? &teletype : nullptr);
        break;
      case RESIZE:
        rows = input.ConsumeIntegralInRange<int>(1, 30);
        cols = input.ConsumeIntegralInRange<int>(1, 90);
        emulator.resize(rows, cols);
        renderer.set_window(rows, cols);
        break;
    }
    // The teletype feed only ever grows.
    check(teletype.size() >= teletype_before);
    check(screen.cursor_row() >= 0 && screen.cursor_row() < Screen::ROWS);
    check(screen.cursor_col() >= 0 && screen.cursor_col() < screen.cols());
    Frame frame;
    renderer.render(frame, screen, 0);
    emulator.feed(on_the_line(frame.bytes(), modes));
    check(window_difference(emulator, screen, caps, glyphs()).empty());
  }
  return 0;
}
