#include "harness/render_check.h"

#include <algorithm>
#include <string>

Emulator::Cell style_of(Attr attr, const TerminalCaps& caps) {
  const auto ansi = [](int pc) { return (pc & 2) | ((pc & 1) << 2) | ((pc & 4) >> 2); };
  Emulator::Cell want{"", -1, -1, false, false};
  if (!(attr & ATTR_DEFAULT_FG) && caps.setaf) {
    const int fg = attr & 0x0F;
    const bool bright = fg & 8;
    want.fg = ansi(fg & 7) + (bright && caps.colours >= 16 ? 8 : 0);
    want.bold = bright && caps.colours < 16;
  } else if (!(attr & ATTR_DEFAULT_FG)) {
    // Without colours a bright foreground is bold.
    want.bold = (attr & 8) && !caps.bold.empty();
  }
  if (!(attr & ATTR_DEFAULT_BG) && caps.setab) want.bg = ansi((attr >> 4) & 7);
  want.blink = (attr & ATTR_BLINK) && !caps.blink.empty();
  return want;
}

std::string window_difference(const Emulator& emulator, const Screen& screen,
                              const TerminalCaps& caps, const cp437::GlyphTable& glyphs) {
  const int rows = std::min(emulator.rows(), Screen::ROWS);
  const int cols = std::min(emulator.cols(), Screen::MAX_COLS);
  const int top = std::max(0, screen.cursor_row() - (rows - 1));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (caps.last_cell_scrolls && r == rows - 1 && c == cols - 1) continue;
      const Cell model = c < screen.cols() ? screen.at(top + r, c) : Cell{};
      const Emulator::Cell got = emulator.cell(r, c);
      const Emulator::Cell want = style_of(model.attr, caps);
      const std::string where =
          "terminal row " + std::to_string(r) + " column " + std::to_string(c) + ": ";
      if (got.text != glyphs[model.ch]) {
        return where + "'" + got.text + "' instead of '" + glyphs[model.ch] + "'";
      }
      if (model.ch != ' ' &&
          (got.fg != want.fg || got.bold != want.bold || got.blink != want.blink)) {
        return where + "foreground " + std::to_string(got.fg) + (got.bold ? " bold" : "") +
               (got.blink ? " blink" : "") + " instead of " + std::to_string(want.fg) +
               (want.bold ? " bold" : "") + (want.blink ? " blink" : "");
      }
      if (got.bg != want.bg) {
        return where + "background " + std::to_string(got.bg) + " instead of " +
               std::to_string(want.bg);
      }
    }
  }
  const auto want_cursor =
      std::make_pair(screen.cursor_row() - top, std::min(screen.cursor_col(), cols - 1));
  if (emulator.cursor() != want_cursor) return "the cursor is elsewhere";
  // A terminal that cannot hide its cursor shows it.
  if (emulator.cursor_visible() != (screen.cursor_visible() || caps.civis.empty())) {
    return "the cursor's visibility";
  }
  return "";
}

TerminalCaps ansi_caps() {
  TerminalCaps caps;
  caps.clear = "\x1b[H\x1b[2J";
  caps.sgr0 = "\x1b[m";
  caps.bold = "\x1b[1m";
  caps.blink = "\x1b[5m";
  caps.el = "\x1b[K";
  caps.civis = "\x1b[?25l";
  caps.cnorm = "\x1b[?25h";
  caps.bel = "\x07";
  caps.cup = [](int row, int col) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  };
  caps.setaf = [](int colour) {
    return colour < 8 ? "\x1b[3" + std::to_string(colour) + "m"
                      : "\x1b[9" + std::to_string(colour - 8) + "m";
  };
  caps.setab = [](int colour) { return "\x1b[4" + std::to_string(colour) + "m"; };
  caps.colours = 16;
  return caps;
}
