// On a terminal without colours a bright foreground is bold, as on a monochrome PC display:
// setup's light red title and init's blinking light red error stand out there too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialward_options.h"
#include "e2e.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

struct Mono {
  const char* term;
  bool has_blink;  // as its terminfo entry says
};
const Mono MONO_TERMINALS[] = {{"vt100", true}, {"xterm-mono", false}};

// Every drawn (non-blank) cell of the row is bold, and blinks when `blink`.
std::string wrong_cells(const PtyProcess& p, int r, bool blink) {
  std::string wrong;
  for (int c = 0; c < 80; ++c) {
    const PtyProcess::Cell cell = p.cell(r, c);
    if (cell.text == " " || cell.text.empty()) continue;
    if (!cell.bold || cell.blink != blink) {
      wrong += " col " + std::to_string(c) + (cell.bold ? " bold" : " plain") +
               (cell.blink ? " blink" : "");
    }
  }
  return wrong;
}

TEST(MonoTerminal, SetupTitleIsBold) {
  for (const Mono& m : MONO_TERMINALS) {
    SCOPED_TRACE(m.term);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for("NUL"));
    PtyProcess::Options options = dialward(dir, {"setup"});
    options.extra_env = {std::string("TERM=") + m.term};
    PtyProcess p(options);
    ASSERT_TRUE(p.wait_for_text("W A R D E N")) << screen_dump(p);
    ASSERT_TRUE(settle_on_text(p, "Please Press Enter")) << screen_dump(p);
    for (int r : {5, 7, 9}) {
      EXPECT_EQ(wrong_cells(p, r, false), "") << "title row " << r << "\n" << screen_dump(p);
    }
    p.send("\r");
    ASSERT_TRUE(p.wait_for_text(" Your response : ")) << screen_dump(p);
    p.send("8\r");
    ASSERT_TRUE(p.wait_for_text("Did you remember")) << screen_dump(p);
    p.send("y\r");
    EXPECT_TRUE(p.wait_exit().exited);
  }
}

TEST(MonoTerminal, InitErrorBlinksBold) {
  for (const Mono& m : MONO_TERMINALS) {
    SCOPED_TRACE(m.term);
    TempDir dir;  // no settings file: the configuration error
    PtyProcess::Options options = dialward(dir, {"init"});
    options.extra_env = {std::string("TERM=") + m.term};
    PtyProcess p(options);
    const PtyProcess::Exit exit = p.wait_exit(30s);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(p.row(0), "Error in Configuration file.  Please run DIALWARD SETUP");
    EXPECT_EQ(wrong_cells(p, 0, m.has_blink), "") << screen_dump(p);
  }
}

}  // namespace
