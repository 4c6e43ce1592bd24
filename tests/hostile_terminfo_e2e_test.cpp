// Terminal descriptions that no real terminal has (compiled with tic into a TERMINFO of the
// test's own): padding of a day, padding that overflows or is negative, cursor moves that
// cannot be filled in, no pad character. setup runs to its end on every one, in cells or in
// plain lines, in bounded memory, and hands the terminal back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "e2e.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "steps.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

// The process's peak resident memory in kB (VmHWM), or -1.
long peak_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

struct Entry {
  const char* name;
  const char* what;
  const char* caps;  // over the base's
  const char* base;  // vt100 pads (no npc); xterm-256color has no pad character (npc)
  bool cells;        // false: a plain-line fallback
};

const Entry ENTRIES[] = {
    {"dwhuge", "padding of a day",
     "cup=\\E[%i%p1%d;%p2%dH$<99999999/>, clear=\\E[H\\E[2J$<99999999/>,", "vt100", true},
    {"dwover", "padding that overflows", "cup=\\E[%i%p1%d;%p2%dH$<99999999999999999999999/>,",
     "vt100", true},
    {"dwneg", "negative padding", "cup=\\E[%i%p1%d;%p2%dH$<-5/>, clear=\\E[H\\E[2J$<-99999999/>,",
     "vt100", true},
    {"dwcut", "a cup cut short", "cup=\\E[%i%p1%,", "vt100", false},
    {"dwstr", "a cup with string parameters", "cup=\\E[%p1%s;%p2%sH,", "xterm-256color", false},
    {"dwunder", "a cup whose stack underflows", "cup=\\E[%+%+%+%d;%dH, setaf=\\E[%+%+%dm,",
     "xterm-256color", false},
    {"dwsetaf", "a setaf with a string parameter", "setaf=\\E[3%p1%sm, setab=\\E[4%p1%lm,",
     "xterm-256color", true},
    {"dwnpc", "no pad character",
     "npc, cup=\\E[%i%p1%d;%p2%dH$<5/>, clear=\\E[H\\E[2J$<50/>, el=\\E[K$<20/>,", "xterm-256color",
     true},
};

// setup on the entry, to its end through the exit question.
void run_setup_on(const Entry& e, const std::string& db) {
  TempDir dir;
  const std::string settings = default_settings_for("NUL");
  dir.write_file("dialward.dat", settings);
  PtyProcess::Options options = dialward(dir, {"setup"});
  options.extra_env = {std::string("TERM=") + e.name, "TERMINFO=" + db};
  Started run = start_with_baseline(options);
  PtyProcess& p = *run.process;
  ASSERT_TRUE(reach_menu(p));
  p.send("8\r");
  ASSERT_TRUE(settle_on_text(p, "Did you remember")) << screen_dump(p);
  const long peak = peak_kb(p.pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 64 * 1024) << "kB at its peak";
  p.send("y\r");
  const PtyProcess::Exit exit = p.wait_exit();
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 1) << screen_dump(p);
  EXPECT_EQ(p.stty_settings(), run.modes_before) << "the terminal's modes are not back";
  const std::string raw = p.raw_output();
  if (e.cells) {
    // Cursor controls of any kind: the cheapest is taken, which may not be cup.
    EXPECT_TRUE(std::regex_search(raw, std::regex("\x1b\\[[0-9;]*[ABCDGHd]"))) << "not in cells";
  } else {
    EXPECT_EQ(raw.find('\x1b'), std::string::npos)
        << "not plain lines: " << escaped(raw.substr(0, 80));
  }
  if (std::string(e.name) == "dwnpc") {
    EXPECT_EQ(raw.find('\0'), std::string::npos) << "pad characters on a terminal without any";
  }
}

TEST(HostileTerminfo, SetupRunsToItsEndAndHandsBack) {
  TempDir terminfo;
  std::string source;
  for (const Entry& e : ENTRIES) {
    source += std::string(e.name) + "|" + e.what + ",\n\t" + e.caps + " use=" + e.base + ",\n";
  }
  terminfo.write_file("hostile.src", source);
  const std::string tic =
      "tic -x -o " + terminfo.path() + "/db " + terminfo.path() + "/hostile.src >/dev/null 2>&1";
  if (std::system(tic.c_str()) != 0) GTEST_SKIP() << "no tic to compile terminal descriptions";
  for (const Entry& e : ENTRIES) {
    SCOPED_TRACE(std::string(e.name) + ": " + e.what);
    run_setup_on(e, terminfo.path() + "/db");
  }
}

// AddressSanitizer reserves terabytes of address space: a sanitized dialward runs with no
// limit, and its peak memory is what is checked.
#ifdef DIALWARD_SANITIZED
const std::string ADDRESS_SPACE_LIMIT;
#else
const std::string ADDRESS_SPACE_LIMIT = "ulimit -v 131072; ";
#endif

// A long delay on cup (a second, which at 921600 baud is 92 KB of pad characters), on a cup
// with a conditional (so it is tried at every place before it is used), costs memory only
// while a move is sent, not for every place the cursor could go: under an
// address-space limit of 128 MB setup runs to its end, at the fastest line and at an ordinary
// one, and draws in cells.
TEST(HostileTerminfo, ALongDelayOnTheCursorAddressCostsNoMemoryAtAnySpeed) {
  TempDir terminfo;
  terminfo.write_file("slow.src",
                      "dwslow|a second's delay on every cursor address,\n"
                      "\tcup=\\E[%i%p1%d;%p2%dH%?%p1%{99}%>%t%;$<1000/>, use=vt100,\n");
  const std::string tic =
      "tic -x -o " + terminfo.path() + "/db " + terminfo.path() + "/slow.src >/dev/null 2>&1";
  if (std::system(tic.c_str()) != 0) GTEST_SKIP() << "no tic to compile terminal descriptions";
  for (const char* speed : {"921600", "38400"}) {
    SCOPED_TRACE(std::string(speed) + " baud");
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for("NUL"));
    PtyProcess::Options options =
        dialward_after(dir, ADDRESS_SPACE_LIMIT + "stty " + speed, {"setup"});
    options.extra_env = {"TERM=dwslow", "TERMINFO=" + terminfo.path() + "/db"};
    PtyProcess p(options);
    ASSERT_TRUE(p.wait_for_text("Please Press Enter", 30s)) << screen_dump(p);
    p.send("\r");
    ASSERT_TRUE(p.wait_for_text(" Your response : ", 30s)) << screen_dump(p);
    p.wait_for_output_quiet();
    const long peak = peak_kb(p.pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 64 * 1024) << "kB at its peak";
    p.send("8\r");
    ASSERT_TRUE(p.wait_for_text("Did you remember", 30s)) << screen_dump(p);
    p.send("y\r");
    const PtyProcess::Exit exit = p.wait_exit(60s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 1) << screen_dump(p);
    EXPECT_TRUE(std::regex_search(p.raw_output(), std::regex("\x1b\\[[0-9;]*[ABCDHd]")))
        << "not in cells";
  }
}

// Every control with a second's delay, at 921600 baud (92,160 pad characters a second): each
// control's delay is capped at a second, and so are a frame's delays together, so setup's
// title (bold and blinking words), menu, exit question and leaving carry a few seconds of
// padding in all, not one for every control.
TEST(HostileTerminfo, AFramesDelaysTogetherAreBounded) {
  TempDir terminfo;
  std::string caps;
  for (const char* cap : {"clear=\\E[H\\E[2J", "el=\\E[K", "ed=\\E[J", "cup=\\E[%i%p1%d;%p2%dH",
                          "sgr0=\\E[m", "bold=\\E[1m", "blink=\\E[5m", "cr=\\r", "ind=\\n",
                          "cud1=\\n", "cuu1=\\E[A", "cub1=\\b", "cuf1=\\E[C", "home=\\E[H"}) {
    caps += std::string("\t") + cap + "$<1000/>,\n";
  }
  terminfo.write_file("padded.src",
                      "dwpadall|a second's delay on every control,\n" + caps + "\tuse=vt100,\n");
  const std::string tic =
      "tic -x -o " + terminfo.path() + "/db " + terminfo.path() + "/padded.src >/dev/null 2>&1";
  if (std::system(tic.c_str()) != 0) GTEST_SKIP() << "no tic to compile terminal descriptions";
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for("NUL"));
  PtyProcess::Options options = dialward_after(dir, "stty 921600", {"setup"});
  options.extra_env = {"TERM=dwpadall", "TERMINFO=" + terminfo.path() + "/db"};
  PtyProcess p(options);
  ASSERT_TRUE(p.wait_for_text("Please Press Enter", 30s)) << screen_dump(p);
  p.wait_for_output_quiet();
  p.send("\r");
  ASSERT_TRUE(p.wait_for_text(" Your response : ", 30s)) << screen_dump(p);
  p.wait_for_output_quiet();
  p.send("8\r");
  ASSERT_TRUE(p.wait_for_text("Did you remember", 30s)) << screen_dump(p);
  p.wait_for_output_quiet();
  p.send("y\r");
  const PtyProcess::Exit exit = p.wait_exit(60s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 1);
  const std::string raw = p.raw_output();
  const size_t pads = static_cast<size_t>(std::count(raw.begin(), raw.end(), '\0'));
  // Less than a second's worth for each of the four frames and the hand-back: bounded frame by
  // frame the run sends two seconds' worth, each control on its own five.
  constexpr size_t SECOND = 92160;
  EXPECT_GT(pads, SECOND) << "padded at all";
  EXPECT_LE(pads, 4 * (SECOND + 1)) << "pad characters in all";
}

}  // namespace
