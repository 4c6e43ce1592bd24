// Termination signals and the end of input, injected into the real binary: each ends the run
// at once, and the terminal is handed back as it was found.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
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
