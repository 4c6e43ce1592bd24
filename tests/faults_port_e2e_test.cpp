// Faults at the modem port, injected into the real binary: a port held by another program
// (flock, or a UUCP lock file, as each program writes them), a stale lock file, things in the
// lock directory that are not lock files, a device that stalls or vanishes, a standard output
// nobody reads, and the display's own terminal named as the port. Each
// dialward run has lock directories of its own, so the lock files the tests plant and the one
// dialward makes are read there, and the host's /run/lock is never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "child_spawn.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "lock_cases.h"
#include "modem.h"
#include "processes.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

// The lock file for the modem's device in dialward's lock directory, if there is one.
std::optional<std::string> lock_file(const PtyProcess& p, const Modem& modem) {
  return read_bytes(p.lock_dir() + "/" + uucp_lock_name(modem.path()));
}

// ---- the port in use by another program -------------------------------------------------------

// A lock file naming a live process, and a stale one taken over, are entries of the lock table
// (LockTable below).
TEST(PortInUse, IsNotWrittenWhenFlocked) {
  if (!PtyProcess::private_lock_dir_supported()) {
    GTEST_SKIP() << PtyProcess::no_private_lock_dir_reason();
  }
  Modem modem(STANDIN_MODEM_BIN);
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  const int held = open(modem.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  PtyProcess p(dialward(dir, {"init"}));
  const PtyProcess::Exit exit = p.wait_exit(15s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 5) << screen_dump(p);
  EXPECT_TRUE(p.shows("Runtime error 005 at run_init.")) << screen_dump(p);
  EXPECT_EQ(lock_file(p, modem), std::nullopt) << "a lock file was left";
  modem.stop();
  EXPECT_EQ(modem.received(), "") << "bytes reached a port in use";
  close(held);
}

TEST(PortInUse, OwnLockFileIsRemovedOnEveryWayOut) {
  if (!PtyProcess::private_lock_dir_supported()) {
    GTEST_SKIP() << PtyProcess::no_private_lock_dir_reason();
  }
  struct Case {
    const char* name;
    int signal;
    PtyProcess::Exit expected;
  };
  // Ctrl-C is acted on at the next screen write, after the sequence.
  const std::vector<Case> cases = {
      {"SIGTERM", SIGTERM, {true, -1, SIGTERM}},
      {"SIGHUP", SIGHUP, {true, -1, SIGHUP}},
      {"SIGQUIT", SIGQUIT, {true, -1, SIGQUIT}},
      {"Ctrl-C", SIGINT, {true, 255, 0}},
  };
  struct Result {
    std::optional<std::string> lock_during;
    std::string lock_expected;
    PtyProcess::Exit exit;
    std::optional<std::string> lock_after;
  };
  const std::vector<Result> results = run_concurrently<Result>(cases.size(), [&](size_t i) {
    Modem modem(STANDIN_MODEM_BIN);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for(modem.path()));
    PtyProcess p(dialward_after(dir, "ulimit -c 0", {"init"}));
    Result result;
    if (!modem.wait_for_received("\r\n")) throw std::runtime_error("nothing sent");
    result.lock_during = lock_file(p, modem);
    result.lock_expected = uucp_lock_line(p.pid());
    kill(p.pid(), cases[i].signal);
    result.exit = p.wait_exit(15s);
    result.lock_after = lock_file(p, modem);
    return result;
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Result& r = results[i];
    EXPECT_EQ(r.lock_during, r.lock_expected);
    EXPECT_EQ(r.exit.exited, cases[i].expected.exited);
    EXPECT_EQ(r.exit.status, cases[i].expected.status);
    EXPECT_EQ(r.exit.signal, cases[i].expected.signal);
    EXPECT_EQ(r.lock_after, std::nullopt) << "the lock file stayed";
  }
}

// ---- a device that does not take the lines ----------------------------------------------------

TEST(DeviceFault, StalledDeviceEndsTheRunInsteadOfHanging) {
  TempDir dir;
  // A serial line whose output is suspended, as after an XOFF from the far end: the terminal
  // takes no byte, and its other end is never read either.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string port = ptsname(master);
  const int stopper = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(stopper, 0);
  ASSERT_EQ(tcflow(stopper, TCOOFF), 0);
  dir.write_file("dialward.dat", default_settings_for(port));

  PtyProcess p(dialward(dir, {"init"}));
  ASSERT_TRUE(p.wait_for_text(TITLE_WORDS[2]));
  // The title stays 2 s, then the line waits up to 10 s: in between the screen must tell the
  // user why the boot is waiting.
  EXPECT_TRUE(p.wait_for_text(INIT_PROGRESS, 7s))
      << "the screen does not say the modem is being initialised\n"
      << screen_dump(p);
  const PtyProcess::Exit exit = p.wait_exit(20s);
  EXPECT_TRUE(exit.exited) << "still waiting on the device after 20 s";
  EXPECT_EQ(exit.status, 160);
  EXPECT_TRUE(p.shows("Runtime error 160 at run_init.")) << screen_dump(p);
  EXPECT_FALSE(p.shows(INIT_DONE));
  close(stopper);
  close(master);
}

TEST(DeviceFault, VanishingDeviceEndsTheRunWithAWriteFault) {
  Modem modem(STANDIN_MODEM_BIN, {"--close-after", "2"});
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  PtyProcess p(dialward(dir, {"init"}));
  const PtyProcess::Exit exit = p.wait_exit(20s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 160) << screen_dump(p);
  EXPECT_TRUE(p.shows("Runtime error 160 at run_init.")) << screen_dump(p);
  EXPECT_FALSE(p.shows(INIT_DONE));
  modem.stop();
  // The two lines before the device went away arrived whole.
  EXPECT_EQ(modem.received().substr(0, 6), "\r\nATZ\r");
  if (!p.lock_dir().empty()) {
    EXPECT_EQ(lock_file(p, modem), std::nullopt) << "the lock file stayed";
  }
}

// ---- the lock table: lock files as other programs write them, and things that are not ------

// How a run of dialward init went with an entry of the lock table under the modem's lock file
// name.
struct LockedRun {
  PtyProcess::Exit exit;
  pid_t pid = 0;  // dialward's
  std::string screen;
  bool message_shown = false;                      // "Runtime error 005 at run_init."
  std::string received;                            // by the modem
  std::optional<std::string> entry_while_sending;  // once the modem has the first line
  std::optional<std::string> entry_bytes;          // what the entry holds afterwards, if a file
  mode_t entry_kind = 0;                           // and what it is, 0 when it is gone
};

// dialward init on a stand-in modem, with the case's entry made in dialward's own lock
// directory before it starts (by the shell that becomes dialward, for a lock file naming
// dialward itself).
LockedRun init_with_lock_case(const lock_cases::LockCase& c, const lock_cases::Pids& pids) {
  Modem modem(STANDIN_MODEM_BIN);
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  const std::string name = uucp_lock_name(modem.path());
  PtyProcess::Options options = dialward(dir, {"init"});
  if (c.owner == lock_cases::Owner::OURS) {
    if (c.entry != lock_cases::Entry::FILE || c.contents != lock_cases::Contents::CU) {
      throw std::runtime_error("only a cu lock file can name dialward before it starts");
    }
    options = dialward_after(dir, "printf '%10d\\n' $$ > /run/lock/" + name, {"init"});
  } else {
    const std::string elsewhere = dir.file_path("elsewhere");
    options.prepare_lock_dir = [&c, &pids, name, elsewhere](const std::string& lock_dir) {
      if (!lock_cases::make(c, pids, lock_dir + "/" + name, elsewhere)) {
        throw std::runtime_error("cannot make " + name);
      }
    };
  }
  LockedRun run;
  {
    PtyProcess p(options);
    run.pid = p.pid();
    if (c.means != lock_cases::Means::IN_USE && modem.wait_for_received("\r\n")) {
      run.entry_while_sending = read_bytes(p.lock_dir() + "/" + name);
    }
    // The run ends in about 2 s, or 6.5 s when it may send; this only keeps a hang from
    // hanging the test.
    run.exit = p.wait_exit(20s);
    run.screen = screen_dump(p);
    run.message_shown = p.shows("Runtime error 005 at run_init.");
    run.entry_kind = lock_cases::kind_at(p.lock_dir() + "/" + name);
    // Only a plain file is read: opening a FIFO would wait for a writer.
    if (run.entry_kind == S_IFREG) run.entry_bytes = read_bytes(p.lock_dir() + "/" + name);
  }
  modem.stop();
  run.received = modem.received();
  return run;
}

TEST(LockTable, EveryEntryMeansWhatTheTableSays) {
  if (!PtyProcess::private_lock_dir_supported()) {
    GTEST_SKIP() << PtyProcess::no_private_lock_dir_reason();
  }
  // This test is the live owner: alive throughout, and not dialward.
  const lock_cases::Pids pids{getpid(), ended_pid(), 0};
  std::vector<lock_cases::LockCase> cases = lock_cases::all();
  // Only root may make a device node.
  std::erase_if(cases, [](const lock_cases::LockCase& c) { return !lock_cases::can_make(c); });
  const std::vector<LockedRun> results = run_concurrently<LockedRun>(
      cases.size(), [&](size_t i) { return init_with_lock_case(cases[i], pids); });
  for (size_t i = 0; i < cases.size(); ++i) {
    const lock_cases::LockCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const LockedRun& r = results[i];
    const std::string made = lock_cases::contents(c, {pids.live, pids.dead, r.pid});
    EXPECT_TRUE(r.exit.exited) << "still running after 20 s\n" << r.screen;
    if (c.means == lock_cases::Means::IN_USE) {
      EXPECT_EQ(r.exit.status, 5) << r.screen;
      EXPECT_TRUE(r.message_shown) << r.screen;
      EXPECT_EQ(escaped(r.received), "") << "bytes reached a port in use";
    } else {
      EXPECT_EQ(r.exit.status, 0) << r.screen;
      EXPECT_EQ(escaped(r.received), escaped(DEFAULT_SEQUENCE));
      // While it sends, a taken-over lock file is dialward's own; its own one stays as made.
      EXPECT_EQ(r.entry_while_sending,
                c.means == lock_cases::Means::TAKEN_OVER ? uucp_lock_line(r.pid) : made);
    }
    if (c.left == lock_cases::Left::NOTHING) {
      EXPECT_EQ(r.entry_kind, 0u) << "a lock file stayed after the run";
      EXPECT_EQ(r.entry_bytes, std::nullopt) << "a lock file stayed after the run";
    } else {
      EXPECT_EQ(r.entry_kind, lock_cases::kind(c)) << "the entry was removed or replaced";
      if (c.entry == lock_cases::Entry::FILE) {
        EXPECT_EQ(r.entry_bytes, made) << "the other program's lock was touched";
      }
    }
  }
}

// ---- a standard output nobody reads -----------------------------------------------------------

// Everything there is to read in a pipe now, without waiting.
std::string drain(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return read_all(fd);
}

TEST(FullStandardOutput, RuntimeErrorLineIsGivenUpAndTheRunEndsWithItsCode) {
  struct Case {
    const char* name;
    int pipe_size;  // 0: the system's default
    bool filled;    // full before dialward starts, and never read while it runs
  };
  const std::vector<Case> cases = {
      {"a pipe with room", 0, false},
      {"a full pipe of the default size", 0, true},
      {"a full pipe of one page", 4096, true},
  };
  const std::string line = "Runtime error 002 at run_init.\n";
  struct Result {
    bool ended;
    int wait_status;
    std::string filler;
    std::string stdout_data;
  };
  const std::vector<Result> results =
      run_concurrently<Result>(cases.size(), [&](size_t i) -> Result {
        const Case& c = cases[i];
        TempDir dir;
        // A port that does not exist: the run ends with a runtime error once the title is over.
        dir.write_file("dialward.dat", default_settings_for(dir.file_path("no-such-port")));
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
          throw std::runtime_error("pipe");
        if (c.pipe_size) fcntl(out[1], F_SETPIPE_SZ, c.pipe_size);
        Result result{};
        if (c.filled) {
          fcntl(out[1], F_SETFL, O_NONBLOCK);
          const std::string block(4096, 'x');
          for (ssize_t n; (n = write(out[1], block.data(), block.size())) > 0;) {
            result.filler.append(block, 0, static_cast<size_t>(n));
          }
          if (errno != EAGAIN) throw std::runtime_error("filling the pipe");
          // Standard output is blocking, as a journal's or a shell's is.
          fcntl(out[1], F_SETFL, 0);
        }
        // As at boot: no terminal, standard input /dev/null.
        ChildSpawn spawn;
        spawn.argv = {DIALWARD_BIN, "init"};
        spawn.env = {"TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
        spawn.cwd = dir.path();
        spawn.new_session = true;
        spawn.stdout_fd = out[1];
        spawn.stderr_fd = err[1];
        const pid_t pid = spawn.start();
        close(out[1]);
        close(err[1]);
        // The title takes 2 s and the line waits up to 10 s: 20 s only keeps a hang from hanging
        // the test. The screens' rows on standard error are far fewer than that pipe holds.
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        result.ended = false;
        while (std::chrono::steady_clock::now() < give_up) {
          if (waitpid(pid, &result.wait_status, WNOHANG) == pid) {
            result.ended = true;
            break;
          }
          std::this_thread::sleep_for(50ms);
        }
        if (!result.ended) {
          kill(pid, SIGKILL);
          waitpid(pid, nullptr, 0);
        }
        result.stdout_data = drain(out[0]);
        close(out[0]);
        close(err[0]);
        return result;
      });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Result& r = results[i];
    EXPECT_TRUE(r.ended) << "still writing the runtime error line after 20 s";
    if (!r.ended) continue;
    EXPECT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 2)
        << "wait status " << r.wait_status;
    // With room the line is there whole; without, nothing of it: never a torn line.
    EXPECT_EQ(escaped(r.stdout_data), escaped(r.filler + (cases[i].filled ? "" : line)));
  }
}

// ---- the display's own terminal named as the port ---------------------------------------------

TEST(DisplayAsPort, ShowsTheLinesAsConDoes) {
  struct Case {
    const char* name;
    // Shell commands that set PORT to the name, run on dialward's terminal before it starts.
    const char* port;
    // False: the terminal is only standard output's, and the display is found through it.
    bool controlling_tty;
  };
  const std::vector<Case> cases = {
      {"CON, for comparison", "PORT=CON", true},
      {"the terminal's own /dev/pts name", "PORT=$(tty)", true},
      {"/dev/tty", "PORT=/dev/tty", true},
      {"a link to the terminal's name", "ln -s \"$(tty)\" port && PORT=\"$PWD/port\"", true},
      {"a link to /dev/tty", "ln -s /dev/tty port && PORT=\"$PWD/port\"", true},
      {"/dev/stdout", "PORT=/dev/stdout", true},
      {"no controlling terminal: CON, for comparison", "PORT=CON", false},
      {"no controlling terminal: standard output's /dev/pts name", "PORT=$(tty)", false},
      {"no controlling terminal: /dev/stdout", "PORT=/dev/stdout", false},
  };
  std::vector<std::string> expected = {
      "", "", "", "", INIT_PROGRESS, "", "ATZ", "ATM0L0", "ATH1", "", "", "", INIT_DONE,
  };
  expected.resize(SCREEN_ROWS);
  struct Result {
    PtyProcess::Exit exit;
    std::vector<std::string> rows;
    std::string raw;
    std::string stderr_data;
  };
  const std::vector<Result> results =
      run_concurrently<Result>(cases.size(), [&](size_t i) -> Result {
        TempDir dir;
        PtyProcess::Options options = dialward(dir, {"init"});
        options.controlling_tty = cases[i].controlling_tty;
        // A terminal whose cursor-down is not a line feed: the renderer never sends CR LF.
        options.extra_env = {"TERM=Eterm"};
        options.argv = {
            "/bin/sh", "-c",
            std::string(cases[i].port) +
                " && printf 'ATZ\\r\\nATM0L0\\r\\nATH1\\r\\n14400\\r\\nUnlocked\\r\\n%s\\r\\n'"
                " \"$PORT\" > dialward.dat && exec \"$0\" \"$@\"",
            DIALWARD_BIN, "init"};
        PtyProcess p(options);
        Result result;
        result.exit = p.wait_exit(30s);
        result.rows = p.rows();
        result.raw = p.raw_output();
        result.stderr_data = p.stderr_data();
        return result;
      });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Result& r = results[i];
    EXPECT_TRUE(r.exit.exited);
    EXPECT_EQ(r.exit.status, 0) << r.stderr_data;
    EXPECT_TRUE(same_rows(r.rows, expected));
    // On this terminal the renderer places every row with escape sequences: a CR LF is a line
    // written raw.
    EXPECT_EQ(r.raw.find("\r\n"), std::string::npos) << escaped(r.raw);
  }
}

}  // namespace
