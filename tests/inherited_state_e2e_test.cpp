// What the caller set before dialward started, and dialward keeps: signals the caller ignored
// (nohup, a background job), an interval timer the caller armed, and closed standard
// descriptors on a system with no /dev/null. Each on the real binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "child_spawn.h"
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

// ---- a signal the caller ignored stays ignored ------------------------------------------------

TEST(IgnoredSignal, IsNeitherCaughtNorActedOn) {
  struct Case {
    const char* name;
    int sig;
  };
  const std::vector<Case> cases = {
      {"SIGHUP, as under nohup", SIGHUP},
      {"SIGINT, as in a background job of a non-interactive shell", SIGINT},
      {"SIGTERM", SIGTERM},
      {"SIGALRM, which dialward's own timer also uses", SIGALRM},
  };
  struct Result {
    PtyProcess::Exit exit;
    std::string received;
    std::string screen;
    bool done_shown;
  };
  const std::vector<Result> results =
      run_concurrently<Result>(cases.size(), [&](size_t i) -> Result {
        Modem modem(STANDIN_MODEM_BIN);
        TempDir dir;
        dir.write_file("dialward.dat", default_settings_for(modem.path()));
        PtyProcess::Options options = dialward(dir, {"init"});
        options.ignored_signals = {cases[i].sig};
        PtyProcess p(options);
        // While the sequence is being sent, the signal comes twice.
        if (modem.wait_for_received("ATZ\r\n", 15s)) {
          kill(p.pid(), cases[i].sig);
          std::this_thread::sleep_for(700ms);
          kill(p.pid(), cases[i].sig);
        }
        const PtyProcess::Exit exit = p.wait_exit(30s);
        Result r{exit, "", screen_dump(p), p.shows(INIT_DONE)};
        modem.stop();
        r.received = modem.received();
        return r;
      });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Result& r = results[i];
    EXPECT_TRUE(r.exit.exited);
    EXPECT_EQ(r.exit.signal, 0);
    EXPECT_EQ(r.exit.status, 0) << r.screen;
    EXPECT_TRUE(r.done_shown) << r.screen;
    EXPECT_EQ(escaped(r.received), escaped(DEFAULT_SEQUENCE));
  }
}

// At setup's menu, an ignored SIGINT is no Ctrl-Break and an ignored SIGHUP no hang-up: the
// menu stays and is left through choice 8 as ever.
TEST(IgnoredSignal, SetupStaysAtTheMenu) {
  const std::vector<std::pair<const char*, int>> signals = {{"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
  for (const auto& [name, sig] : signals) {
    SCOPED_TRACE(name);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for("NUL"));
    PtyProcess::Options options = dialward(dir, {"setup"});
    options.ignored_signals = {sig};
    Started run = start_with_baseline(options);
    PtyProcess& p = *run.process;
    ASSERT_TRUE(reach_menu(p));
    kill(p.pid(), sig);
    // The choice typed after the signal is the next thing the menu reads.
    p.send("8\r");
    ASSERT_TRUE(p.wait_for_row(1, rtrim(EXIT_QUESTION))) << screen_dump(p);
    p.send("y\r");
    const PtyProcess::Exit exit = p.wait_exit(10s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.signal, 0);
    EXPECT_EQ(exit.status, 1) << screen_dump(p);
    EXPECT_FALSE(p.shows("^C")) << screen_dump(p);
    EXPECT_TRUE(handed_back(p, run.modes_before));
  }
}

// ---- an interval timer the caller set before exec ----------------------------------------------

// A timer armed before exec survives it; its alarm is the caller's, and ends the run as a
// SIGALRM does by default, the terminal handed back.
TEST(InheritedAlarm, EndsTheRunAsAnAlarmDoes) {
  if (system("python3 -c '' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3, which arms the interval timer before exec, is not installed";
  }
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for("NUL"));
  PtyProcess::Options options = dialward(dir, {"setup"});
  options.argv = {"/usr/bin/env",
                  "python3",
                  "-c",
                  "import os, signal, sys\n"
                  "signal.setitimer(signal.ITIMER_REAL, 1.5)\n"
                  "os.execv(sys.argv[1], sys.argv[1:])\n",
                  DIALWARD_BIN,
                  "setup"};
  Started run = start_with_baseline(options);
  PtyProcess& p = *run.process;
  const PtyProcess::Exit exit = p.wait_exit(10s);
  EXPECT_TRUE(exit.exited) << "the alarm did not end the run\n" << screen_dump(p);
  EXPECT_EQ(exit.signal, SIGALRM);
  EXPECT_TRUE(p.shows(TITLE_PROMPT)) << "it ended before the first screen\n" << screen_dump(p);
  EXPECT_TRUE(handed_back(p, run.modes_before));
}

// ---- closed standard descriptors without /dev/null ---------------------------------------------

// The shell commands that leave this process in a mount namespace whose /dev has no null
// device (only the pseudo-terminals are put back), with standard error closed.
const char* WITHOUT_DEV_NULL =
    "set -e; keep=$(mktemp -d); mount --move /dev/pts \"$keep\"; "
    "mount -t tmpfs -o mode=755 tmpfs /dev; mkdir /dev/pts; mount --move \"$keep\" /dev/pts; "
    "rmdir \"$keep\"; ! test -e /dev/null; exec 2>&-; exec \"$0\" \"$@\"";

std::vector<std::string> without_dev_null(const std::vector<std::string>& argv) {
  std::vector<std::string> wrapped = {"/usr/bin/env", "unshare", "--mount", "--propagation",
                                      "private",      "/bin/sh", "-c",      WITHOUT_DEV_NULL};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

TEST(NoDevNull, ClosedStandardErrorNeverBecomesThePort) {
  if (geteuid() != 0) GTEST_SKIP() << "a /dev without a null device needs mount(2), as root";
  {
    ChildSpawn probe;
    probe.argv = without_dev_null({"/bin/true"});
    const pid_t pid = probe.start();
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      GTEST_SKIP() << "no mount namespace with a /dev of its own (and /dev/pts moved into it) "
                      "can be made here";
    }
  }
  Modem modem(STANDIN_MODEM_BIN);
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  // No display: the screens' rows go to standard error, which is closed.
  PtyProcess::Options options = dialward(dir, {"init"}, PtyProcess::Options::Stdin::DevNull);
  options.controlling_tty = false;
  options.stdout_mode = PtyProcess::Options::Stdout::Pipe;
  options.argv = without_dev_null(options.argv);
  PtyProcess p(options);
  const PtyProcess::Exit exit = p.wait_exit(30s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0) << "stdout: " << escaped(p.stdout_data())
                            << "\nstderr: " << escaped(p.stderr_data());
  modem.stop();
  EXPECT_EQ(escaped(modem.received()), escaped(DEFAULT_SEQUENCE))
      << "the modem got more than the sequence";
}

}  // namespace
