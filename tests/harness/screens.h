// What the end-to-end tests say about a screen: its rows trimmed, the menu laid out as the
// screen shows it, waits for a screen, rows compared, and the look (colour, bold, blink) of
// cells.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dialward_text.h"
#include "pty_process.h"

// dialward's screen, and the window the tests open unless they say otherwise.
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLS = 80;

// Without its trailing spaces, as a terminal row reads.
std::string rtrim(std::string s);

// Every row, numbered, for a failure message.
std::string screen_dump(const PtyProcess& p);

// The rows that lines written one after another leave on a screen of rows x cols: every line
// ended, so the empty row below the last holds the cursor; a line longer than the screen is
// wide takes more rows, and what does not fit scrolls away at the top.
std::vector<std::string> lines_on_screen(const std::vector<std::string>& lines,
                                         int rows = SCREEN_ROWS, int cols = SCREEN_COLS);
// The setup menu showing these values, its empty input row last.
std::vector<std::string> menu_screen(const Values& v, int rows = SCREEN_ROWS,
                                     int cols = SCREEN_COLS);

// The command summary (a bare "dialward"): its rows, its prompt, the empty row below.
std::vector<std::string> summary_screen(int rows = SCREEN_ROWS, int cols = SCREEN_COLS);

// Polls until the screen shows `expected` row for row, within a generous bound against hangs.
bool wait_for_screen(const PtyProcess& p, const std::vector<std::string>& expected,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Waits for the screen, or for a text on it, and then for the output to stop, so the frame
// that carries it has been drawn to its end.
bool settle_on(const PtyProcess& p, const std::vector<std::string>& expected,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
bool settle_on_text(const PtyProcess& p, const std::string& needle,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
::testing::AssertionResult settle_on_row(
    const PtyProcess& p, int row, const std::string& text,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Row for row, every row: one failure that lists the rows that differ (or are missing).
::testing::AssertionResult same_rows(const std::vector<std::string>& shown,
                                     const std::vector<std::string>& expected);
// The screen's rows from `first` on, as many as `expected` has. Trailing spaces of `expected`
// are not asked for, since the terminal cannot tell a written space from an untouched cell.
::testing::AssertionResult rows_from(const PtyProcess& p, int first,
                                     const std::vector<std::string>& expected);
// Rows first .. last (inclusive) blank.
::testing::AssertionResult blank_rows(const PtyProcess& p, int first, int last);

// ---- the look of cells ----------------------------------------------------------------------

// Palette index of PC colour 12 (light red) on a 16-colour terminal: ANSI bright red.
constexpr int LIGHT_RED_INDEX = 9;

// How a cell looks, on the terminal's default background.
struct Look {
  int fg;  // palette index, -1 for the terminal's default
  bool bold, blink;
};
constexpr Look PLAIN = {-1, false, false};
// PC light red as xterm-256color shows it, blinking or not.
constexpr Look light_red_look(bool blink) {
  return {LIGHT_RED_INDEX, false, blink};
}

// How a row should look; `blanks`: its blank cells too (a coloured row's blanks may be drawn
// in its colours or not).
struct RowLook {
  Look look;
  bool blanks;
};

// Every cell of a screen, kept so runs made side by side can be checked afterwards.
using Cells = std::vector<std::vector<PtyProcess::Cell>>;
Cells cells_of(const PtyProcess& p);

// Each row as `look_of(row)` says (nothing: the row is not checked): one failure listing the
// first cell of each row that is not.
::testing::AssertionResult cells_look(const Cells& cells,
                                      const std::function<std::optional<RowLook>(int)>& look_of);
// Rows first .. last (inclusive) all as `row`, of the cells kept or of the screen now.
::testing::AssertionResult cells_look(const Cells& cells, int first, int last, RowLook row);
::testing::AssertionResult cells_look(const PtyProcess& p, int first, int last, RowLook row);
