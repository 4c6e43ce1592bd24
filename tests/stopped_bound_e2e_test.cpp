// The 10-second bound on a line to the modem counts the time the device is busy, not the time
// dialward is stopped (SIGSTOP, then SIGCONT): on the real binary, with the stand-in modem
// busy (it sends XOFF, so the port takes nothing) until it is told to take the lines again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "modem.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

TEST(StoppedRun, TimeStoppedDoesNotCountAgainstTheBound) {
  struct Case {
    const char* name;
    bool released_while_stopped;  // false: the modem stays busy for good
    std::chrono::seconds stopped;
    int status;
    std::string received;
  };
  const std::vector<Case> cases = {
      {"busy for about a second, stopped for 12 s", true, 12s, 0, DEFAULT_SEQUENCE},
      {"busy for good, stopped for 3 s: the bound still ends the run", false, 3s, 160, ""},
  };
  struct Result {
    bool nothing_taken_before_the_stop;
    PtyProcess::Exit exit;
    std::string screen;
    std::string received;
  };
  const std::vector<Result> results =
      run_concurrently<Result>(cases.size(), [&](size_t i) -> Result {
        const Case& c = cases[i];
        Modem modem(STANDIN_MODEM_BIN, {"--hold"});
        TempDir dir;
        dir.write_file("dialward.dat", default_settings_for(modem.path()));
        PtyProcess p(dialward(dir, {"init"}));
        Result r{};
        // The screen says the modem is being initialised just before the first line goes.
        if (p.wait_for_text(INIT_PROGRESS, 10s)) {
          std::this_thread::sleep_for(500ms);
          r.nothing_taken_before_the_stop = modem.arrivals_so_far().empty();
          kill(p.pid(), SIGSTOP);
          std::this_thread::sleep_for(500ms);
          if (c.released_while_stopped) kill(modem.pid(), SIGUSR1);
          std::this_thread::sleep_for(c.stopped - 500ms);
          kill(p.pid(), SIGCONT);
        }
        r.exit = p.wait_exit(40s);
        r.screen = screen_dump(p);
        modem.stop();
        r.received = modem.received();
        return r;
      });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Result& r = results[i];
    EXPECT_TRUE(r.nothing_taken_before_the_stop) << "the modem was not busy";
    EXPECT_TRUE(r.exit.exited);
    EXPECT_EQ(r.exit.signal, 0);
    EXPECT_EQ(r.exit.status, cases[i].status) << r.screen;
    EXPECT_EQ(escaped(r.received), escaped(cases[i].received));
  }
}

}  // namespace
