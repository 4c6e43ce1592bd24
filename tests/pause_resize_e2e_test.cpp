// A terminal resized within a pause (init's title, 2 s) gets the screen at its new size when
// the resize comes, not when the pause ends; the pause goes on to its deadline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialward_options.h"
#include "dialward_text.h"
#include "emulator.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "temp_dir.h"

namespace {

std::vector<std::string> rows_of(const Emulator& e) {
  std::vector<std::string> rows;
  for (int r = 0; r < e.rows(); ++r) rows.push_back(rtrim(e.row_raw(r)));
  return rows;
}

// The title as a run started at that size shows it.
std::vector<std::string> title_at(int rows, int cols) {
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for("NUL"));
  PtyProcess::Options options = dialward(dir, {"init"});
  options.rows = rows;
  options.cols = cols;
  PtyProcess p(options);
  if (!p.wait_for_text("W A R D E N")) return {};
  p.wait_for_output_quiet();
  return p.rows();
}

TEST(PauseResize, TheTitleIsDrawnAtTheNewSizeBeforeThePauseEnds) {
  struct Case {
    const char* name;
    int rows, cols;
  };
  const std::vector<Case> cases = {
      {"fewer rows", 20, 80},
      {"more rows and columns", 30, 100},
      {"fewer columns", 25, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> expected = title_at(c.rows, c.cols);
    ASSERT_FALSE(expected.empty()) << "no title at the new size";
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for("NUL"));
    PtyProcess p(dialward(dir, {"init"}));
    ASSERT_TRUE(p.wait_for_text("W A R D E N")) << screen_dump(p);
    p.wait_for_output_quiet();
    const size_t before_resize = p.raw_output().size();
    p.resize(c.rows, c.cols);
    ASSERT_TRUE(p.wait_for_text(INIT_PROGRESS)) << screen_dump(p);
    const PtyProcess::Exit exit = p.wait_exit();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    // What came after the resize, replayed onto a terminal of the new size whose every cell is
    // still taken (a terminal may keep, move or drop its cells on a resize): the title at the new
    // size is on it, whole, at some point before the first bytes of the progress screen, which
    // come when the pause ends.
    const std::string raw = p.raw_output();
    const size_t next_screen = raw.find("Initilizating", before_resize);
    ASSERT_NE(next_screen, std::string::npos);
    Emulator replay(c.rows, c.cols);
    for (int r = 0; r < c.rows; ++r) {
      replay.feed("\x1b[" + std::to_string(r + 1) + "H" +
                  std::string(static_cast<size_t>(c.cols), 'X'));
    }
    replay.feed("\x1b[H");
    bool drawn = false;
    for (size_t at = before_resize; at < next_screen && !drawn; ++at) {
      replay.feed(std::string_view(raw).substr(at, 1));
      drawn = rows_of(replay) == expected;
    }
    EXPECT_TRUE(drawn) << "the title at " << c.rows << "x" << c.cols
                       << " came only with the next screen; at its first bytes: "
                       << same_rows(rows_of(replay), expected).message();
  }
}

}  // namespace
