/*
 * Builds the rows a test expects, waits until the program's terminal shows them, and reports where
 * rows or cell colours differ. Expected rows pass through one layout step that wraps, trims,
 * scrolls and pads them to the full screen height, so they can be compared whole with what the
 * terminal process returns. The settle functions wait for content first and for quiet output
 * second; in the other order, a pause before the awaited frame could pass for its end. Row and
 * colour checks gather their mismatches into one failure message.
 */
#include "screens.h"

#include <algorithm>
#include <cstdio>
#include <thread>

// For an empty or all-blank string the search returns npos, and npos + 1 wraps to 0, so everything
// is erased.
std::string rtrim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string screen_dump(const PtyProcess& p) {
  std::string dump = "screen:\n";
  const std::vector<std::string> rows = p.rows();
  for (size_t r = 0; r < rows.size(); ++r) {
    // Large enough for the 20 digits of a 64-bit size_t, the bar and the terminator.
    char number[24];
    std::snprintf(number, sizeof number, "%2zu|", r);
    dump += number + rows[r] + "\n";
  }
  return dump;
}

// Lays the lines out from the top without a height limit, then keeps the bottom part. cols must be
// positive, or the wrapping loop would not advance.
std::vector<std::string> lines_on_screen(const std::vector<std::string>& lines, int rows,
                                         int cols) {
  const size_t width = static_cast<size_t>(cols);
  std::vector<std::string> shown;
  for (const std::string& line : lines) {
    size_t at = 0;
    // The body runs before the test so that an empty line still takes a row. At 80 columns a line
    // of 80 characters takes one row and one of 81 takes two.
    do {
      shown.push_back(rtrim(line.substr(at, width)));
      at += width;
    } while (at < line.size());
  }
  shown.push_back("");
  const size_t height = static_cast<size_t>(rows);
  // With 30 single-row lines on 25 rows, shown holds 31 entries and the first 6 go.
  if (shown.size() > height) shown.erase(shown.begin(), shown.end() - rows);
  // A short screen is filled with empty rows, because wait_for_screen compares the number of rows
  // as well.
  shown.resize(height);
  return shown;
}

std::vector<std::string> menu_screen(const Values& v, int rows, int cols) {
  return lines_on_screen(menu_lines(v), rows, cols);
}

std::vector<std::string> summary_screen(int rows, int cols) {
  // A copy, since the prompt is appended to it.
  std::vector<std::string> lines = SUMMARY_ROWS;
  lines.push_back(SUMMARY_PROMPT);
  return lines_on_screen(lines, rows, cols);
}

bool wait_for_screen(const PtyProcess& p, const std::vector<std::string>& expected,
                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The screen is compared before the deadline is looked at, so even a zero timeout gets one
  // comparison.
  while (p.rows() != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool settle_on(const PtyProcess& p, const std::vector<std::string>& expected,
               std::chrono::milliseconds timeout) {
  // The wait for quiet is skipped when the screen never came; false can mean either wait failed.
  return wait_for_screen(p, expected, timeout) && p.wait_for_output_quiet();
}

bool settle_on_text(const PtyProcess& p, const std::string& needle,
                    std::chrono::milliseconds timeout) {
  return p.wait_for_text(needle, timeout) && p.wait_for_output_quiet();
}

::testing::AssertionResult settle_on_row(const PtyProcess& p, int row, const std::string& text,
                                         std::chrono::milliseconds timeout) {
  if (!p.wait_for_row(row, text, timeout)) {
    return ::testing::AssertionFailure()
           << "row " << row << " never read \"" << text << "\"; it reads \"" << p.row(row) << "\"";
  }
  // The result is dropped, unlike in settle_on: once the row has matched, output that goes on does
  // not fail the check.
  p.wait_for_output_quiet();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_rows(const std::vector<std::string>& shown,
                                     const std::vector<std::string>& expected) {
  std::string diff;
  // Runs to the longer of the two, so missing and surplus rows are reported as well.
  for (size_t r = 0; r < std::max(shown.size(), expected.size()); ++r) {
    const std::string s = r < shown.size() ? shown[r] : "(none)";
    const std::string e = r < expected.size() ? expected[r] : "(none)";
    if (s != e) diff += "\n  row " + std::to_string(r) + ": \"" + s + "\", expected \"" + e + "\"";
  }
  if (diff.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "rows that differ:" << diff;
}

::testing::AssertionResult rows_from(const PtyProcess& p, int first,
                                     const std::vector<std::string>& expected) {
  std::vector<std::string> shown, trimmed;
  for (size_t i = 0; i < expected.size(); ++i) {
    shown.push_back(p.row(first + static_cast<int>(i)));
    // Only the expected side is trimmed here.
    trimmed.push_back(rtrim(expected[i]));
  }
  ::testing::AssertionResult same = same_rows(shown, trimmed);
  // same_rows numbers from 0, so the message needs the offset to be matched with the screen.
  if (!same && first != 0) same << "\n  (rows counted from screen row " << first << ")";
  return same;
}

::testing::AssertionResult blank_rows(const PtyProcess& p, int first, int last) {
  // Both ends count: rows 3 to 5 make three empty strings. last must not be below first - 1, or
  // the negative count would turn into a huge size.
  return rows_from(p, first, std::vector<std::string>(static_cast<size_t>(last - first + 1), ""));
}

Cells cells_of(const PtyProcess& p) {
  return p.cells();
}

namespace {

// The first cell of the row (its blanks too, when asked) not in the look, described.
std::optional<std::string> wrong_look(const std::vector<PtyProcess::Cell>& row, int r,
                                      RowLook want) {
  const Look& look = want.look;
  for (size_t c = 0; c < row.size(); ++c) {
    const PtyProcess::Cell& cell = row[c];
    // Blank cells may be left in other colours unless the caller asks for them.
    if (!want.blanks && (cell.text == " " || cell.text.empty())) continue;
    // The background must be the terminal's default whatever the look, as Look has no field for
    // it.
    if (cell.fg != look.fg || cell.bg != -1 || cell.bold != look.bold || cell.blink != look.blink) {
      return "row " + std::to_string(r) + " column " + std::to_string(c) + ": fg " +
             std::to_string(cell.fg) + " bg " + std::to_string(cell.bg) +
             (cell.bold ? " bold" : "") + (cell.blink ? " blink" : "") + ", expected fg " +
             std::to_string(look.fg) + (look.bold ? " bold" : "") + (look.blink ? " blink" : "");
    }
  }
  return std::nullopt;
}

}  // namespace

::testing::AssertionResult cells_look(const Cells& cells,
                                      const std::function<std::optional<RowLook>(int)>& look_of) {
  std::string wrong;
  for (int r = 0; r < static_cast<int>(cells.size()); ++r) {
    const std::optional<RowLook> row = look_of(r);
    // No look means the row is left unchecked.
    if (!row) continue;
    if (auto w = wrong_look(cells[r], r, *row)) wrong += "\n  " + *w;
  }
  if (wrong.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "rows not in their colours:" << wrong;
}

::testing::AssertionResult cells_look(const Cells& cells, int first, int last, RowLook row) {
  // Capturing by reference works because the function is called only before this return completes.
  return cells_look(cells, [&](int r) -> std::optional<RowLook> {
    if (r < first || r > last) return std::nullopt;
    return row;
  });
}

::testing::AssertionResult cells_look(const PtyProcess& p, int first, int last, RowLook row) {
  return cells_look(cells_of(p), first, last, row);
}
