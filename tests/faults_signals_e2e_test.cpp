// Termination signals and the end of input, injected into the real binary: each ends the run
// at once, and the terminal is handed back as it was found.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "modem.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "steps.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

using Stdin = PtyProcess::Options::Stdin;

// ---- termination signals hand the terminal back -----------------------------------------------

TEST(TerminationSignal, HandsTheTerminalBack) {
  struct Place {
    const char* name;
    std::vector<std::string> args;
    std::string waiting_text;  // on the screen once dialward waits there
  };
  const std::vector<Place> places = {
      {"setup, at the menu", {"setup"}, RESPONSE_ROW},
      {"info, at the page prompt", {"info"}, PAGE_PROMPT},
      {"init, in the title pause", {"init"}, TITLE_WORDS[2]},
  };
  const std::vector<std::pair<const char*, int>> signals = {
      {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};
  for (const Place& place : places) {
    for (const auto& [signal_name, sig] : signals) {
      SCOPED_TRACE(std::string(place.name) + ", " + signal_name);
      TempDir dir;
      dir.write_file("dialward.dat", default_settings_for("NUL"));
      Started run = start_with_baseline(dialward(dir, place.args));
      PtyProcess& p = *run.process;
      if (place.args[0] == "setup") {
        ASSERT_TRUE(press_enter_at_title(p));
      }
      ASSERT_TRUE(settle_on_text(p, place.waiting_text)) << screen_dump(p);
      EXPECT_NE(p.stty_settings(), run.modes_before) << "dialward did not take the terminal";
      kill(p.pid(), sig);
      const PtyProcess::Exit exit = p.wait_exit(10s);
      EXPECT_TRUE(exit.exited);
      EXPECT_EQ(exit.signal, sig);
      EXPECT_TRUE(handed_back(p, run.modes_before));
      EXPECT_TRUE(p.shows(place.waiting_text)) << "the last screen did not stay";
    }
  }
}

// A frame held back by the terminal (XOFF) waits. A termination signal or a Ctrl-C that comes
// meanwhile must end the run by itself, not wait for another key.
TEST(TerminationSignal, ActedOnOnceAHeldFrameIsOut) {
  constexpr char XOFF = '\x13', XON = '\x11';
  // SIGTERM, then the terminal releases the frame; or Ctrl-C typed while the frame is held,
  // which also restarts output under IXON.
  for (const Ending& c : ENDINGS) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for("NUL"));
    Started run = start_with_baseline(dialward(dir, {"setup"}));
    PtyProcess& p = *run.process;
    ASSERT_TRUE(reach_menu(p));
    ASSERT_TRUE(p.termios_now().c_iflag & IXON) << "the terminal does not keep flow control";

    // Output held, then a choice that draws the first editor's screen.
    p.send(std::string(1, XOFF));
    p.send("1\r");
    // Plenty for dialward to take the keys and start the frame; the terminal shows none of it.
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(p.shows(" Please Enter First Init string")) << "the frame was not held";
    end_run(p, c);
    if (c.sigterm) {
      // Long enough for the signal to land while the write is blocked.
      std::this_thread::sleep_for(300ms);
      p.send(std::string(1, XON));
    }
    // No further key: the run must end by itself. The bound only guards against a hang.
    const PtyProcess::Exit exit = p.wait_exit(5s);
    EXPECT_TRUE(ended_as(exit, c.expected)) << screen_dump(p);
    if (exit.exited) {
      EXPECT_TRUE(handed_back(p, run.modes_before));
    }
  }
}

// Every other signal whose default is to end the process is handed back as SIGTERM is, in
// setup at the menu and in init while it sends (where its lock file must go too).
TEST(TerminationSignal, EveryOtherSignalThatEndsTheProcessToo) {
  const std::vector<std::pair<const char*, int>> signals = {
      {"SIGUSR1", SIGUSR1},   {"SIGUSR2", SIGUSR2},   {"SIGVTALRM", SIGVTALRM},
      {"SIGPROF", SIGPROF},   {"SIGXCPU", SIGXCPU},   {"SIGIO", SIGIO},
      {"SIGPWR", SIGPWR},     {"SIGSYS", SIGSYS},     {"SIGALRM from outside", SIGALRM},
      {"SIGRTMIN", SIGRTMIN}, {"SIGRTMAX", SIGRTMAX},
  };
  struct Result {
    std::string name;
    PtyProcess::Exit exit;
    ::testing::AssertionResult handed_back = ::testing::AssertionSuccess();
    std::vector<std::string> locks_left;
    std::string screen;
  };
  const auto run_one = [&](size_t i) {
    const bool init = i % 2;
    const auto& [signal_name, sig] = signals[i / 2];
    Result result;
    result.name =
        std::string(signal_name) + (init ? ", init while sending" : ", setup at the menu");
    Modem modem(STANDIN_MODEM_BIN);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for(init ? modem.path() : "NUL"));
    Started run = start_with_baseline(dialward(dir, {init ? "init" : "setup"}));
    PtyProcess& p = *run.process;
    if (init) {
      if (!p.wait_for_text("Initilizating Modem")) return result;
      modem.wait_for_received("\r\n");
    } else {
      if (!press_enter_at_title(p) || !p.wait_for_text(RESPONSE_ROW)) return result;
    }
    p.wait_for_output_quiet();
    kill(p.pid(), sig);
    result.exit = p.wait_exit(10s);
    result.handed_back = handed_back(p, run.modes_before);
    if (!p.lock_dir().empty()) {
      for (const auto& entry : std::filesystem::directory_iterator(p.lock_dir())) {
        result.locks_left.push_back(entry.path().filename().string());
      }
    }
    result.screen = screen_dump(p);
    return result;
  };
  const std::vector<Result> results =
      run_concurrently<Result>(2 * signals.size(), std::function<Result(size_t)>(run_one));
  for (size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(r.exit.exited) << r.screen;
    EXPECT_EQ(r.exit.signal, signals[i / 2].second);
    EXPECT_TRUE(r.handed_back);
    EXPECT_EQ(r.locks_left, std::vector<std::string>{}) << "a lock file stayed";
  }
}

// A stop from outside (kill -TSTP under a job-control shell) hands the terminal back before
// the process stops; fg takes it again in key-by-key mode and repaints the whole screen.
TEST(StopSignal, HandsTheTerminalBackAndTakesItAgainOnFg) {
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for("NUL"));
  PtyProcess::Options options = dialward(dir, {});
  // The job control shell (its standard error on the terminal, which bash's job control
  // needs): dialward in the foreground, its pid in a file; when it stops the shell saves the
  // modes, says so, waits for a line and brings it back with fg.
  options.argv = {"/bin/bash", "-c",
                  "exec 2>/dev/tty; set -m; stty -g > before;"
                  " bash -c 'echo $$ > pid; exec \"$0\" setup' \"$0\";"
                  " stty -g > stopped; echo STOPPED-BY-TSTP; read line; fg > /dev/null",
                  DIALWARD_BIN};
  PtyProcess p(options);
  ASSERT_TRUE(reach_menu(p));
  const std::string before = dir.read_file("before");
  const pid_t pid = static_cast<pid_t>(std::stol(dir.read_file("pid")));
  EXPECT_NE(p.stty_settings() + "\n", before) << "dialward did not take the terminal";

  kill(pid, SIGTSTP);
  ASSERT_TRUE(p.wait_for_text("STOPPED-BY-TSTP")) << "the stop did not reach the shell\n"
                                                  << screen_dump(p);
  EXPECT_EQ(dir.read_file("stopped"), before) << "the modes were not handed back before the stop";
  EXPECT_TRUE(p.cursor_visible());

  p.send("\r");  // the shell's read; then fg
  ASSERT_TRUE(p.wait_for_row(23, " Your response :")) << screen_dump(p);
  EXPECT_FALSE(p.shows("STOPPED-BY-TSTP")) << "the screen was not repainted in full";
  p.wait_for_output_quiet();
  EXPECT_NE(p.stty_settings() + "\n", before) << "key-by-key mode was not taken again";
  EXPECT_FALSE(p.cursor_visible());

  p.send("8\r");
  ASSERT_TRUE(p.wait_for_text(" Did you remember")) << screen_dump(p);
  p.send("y\r");
  const PtyProcess::Exit exit = p.wait_exit(10s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 1) << "setup's status, through fg";
  EXPECT_EQ(p.stty_settings() + "\n", before);
}

// A terminal that takes nothing (held by XOFF, or a serial console with CTS low) never holds
// up the sequence on the port; when it flows again it gets the newest screen.
TEST(DisplayHeld, InitSendsTheWholeSequenceWhileTheTerminalTakesNothing) {
  constexpr char XOFF = '\x13', XON = '\x11';
  Modem modem(STANDIN_MODEM_BIN);
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  Started run = start_with_baseline(dialward(dir, {"init"}));
  PtyProcess& p = *run.process;
  p.send(std::string(1, XOFF));
  // The whole run takes 6.5 s; the bound only keeps a hang from hanging the test.
  EXPECT_TRUE(modem.wait_for_received(DEFAULT_SEQUENCE, 15s))
      << "the port got only " << modem.arrivals_so_far().size() << " reads";
  EXPECT_FALSE(p.shows(INIT_DONE)) << "the terminal was not held";
  p.send(std::string(1, XON));
  const PtyProcess::Exit exit = p.wait_exit(10s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0);
  EXPECT_TRUE(p.shows(INIT_PROGRESS)) << screen_dump(p);
  EXPECT_TRUE(p.shows(INIT_DONE)) << screen_dump(p);
  EXPECT_TRUE(handed_back(p, run.modes_before));
  modem.stop();
  EXPECT_EQ(escaped(modem.received()), escaped(DEFAULT_SEQUENCE));
}

// ---- the end of scripted input ----------------------------------------------------------------

TEST(EndOfInput, EndsTheRunAtEveryPrompt) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string script;     // all the input there is
    std::string last_text;  // on the screen when the input ran out
  };
  const std::vector<Case> cases = {
      {"setup title", {"setup"}, "", TITLE_PROMPT},
      {"menu", {"setup"}, "\n", RESPONSE_ROW},
      {"first string", {"setup"}, "\n1\n", EDITOR_PROMPTS[0][0]},
      {"second string", {"setup"}, "\n2\n", EDITOR_PROMPTS[1][0]},
      {"third string", {"setup"}, "\n3\n", EDITOR_PROMPTS[2][0]},
      {"modem speed", {"setup"}, "\n4\n", EDITOR_PROMPTS[3][0]},
      {"port status", {"setup"}, "\n5\n", EDITOR_PROMPTS[4][0]},
      {"com port", {"setup"}, "\n6\n", EDITOR_PROMPTS[5][1]},
      {"exit question", {"setup"}, "\n8\n", EXIT_QUESTION},
      {"last line without its line end",
       {"setup"},
       "\n1\nATDT5551234",
       "**First String  : ATDT5551234"},
      {"info page 1", {"info"}, "", "Page 1"},
      {"info page 1, after a non-empty line", {"info"}, "x\n", "Page 1"},
      {"info page 2", {"info"}, "\n", "Page 2"},
      {"command summary", {}, "", SUMMARY_PROMPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
    PtyProcess p(dialward(dir, c.args, Stdin::Pipe));
    const PtyProcess::Exit exit = run_script(p, c.script, 5s);
    EXPECT_TRUE(exit.exited) << "still running 5 s after the input ended";
    EXPECT_EQ(exit.status, 255);
    EXPECT_TRUE(p.shows(c.last_text)) << screen_dump(p);
    EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), settings_file(OLD_FIELDS));
  }
}

}  // namespace
