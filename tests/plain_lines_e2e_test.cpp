// Plain lines on a terminal that cannot position the cursor: each line ends with one CR LF on
// the wire whatever the terminal's output modes add, a stored control byte shows as its glyph,
// and a Ctrl-C the terminal echoed itself is not shown a second time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "steps.h"
#include "temp_dir.h"

namespace {

using Stdin = PtyProcess::Options::Stdin;

PtyProcess::Options on_term(const TempDir& dir, const std::vector<std::string>& args,
                            const std::string& term, Stdin stdin_mode = Stdin::Pty) {
  PtyProcess::Options options = dialward(dir, args, stdin_mode);
  options.extra_env = {"TERM=" + term};
  return options;
}

TEST(PlainLines, OneCrLfALineOnTheWire) {
  TempDir dir;
  PtyProcess p(on_term(dir, {}, "dumb"));
  ASSERT_TRUE(settle_on_text(p, SUMMARY_PROMPT)) << screen_dump(p);
  const termios modes = p.termios_now();
  ASSERT_TRUE((modes.c_oflag & OPOST) && (modes.c_oflag & ONLCR))
      << "the terminal does not add a CR to a line feed here";
  p.send("\r");
  EXPECT_TRUE(p.wait_exit().exited);
  const std::string raw = p.raw_output();
  EXPECT_EQ(occurrences(raw, "\r\r\n"), 0u) << escaped(raw);
  EXPECT_GE(occurrences(raw, "\r\n"), SUMMARY_ROWS.size()) << escaped(raw);
}

TEST(PlainLines, AStoredBackspaceIsAGlyph) {
  TempDir dir;
  dir.write_file("dialward.dat", settings_file({"AT\bZ", "", "", "14400", "Unlocked", "NUL"}));
  PtyProcess p(on_term(dir, {"setup"}, "dumb"));
  ASSERT_TRUE(reach_menu(p));
  const std::string raw = p.raw_output();
  EXPECT_EQ(raw.find('\b'), std::string::npos) << "a BS byte reached the terminal";
  // Code page 437's glyph for 08, in UTF-8.
  EXPECT_NE(raw.find("AT\xE2\x97\x98Z"), std::string::npos) << escaped(raw);
  p.send("8\r");
  ASSERT_TRUE(p.wait_for_text("Did you remember")) << screen_dump(p);
  p.send("y\r");
  EXPECT_TRUE(p.wait_exit().exited);
}

// The test's own end of the program's terminal (the pseudo-terminal's master), found by the
// terminal the program writes to.
int master_of(pid_t pid) {
  const std::string slave =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/1").string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec).string() != "/dev/ptmx") continue;
    const int fd = std::stoi(entry.path().filename().string());
    char name[64];
    if (ptsname_r(fd, name, sizeof name) == 0 && slave == name) return fd;
  }
  return -1;
}

// Keys from a pipe, the screen on a terminal whose own echo is on: a Ctrl-C typed on the
// terminal shows there once, not the terminal's echo and then ours.
TEST(PlainLines, ACtrlCTheTerminalEchoedShowsOnce) {
  for (const char* term : {"dumb", "xterm-256color"}) {
    SCOPED_TRACE(term);
    TempDir dir;
    PtyProcess p(on_term(dir, {}, term, Stdin::Pipe));
    ASSERT_TRUE(settle_on_text(p, SUMMARY_PROMPT)) << screen_dump(p);
    const termios modes = p.termios_now();
    ASSERT_TRUE((modes.c_lflag & ECHO) && (modes.c_lflag & ECHOCTL) && (modes.c_lflag & ISIG))
        << "the terminal does not echo control keys here";
    const int master = master_of(p.pid());
    ASSERT_GE(master, 0) << "the terminal's master was not found";
    ASSERT_EQ(write(master, "\x03", 1), 1);
    const PtyProcess::Exit exit = p.wait_exit();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 255);
    size_t shown = 0;
    for (const std::string& row : p.rows()) shown += occurrences(row, "^C");
    EXPECT_EQ(shown, 1u) << screen_dump(p);
    if (std::string(term) == "dumb") {
      EXPECT_EQ(occurrences(p.raw_output(), "^C"), 1u) << escaped(p.raw_output());
    }
  }
}

}  // namespace
