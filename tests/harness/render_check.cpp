/*
 * Works out what a terminal should show for a model screen and reports the first place where an
 * emulator differs. A caller feeds rendered bytes to the emulator, passing them through
 * on_the_line first if the line modes change them, then calls window_difference, which asks
 * style_of for each compared cell's expected look. ansi_caps supplies a fixed capability set, so
 * such checks need no terminfo entry. Nothing here keeps state between calls.
 */
#include "harness/render_check.h"

#include <algorithm>
#include <string>

Emulator::Cell style_of(Attr attr, const TerminalCaps& caps) {
  // Swaps bits 0 and 2, since the attribute has blue in bit 0 and ANSI has red there: 1 becomes 4,
  // 6 becomes 3.
  const auto ansi = [](int pc) { return (pc & 2) | ((pc & 1) << 2) | ((pc & 4) >> 2); };
  Emulator::Cell want{"", -1, -1, false, false};
  if (!(attr & ATTR_DEFAULT_FG) && caps.setaf) {
    const int fg = attr & 0x0F;
    const bool bright = fg & 8;
    // Foreground 14 gives 3 + 8 = 11 with 16 colours, but 3 and bold with 8.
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

// Each byte is judged as it stood in the frame, so the CR added before an LF is not itself turned
// into an LF.
std::string on_the_line(const std::string& frame, CellRenderer::LineModes modes) {
  std::string line;
  for (char ch : frame) {
    if (ch == '\n' && modes.lf_returns) {
      line += "\r\n";
    } else if (ch == '\r' && modes.cr_altered) {
      line += '\n';
    } else {
      line += ch;
    }
  }
  return line;
}

std::string window_difference(const Emulator& emulator, const Screen& screen,
                              const TerminalCaps& caps, const cp437::GlyphTable& glyphs) {
  const int rows = std::min(emulator.rows(), Screen::ROWS);
  const int cols = std::min(emulator.cols(), Screen::MAX_COLS);
  // The window follows the cursor down: with 24 rows and the cursor on row 24, top is 1 and model
  // row 0 is out of view.
  const int top = std::max(0, screen.cursor_row() - (rows - 1));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (caps.last_cell_scrolls && r == rows - 1 && c == cols - 1) continue;
      // Columns past the model's width must look like a default cell.
      const Cell model = c < screen.cols() ? screen.at(top + r, c) : Cell{};
      const Emulator::Cell got = emulator.cell(r, c);
      const Emulator::Cell want = style_of(model.attr, caps);
      const std::string where =
          "terminal row " + std::to_string(r) + " column " + std::to_string(c) + ": ";
      if (got.text != glyphs[model.ch]) {
        return where + "'" + got.text + "' instead of '" + glyphs[model.ch] + "'";
      }
      // A blank shows only its background, whatever its byte.
      if (glyphs[model.ch] != " " &&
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
  // A model cursor beyond the terminal's right edge is expected in its last column.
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
  // Colours 8 to 15 use the bright codes: 9 gives "91".
  caps.setaf = [](int colour) {
    return colour < 8 ? "\x1b[3" + std::to_string(colour) + "m"
                      : "\x1b[9" + std::to_string(colour - 8) + "m";
  };
  caps.setab = [](int colour) { return "\x1b[4" + std::to_string(colour) + "m"; };
  caps.cr = "\r";
  caps.cud1 = "\n";
  caps.cuu1 = "\x1b[A";
  caps.cub1 = "\b";
  caps.cuf1 = "\x1b[C";
  caps.home = "\x1b[H";
  caps.ind = "\n";
  caps.ri = "\x1bM";
  caps.ed = "\x1b[J";
  // The base turns zero-based positions into ANSI's one-based ones; plain counts pass 0. The
  // captured pointer stays valid because the callers pass string literals.
  const auto counted = [](const char* final_byte, int base) {
    return [final_byte, base](int n) { return "\x1b[" + std::to_string(n + base) + final_byte; };
  };
  caps.cud = counted("B", 0);
  caps.cuu = counted("A", 0);
  caps.cub = counted("D", 0);
  caps.cuf = counted("C", 0);
  caps.vpa = counted("d", 1);
  caps.hpa = counted("G", 1);
  caps.ech = counted("X", 0);
  caps.indn = counted("S", 0);
  caps.rin = counted("T", 0);
  // The character is printed once, then repeated n - 1 times.
  caps.rep = [](int ch, int n) {
    return std::string(1, static_cast<char>(ch)) + "\x1b[" + std::to_string(n - 1) + "b";
  };
  caps.csr = [](int top, int bottom) {
    return "\x1b[" + std::to_string(top + 1) + ";" + std::to_string(bottom + 1) + "r";
  };
  caps.colours = 16;
  caps.am = true;
  caps.msgr = true;
  return caps;
}
