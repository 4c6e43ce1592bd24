// Ways out nothing in the run planned for, on the real binary: a terminfo entry that blocks
// when it is opened, a fault signal, memory running out. Each hands the terminal back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "steps.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

// Whether the terminal has its line editing and echo again.
bool echo_and_lines(const PtyProcess& p) {
  const termios t = p.termios_now();
  return (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
}

// ---- a terminfo entry that blocks when opened ---------------------------------------------------

// The entry for the terminal is a FIFO nobody writes: opening it blocks. A signal must still
// end the run, and the terminal come back with its own modes.
TEST(TerminfoFifo, TheRunCanStillBeEnded) {
  for (const Ending& c : ENDINGS) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for("NUL"));
    const std::string terminfo = dir.file_path("terminfo");
    ASSERT_EQ(mkdir(terminfo.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((terminfo + "/x").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((terminfo + "/x/xterm-256color").c_str(), 0600), 0);
    PtyProcess::Options options = dialward(dir, {"setup"});
    options.extra_env = {"TERMINFO=" + terminfo};
    Started run = start_with_baseline(options);
    PtyProcess& p = *run.process;
    // Long enough for the open to block, when it does.
    p.wait_for_text(TITLE_PROMPT, 3s);
    end_run(p, c);
    // The bound only guards against a hang.
    const PtyProcess::Exit exit = p.wait_exit(10s);
    EXPECT_TRUE(ended_as(exit, c.expected)) << screen_dump(p);
    EXPECT_EQ(p.stty_settings(), run.modes_before);
    EXPECT_TRUE(echo_and_lines(p));
  }
}

// ---- fault signals --------------------------------------------------------------------------

TEST(FaultSignal, HandsTheTerminalBackAndEndsTheProcessByIt) {
  const std::vector<std::pair<const char*, int>> faults = {
      {"SIGSEGV", SIGSEGV}, {"SIGBUS", SIGBUS},   {"SIGFPE", SIGFPE},
      {"SIGILL", SIGILL},   {"SIGABRT", SIGABRT},
  };
  for (const auto& [name, sig] : faults) {
    SCOPED_TRACE(name);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for("NUL"));
    Started run = start_with_baseline(dialward(dir, {"setup"}));
    PtyProcess& p = *run.process;
    ASSERT_TRUE(reach_menu(p));
    ASSERT_NE(p.stty_settings(), run.modes_before) << "dialward did not take the terminal";
    kill(p.pid(), sig);
    const PtyProcess::Exit exit = p.wait_exit(10s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.signal, sig);
    EXPECT_TRUE(handed_back(p, run.modes_before));
    EXPECT_TRUE(p.shows(RESPONSE_ROW)) << "the last screen did not stay";
  }
}

// ---- memory running out -----------------------------------------------------------------------

// Under address-space limits from too small to start up to ample, dialward runs out of memory
// at one point of its start after another. Wherever that is, the run ends with the heap's
// runtime error line (or, where even that cannot be had, by a signal) and the terminal has its
// modes back; the runs that reach the first screen are let go there.
TEST(OutOfMemory, EveryWayOutHandsTheTerminalBack) {
#ifdef DIALWARD_SANITIZED
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit lets a "
                  "sanitized dialward start";
#endif
  constexpr long FIRST_KB = 1024, LAST_KB = 8192, STEP_KB = 64;
  struct Result {
    long limit_kb;
    bool reached_title;
    bool wrote;  // anything on the terminal: dialward got as far as its own code
    PtyProcess::Exit exit;
    bool modes_back;
    bool heap_line_shown;
    std::string screen;
  };
  std::vector<long> limits;
  for (long kb = FIRST_KB; kb <= LAST_KB; kb += STEP_KB) limits.push_back(kb);
  std::vector<Result> results;
  constexpr size_t AT_ONCE = 16;
  for (size_t first = 0; first < limits.size(); first += AT_ONCE) {
    const size_t n = std::min(AT_ONCE, limits.size() - first);
    for (Result& r : run_concurrently<Result>(n, [&](size_t i) -> Result {
           const long kb = limits[first + i];
           TempDir dir;
           dir.write_file("dialward.dat", default_settings_for("NUL"));
           Started run = start_with_baseline(
               dialward_after(dir, "ulimit -v " + std::to_string(kb), {"setup"}));
           PtyProcess& p = *run.process;
           Result r{kb, false, false, {}, false, false, ""};
           // A run that reaches the first screen waits there for a key: it is let go.
           r.reached_title = p.wait_for_text(TITLE_PROMPT, 3s);
           if (r.reached_title) kill(p.pid(), SIGTERM);
           r.exit = p.wait_exit(10s);
           r.modes_back = p.stty_settings() == run.modes_before;
           // Past the shell's "ready" and the echo of the line that let it go.
           const std::string raw = p.raw_output();
           r.wrote = raw.find_first_not_of("\r\n", raw.find("ready") + 5) != std::string::npos;
           r.heap_line_shown = p.shows("Runtime error 203 at main.");
           r.screen = screen_dump(p);
           return r;
         })) {
      results.push_back(std::move(r));
    }
  }
  int heap_errors = 0;
  for (const Result& r : results) {
    SCOPED_TRACE("ulimit -v " + std::to_string(r.limit_kb));
    EXPECT_TRUE(r.exit.exited) << r.screen;
    EXPECT_TRUE(r.modes_back) << "the terminal was left in key mode\n" << r.screen;
    // Too small for the C library to start (it ends with 127, or a fault, before main), or
    // ample: only the modes are checked.
    if (r.reached_title || r.exit.signal != 0 || !r.wrote) continue;
    EXPECT_EQ(r.exit.status, 203) << r.screen;
    EXPECT_TRUE(r.heap_line_shown) << r.screen;
    ++heap_errors;
  }
  EXPECT_GT(heap_errors, 0) << "no limit from " << FIRST_KB << " to " << LAST_KB
                            << " KiB ran dialward out of memory after it started";
}

}  // namespace
