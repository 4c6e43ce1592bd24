// Faults at the modem port, injected into the real binary: a port held by another program
// (flock, or a UUCP lock file), a stale lock file, and a device that stalls or vanishes. Each
// dialward run has lock directories of its own, so the lock files the tests plant and the one
// dialward makes are read there, and the host's /run/lock is never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.h"
#include "child_spawn.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "modem.h"
#include "pty_process.h"
#include "settings_file.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

// The pid of a process that has already ended.
pid_t pid_of_ended_process() {
  ChildSpawn spawn;
  spawn.argv = {"/bin/true"};
  const pid_t pid = spawn.start();
  waitpid(pid, nullptr, 0);
  return pid;
}

// The lock file for the modem's device in dialward's lock directory, if there is one.
std::optional<std::string> lock_file(const PtyProcess& p, const Modem& modem) {
  return read_bytes(p.lock_dir() + "/" + uucp_lock_name(modem.path()));
}

// ---- the port in use by another program -------------------------------------------------------

TEST(PortInUse, IsNotWritten) {
  if (!PtyProcess::private_lock_dir_supported()) GTEST_SKIP() << NO_PRIVATE_LOCK_DIR;
  enum class Holder { FLOCK, LOCK_FILE };
  struct Case {
    const char* name;
    Holder holder;
  };
  const std::vector<Case> cases = {{"flock on the device", Holder::FLOCK},
                                   {"lock file naming a live process", Holder::LOCK_FILE}};
  struct Result {
    PtyProcess::Exit exit;
    std::string screen;
    bool message_shown;
    std::string received;
    std::optional<std::string> lock_file_after;
  };
  const std::vector<Result> results = run_concurrently<Result>(cases.size(), [&](size_t i) {
    Modem modem(STANDIN_MODEM_BIN);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for(modem.path()));
    PtyProcess::Options options = dialward(dir, {"init"});
    int held = -1;
    if (cases[i].holder == Holder::FLOCK) {
      held = open(modem.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (held < 0 || flock(held, LOCK_EX) != 0) throw std::runtime_error("flock");
    } else {
      // This test process is the live owner.
      options.lock_files = {{uucp_lock_name(modem.path()), uucp_lock_line(getpid())}};
    }
    PtyProcess p(options);
    Result result;
    result.exit = p.wait_exit(15s);
    result.screen = screen_dump(p);
    result.message_shown = p.shows("Runtime error 005 at run_init.");
    result.lock_file_after = lock_file(p, modem);
    modem.stop();
    result.received = modem.received();
    if (held >= 0) close(held);
    return result;
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Result& r = results[i];
    EXPECT_TRUE(r.exit.exited);
    EXPECT_EQ(r.exit.status, 5) << r.screen;
    EXPECT_TRUE(r.message_shown) << r.screen;
    EXPECT_EQ(r.received, "") << "bytes reached a port in use";
    if (cases[i].holder == Holder::LOCK_FILE) {
      EXPECT_EQ(r.lock_file_after, uucp_lock_line(getpid()))
          << "the other program's lock was touched";
    } else {
      EXPECT_EQ(r.lock_file_after, std::nullopt) << "a lock file was left";
    }
  }
}

TEST(PortInUse, StaleLockFileIsTakenOver) {
  if (!PtyProcess::private_lock_dir_supported()) GTEST_SKIP() << NO_PRIVATE_LOCK_DIR;
  Modem modem(STANDIN_MODEM_BIN);
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  PtyProcess::Options options = dialward(dir, {"init"});
  options.lock_files = {{uucp_lock_name(modem.path()), uucp_lock_line(pid_of_ended_process())}};

  PtyProcess p(options);
  ASSERT_TRUE(modem.wait_for_received("\r\n"));
  // While it sends, the lock file is dialward's own.
  EXPECT_EQ(lock_file(p, modem), uucp_lock_line(p.pid()));
  const PtyProcess::Exit exit = p.wait_exit(20s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0) << screen_dump(p);
  modem.stop();
  EXPECT_EQ(modem.received(), DEFAULT_SEQUENCE);
  EXPECT_EQ(lock_file(p, modem), std::nullopt) << "the lock file stayed after the run";
}

TEST(PortInUse, OwnLockFileIsRemovedOnEveryWayOut) {
  if (!PtyProcess::private_lock_dir_supported()) GTEST_SKIP() << NO_PRIVATE_LOCK_DIR;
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
  const std::string fifo = dir.file_path("port.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The read end is held but never read, and the pipe is full before dialward writes.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  fcntl(filler, F_SETPIPE_SZ, 4096);
  const std::string block(4096, 'x');
  while (write(filler, block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  dir.write_file("dialward.dat", default_settings_for(fifo));

  PtyProcess p(dialward(dir, {"init"}));
  ASSERT_TRUE(p.wait_for_text("W A R D E N"));
  // The title stays 2 s, then the line waits up to 10 s: in between the screen must tell the
  // user why the boot is waiting.
  EXPECT_TRUE(p.wait_for_text("Initilizating Modem.. Please wait.....", 7s))
      << "the screen does not say the modem is being initialised\n"
      << screen_dump(p);
  const PtyProcess::Exit exit = p.wait_exit(20s);
  EXPECT_TRUE(exit.exited) << "still waiting on the device after 20 s";
  EXPECT_EQ(exit.status, 160);
  EXPECT_TRUE(p.shows("Runtime error 160 at run_init.")) << screen_dump(p);
  EXPECT_FALSE(p.shows("Modem Initilized"));
  close(filler);
  close(reader);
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
  EXPECT_FALSE(p.shows("Modem Initilized"));
  modem.stop();
  // The two lines before the device went away arrived whole.
  EXPECT_EQ(modem.received().substr(0, 6), "\r\nATZ\r");
  if (!p.lock_dir().empty()) {
    EXPECT_EQ(lock_file(p, modem), std::nullopt) << "the lock file stayed";
  }
}

}  // namespace
