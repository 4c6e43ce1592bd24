// Modes an earlier program left the terminal in: insert mode (the cells of a frame would push
// the rest of the row right instead of overwriting it) and auto-wrap off (a glyph drawn after
// the last column would overwrite that column instead of going to the next row). dialward
// starts from a shell that sets them, and every screen is still right, an 80-character status
// row included, on each terminal type whose description has the control that undoes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "temp_dir.h"

namespace {

struct Case {
  const char* term;
  const char* left;  // what the earlier program printed, as printf's format
  const char* what;
};

const char* const INSERT = "\\033[4h";
const char* const NO_WRAP = "\\033[?7l";
const char* const BOTH = "\\033[4h\\033[?7l";

// Each terminal type with the modes its description can undo: vt100 has no insert mode (no
// rmir), screen-256color no control for auto margins (no smam).
const Case CASES[] = {
    {"xterm-256color", INSERT, "insert mode"},  {"xterm-256color", NO_WRAP, "auto-wrap off"},
    {"xterm-256color", BOTH, "both"},           {"linux", INSERT, "insert mode"},
    {"linux", NO_WRAP, "auto-wrap off"},        {"linux", BOTH, "both"},
    {"screen-256color", INSERT, "insert mode"}, {"vt100", NO_WRAP, "auto-wrap off"},
};

struct Seen {
  std::string problem;
  std::vector<std::string> title, menu, again, after_editor, page_2;
};

// setup's title, its menu with an 80-character second string, and the menu again after that
// string is edited in one character (a frame of changed cells, the rest of the row kept).
Seen run_case(const Case& c, const Values& values, const std::string& edited) {
  TempDir dir;
  dir.write_file("dialward.dat", settings_file({values.begin(), values.end()}));
  PtyProcess::Options options =
      dialward_after(dir, std::string("printf '") + c.left + "'", {"setup"});
  options.extra_env = {std::string("TERM=") + c.term};
  PtyProcess p(options);
  Seen seen;
  if (!settle_on_text(p, TITLE_PROMPT)) {
    seen.problem = "no title\n" + screen_dump(p);
    return seen;
  }
  seen.title = p.rows();
  p.send("\r");
  if (!settle_on_text(p, RESPONSE_ROW)) {
    seen.problem = "no menu\n" + screen_dump(p);
    return seen;
  }
  seen.menu = p.rows();
  // An unknown choice: the menu, which fills the screen, scrolls a line with the line end
  // after the 9, and its rows are drawn over the rows that moved there.
  p.send("9");
  if (!p.wait_for_row(SCREEN_ROWS - 1, "9")) {
    seen.problem = "no 9\n" + screen_dump(p);
    return seen;
  }
  p.send("\r");
  if (!settle_on(p, menu_screen(values))) {
    seen.problem = "no menu again\n" + screen_dump(p);
    return seen;
  }
  seen.again = p.rows();
  p.send("2\r");
  if (!settle_on_text(p, "Please Enter Second")) {
    seen.problem = "no editor\n" + screen_dump(p);
    return seen;
  }
  p.send(edited + "\r");
  if (!settle_on_text(p, RESPONSE_ROW)) {
    seen.problem = "no menu after the editor\n" + screen_dump(p);
    return seen;
  }
  seen.after_editor = p.rows();
  return seen;
}

// info's second page, drawn over the first as the cells that differ.
void run_info(const Case& c, Seen& seen) {
  TempDir dir;
  PtyProcess::Options options =
      dialward_after(dir, std::string("printf '") + c.left + "'", {"info"});
  options.extra_env = {std::string("TERM=") + c.term};
  PtyProcess p(options);
  if (!settle_on_text(p, PAGE_PROMPT)) {
    seen.problem = "no first page\n" + screen_dump(p);
    return;
  }
  p.send("\r");
  if (!settle_on_text(p, PAGE_2[0])) {
    seen.problem = "no second page\n" + screen_dump(p);
    return;
  }
  seen.page_2 = p.rows();
}

TEST(LeftModes, EveryScreenIsRightAfterInsertModeOrNoAutoWrap) {
  Values values = DEFAULTS;
  // The status row fills the screen's width, and no two cells side by side are alike, so a
  // cell inserted shows.
  values[1] = "ATDT";
  for (int i = 0; i < 76; ++i) values[1] += static_cast<char>('0' + i % 10);
  Values edited = values;
  edited[1][40] = 'x';
  const std::vector<Seen> seen = run_concurrently<Seen>(std::size(CASES), [&](size_t i) {
    Seen one = run_case(CASES[i], values, edited[1]);
    if (one.problem.empty()) run_info(CASES[i], one);
    return one;
  });
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(std::string(CASES[i].term) + ", " + CASES[i].what);
    if (!seen[i].problem.empty()) {
      ADD_FAILURE() << seen[i].problem;
      continue;
    }
    // The credit rows' wording is free: they are taken as shown, the rest is the title's.
    const auto credits = seen[i].title.begin() + SETUP_TITLE_ROW + TITLE_CREDITS_OFFSET;
    EXPECT_TRUE(same_rows(seen[i].title, title_screen({credits, credits + 3})));
    EXPECT_TRUE(same_rows(seen[i].menu, menu_screen(values)));
    EXPECT_TRUE(same_rows(seen[i].again, menu_screen(values)));
    EXPECT_TRUE(same_rows(seen[i].after_editor, menu_screen(edited)));
    std::vector<std::string> page_2 = PAGE_2;
    page_2.insert(page_2.end(), {"", PAGE_PROMPT});
    EXPECT_TRUE(same_rows(seen[i].page_2, lines_on_screen(page_2)));
  }
}

}  // namespace
