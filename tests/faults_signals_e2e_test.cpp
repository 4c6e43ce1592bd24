// Termination signals and the end of input, injected into the real binary: each ends the run
// at once, and the terminal is handed back as it was found.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "pty_process.h"
#include "settings_file.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

using Stdin = PtyProcess::Options::Stdin;

// Waits until the process sits in a write() call, as /proc tells; where /proc does not tell,
// waits a moment that is plenty for a process that is ready to write. False when /proc tells
// and no write came within a generous bound.
bool wait_until_writing(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::optional<std::string> now = read_bytes(path);
    if (!now || now->empty()) {
      std::this_thread::sleep_for(300ms);
      return true;
    }
    if (std::strtol(now->c_str(), nullptr, 10) == SYS_write) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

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
      {"init, in the title pause", {"init"}, "W A R D E N"},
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
        ASSERT_TRUE(p.wait_for_text("Please Press Enter"));
        p.send("\r");
      }
      ASSERT_TRUE(p.wait_for_text(place.waiting_text)) << screen_dump(p);
      p.wait_for_output_quiet();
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

// A frame held back by the terminal (XOFF) blocks dialward's write. A termination signal or a
// Ctrl-C that comes while it is blocked must end the run as soon as the frame is out, not wait
// for another key.
TEST(TerminationSignal, ActedOnOnceAHeldFrameIsOut) {
  constexpr char XOFF = '\x13', XON = '\x11', CTRL_C = '\x03';
  struct Case {
    const char* name;
    bool sigterm;  // false: Ctrl-C, which also restarts output under IXON
    PtyProcess::Exit expected;
  };
  const std::vector<Case> cases = {
      {"SIGTERM, then the terminal releases the frame", true, {true, -1, SIGTERM}},
      {"Ctrl-C typed while the frame is held", false, {true, 255, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for("NUL"));
    Started run = start_with_baseline(dialward(dir, {"setup"}));
    PtyProcess& p = *run.process;
    ASSERT_TRUE(p.wait_for_text("Please Press Enter")) << screen_dump(p);
    p.send("\r");
    ASSERT_TRUE(p.wait_for_text(RESPONSE_ROW)) << screen_dump(p);
    p.wait_for_output_quiet();
    ASSERT_TRUE(p.termios_now().c_iflag & IXON) << "the terminal does not keep flow control";

    // Output held, then a choice that draws the first editor's screen.
    p.send(std::string(1, XOFF));
    p.send("1\r");
    ASSERT_TRUE(wait_until_writing(p.pid())) << "the held frame was never written";
    if (c.sigterm) {
      kill(p.pid(), SIGTERM);
      // Long enough for the signal to land while the write is blocked.
      std::this_thread::sleep_for(300ms);
      p.send(std::string(1, XON));
    } else {
      p.send(std::string(1, CTRL_C));
    }
    // No further key: the run must end by itself. The bound only guards against a hang.
    const PtyProcess::Exit exit = p.wait_exit(5s);
    EXPECT_EQ(exit.exited, c.expected.exited) << "still running 5 s later\n" << screen_dump(p);
    EXPECT_EQ(exit.status, c.expected.status);
    EXPECT_EQ(exit.signal, c.expected.signal);
    if (exit.exited) {
      EXPECT_TRUE(handed_back(p, run.modes_before));
    }
  }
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
      {"setup title", {"setup"}, "", "Please Press Enter"},
      {"menu", {"setup"}, "\n", RESPONSE_ROW},
      {"first string", {"setup"}, "\n1\n", " Please Enter First Init string to send"},
      {"second string", {"setup"}, "\n2\n", " Please Enter Second Init string to send"},
      {"third string", {"setup"}, "\n3\n", " Please Enter Third Init string to send"},
      {"modem speed", {"setup"}, "\n4\n", " Please Enter You max modem speed : "},
      {"port status", {"setup"}, "\n5\n", " Please Enter  \"Locked\" or \"Unlocked\" : "},
      {"com port", {"setup"}, "\n6\n", " Please enter COM1 or COM2 or COM3 or COM4"},
      {"exit question", {"setup"}, "\n8\n", " Did you remember to Save your Data ?  Y or N"},
      {"last line without its line end",
       {"setup"},
       "\n1\nATDT5551234",
       "**First String  : ATDT5551234"},
      {"info page 1", {"info"}, "", "Page 1"},
      {"info page 1, after a non-empty line", {"info"}, "x\n", "Page 1"},
      {"info page 2", {"info"}, "\n", "Page 2"},
      {"command summary", {}, "", " Please Press Enter to return to dos."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
    PtyProcess p(dialward(dir, c.args, Stdin::Pipe));
    p.send(c.script);
    p.close_stdin();
    const PtyProcess::Exit exit = p.wait_exit(5s);
    EXPECT_TRUE(exit.exited) << "still running 5 s after the input ended";
    EXPECT_EQ(exit.status, 255);
    EXPECT_TRUE(p.shows(c.last_text)) << screen_dump(p);
    EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), settings_file(OLD_FIELDS));
  }
}

}  // namespace
