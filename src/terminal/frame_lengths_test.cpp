// The renderer's frames no longer than they were: each kind of frame a setup session is made
// of, and a whole session with its hand-back, under copies of three of ncurses' descriptions
// (tests/terminfo/screens.src) at three sizes, held to the bytes each took when the numbers
// below were written. A change that makes a frame shorter lowers its number here; one that
// makes any frame longer fails.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

#include "harness/setup_screens.h"
#include "terminal/cp437.h"
#include "terminal/renderer.h"
#include "terminal/terminfo.h"

namespace {

struct Lengths {
  const char* term;
  int rows, cols;
  // The six kinds of frame in setup_screens::kinds()' order (unchanged, one field, a one-line
  // scroll, the menu to an editor, the title to the menu, from scratch), then the session. At
  // 9600 baud, so the delays vt100 asks for are padded.
  std::vector<size_t> bytes;
};

const Lengths MOST[] = {
    {"dw-xterm-256color", 25, 80, {0, 16, 5, 70, 525, 532, 2007}},
    {"dw-xterm-256color", 24, 80, {0, 16, 5, 70, 525, 532, 2006}},
    {"dw-xterm-256color", 43, 132, {0, 16, 14, 70, 525, 532, 2013}},
    {"dw-vt100", 25, 80, {0, 16, 5, 65, 619, 626, 2407}},
    {"dw-vt100", 24, 80, {0, 16, 5, 65, 619, 626, 2414}},
    {"dw-vt100", 43, 132, {0, 16, 14, 65, 619, 626, 2413}},
    {"dw-linux", 25, 80, {0, 16, 5, 70, 627, 634, 2455}},
    {"dw-linux", 24, 80, {0, 16, 5, 70, 627, 634, 2457}},
    {"dw-linux", 43, 132, {0, 16, 14, 70, 627, 634, 2461}},
};

std::vector<size_t> lengths_of(const TerminalCaps& caps, const cp437::GlyphTable& glyphs, int rows,
                               int cols) {
  const setup_screens::Drawn drawn = setup_screens::drawn(caps, glyphs, rows, cols);
  std::vector<size_t> lengths;
  for (const auto& kind : drawn.kinds) lengths.push_back(kind.second.size());
  lengths.push_back(drawn.session.size());
  return lengths;
}

// The tests' own descriptions in place of the installed ones while it lives.
struct OwnDescriptions {
  OwnDescriptions() { setenv("TERMINFO", DIALWARD_TEST_TERMINFO, 1); }
  ~OwnDescriptions() { unsetenv("TERMINFO"); }
};

TEST(CellRenderer, NoFrameLongerThanItWas) {
  const OwnDescriptions own;
  const std::string old_locale = setlocale(LC_CTYPE, nullptr);
  setlocale(LC_CTYPE, "C.UTF-8");
  const cp437::GlyphTable glyphs = cp437::glyphs_for_locale();
  setlocale(LC_CTYPE, old_locale.c_str());
  for (const Lengths& most : MOST) {
    SCOPED_TRACE(std::string(most.term) + " " + std::to_string(most.cols) + "x" +
                 std::to_string(most.rows));
    ASSERT_TRUE(terminfo::load(most.term, STDOUT_FILENO));
    const std::vector<size_t> lengths =
        lengths_of(terminfo::caps_for_speed(B9600), glyphs, most.rows, most.cols);
    std::string now;
    for (size_t n : lengths) now += std::to_string(n) + ", ";
    EXPECT_EQ(lengths.size(), most.bytes.size()) << "now: " << now;
    if (lengths.size() != most.bytes.size()) continue;
    for (size_t i = 0; i < lengths.size(); ++i)
      EXPECT_LE(lengths[i], most.bytes[i]) << i << " now: " << now;
  }
}

}  // namespace
