// Port locks against the real binary, where more than one name or more than one program is in
// play: a port named through a link, locked by another program under the name it was given
// (as minicom names its lock for /dev/serial/by-id/...), and a stale lock that another
// program replaces with its own while dialward takes it over. Each run has lock directories
// of its own (see lock_namespace.h), so the host's /run/lock is never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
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
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

pid_t pid_of_ended_process() {
  ChildSpawn spawn;
  spawn.argv = {"/bin/true"};
  const pid_t pid = spawn.start();
  waitpid(pid, nullptr, 0);
  return pid;
}

// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---- a port named through a link ----------------------------------------------------------------

TEST(LinkedPort, IsLockedUnderTheNameAsGivenAndTheDevicesOwn) {
  if (!PtyProcess::private_lock_dir_supported()) {
    GTEST_SKIP() << PtyProcess::no_private_lock_dir_reason();
  }
  enum class Planted { NOTHING, LIVE, STALE };
  struct Case {
    const char* name;
    Planted planted;  // under the name as given
  };
  const std::vector<Case> cases = {
      {"no lock file: dialward holds both names", Planted::NOTHING},
      {"another program's lock under the name as given", Planted::LIVE},
      {"a stale lock under the name as given: taken over", Planted::STALE},
  };
  const pid_t dead = pid_of_ended_process();
  struct Result {
    PtyProcess::Exit exit;
    pid_t pid = 0;
    std::string screen;
    bool message_shown = false;
    std::string received;
    std::string device_name, given_name;
    std::optional<std::string> device_while_sending, given_while_sending;
    std::optional<std::string> device_after, given_after;
  };
  const std::vector<Result> results = run_concurrently<Result>(cases.size(), [&](size_t i) {
    Modem modem(STANDIN_MODEM_BIN);
    TempDir dir;
    // A link named as udev names a serial adapter under /dev/serial/by-id.
    const std::string link = dir.file_path("usb-FTDI_FT232R_A10K-if00-port0");
    if (symlink(modem.path().c_str(), link.c_str()) != 0) throw std::runtime_error("symlink");
    dir.write_file("dialward.dat", default_settings_for(link));
    Result result;
    result.device_name = uucp_lock_name(modem.path());
    result.given_name = "LCK..usb-FTDI_FT232R_A10K-if00-port0";
    PtyProcess::Options options = dialward(dir, {"init"});
    if (cases[i].planted == Planted::LIVE) {
      // This test is the live owner.
      options.lock_files = {{result.given_name, uucp_lock_line(getpid())}};
    } else if (cases[i].planted == Planted::STALE) {
      options.lock_files = {{result.given_name, uucp_lock_line(dead)}};
    }
    PtyProcess p(options);
    result.pid = p.pid();
    const std::string lock_dir = p.lock_dir();
    if (cases[i].planted != Planted::LIVE && modem.wait_for_received("\r\n")) {
      result.device_while_sending = read_bytes(lock_dir + "/" + result.device_name);
      result.given_while_sending = read_bytes(lock_dir + "/" + result.given_name);
    }
    result.exit = p.wait_exit(20s);
    result.screen = screen_dump(p);
    result.message_shown = p.shows("Runtime error 005 at run_init.");
    result.device_after = read_bytes(lock_dir + "/" + result.device_name);
    result.given_after = read_bytes(lock_dir + "/" + result.given_name);
    modem.stop();
    result.received = modem.received();
    return result;
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Result& r = results[i];
    EXPECT_TRUE(r.exit.exited) << "still running after 20 s\n" << r.screen;
    if (cases[i].planted == Planted::LIVE) {
      EXPECT_EQ(r.exit.status, 5) << r.screen;
      EXPECT_TRUE(r.message_shown) << r.screen;
      EXPECT_EQ(escaped(r.received), "") << "bytes reached a port in use";
      EXPECT_EQ(r.given_after, uucp_lock_line(getpid())) << "the other program's lock was touched";
      EXPECT_EQ(r.device_after, std::nullopt) << "a lock file was left";
    } else {
      EXPECT_EQ(r.exit.status, 0) << r.screen;
      EXPECT_EQ(escaped(r.received), escaped(DEFAULT_SEQUENCE));
      // While it sends, both names are dialward's.
      EXPECT_EQ(r.device_while_sending, uucp_lock_line(r.pid)) << r.device_name;
      EXPECT_EQ(r.given_while_sending, uucp_lock_line(r.pid)) << r.given_name;
      EXPECT_EQ(r.device_after, std::nullopt) << "a lock file stayed after the run";
      EXPECT_EQ(r.given_after, std::nullopt) << "a lock file stayed after the run";
    }
  }
}

// ---- a stale lock replaced by another program's while dialward takes it over --------------

// Waits until the file watched by `inotify_fd` is first opened; false after `timeout`.
bool wait_until_opened(int inotify_fd, std::chrono::milliseconds timeout) {
  pollfd pfd{inotify_fd, POLLIN, 0};
  if (poll(&pfd, 1, static_cast<int>(timeout.count())) != 1) return false;
  alignas(inotify_event) char buf[4096];
  return read(inotify_fd, buf, sizeof buf) > 0;
}

TEST(StaleLockRace, AnotherProgramsFreshLockIsNeverRemoved) {
  if (!PtyProcess::private_lock_dir_supported()) {
    GTEST_SKIP() << PtyProcess::no_private_lock_dir_reason();
  }
  // Each round plants a stale lock; the moment dialward first opens it to read it, another
  // program (played by this test, alive throughout) puts its own fresh lock in its place,
  // after a pause that differs from round to round: before dialward takes the stale one over,
  // while it does, or after, while it holds the port. Whichever way a round goes, the fresh
  // lock must be under the name when dialward has ended, and nothing of dialward's be left.
  constexpr size_t ROUNDS = 16;
  const pid_t dead = pid_of_ended_process();
  const std::string fresh = uucp_lock_line(getpid());
  struct Result {
    PtyProcess::Exit exit;
    std::string screen;
    bool replaced = false;
    std::string name;  // of the lock file
    std::optional<std::string> after;
    std::vector<std::string> left;
  };
  const std::vector<Result> results = run_concurrently<Result>(ROUNDS, [&](size_t round) {
    Modem modem(STANDIN_MODEM_BIN);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for(modem.path()));
    const std::string name = uucp_lock_name(modem.path());
    std::string lock_dir;
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) throw std::runtime_error("inotify_init1");
    PtyProcess::Options options = dialward(dir, {"init"});
    options.lock_files = {{name, uucp_lock_line(dead)}, {"theirs", fresh}};
    options.prepare_lock_dir = [&](const std::string& path) {
      lock_dir = path;
      if (inotify_add_watch(watch, (path + "/" + name).c_str(), IN_OPEN) < 0) {
        throw std::runtime_error("inotify_add_watch");
      }
    };
    Result result;
    {
      std::atomic<bool> replaced{false};
      std::thread other;
      {
        PtyProcess p(options);
        other = std::thread([&] {
          if (!wait_until_opened(watch, 15s)) return;
          std::mt19937 random(static_cast<unsigned>(round));
          const auto until =
              std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 400);
          while (std::chrono::steady_clock::now() < until) {
          }
          replaced = rename((lock_dir + "/theirs").c_str(), (lock_dir + "/" + name).c_str()) == 0;
        });
        result.exit = p.wait_exit(20s);
        result.screen = screen_dump(p);
        other.join();
        result.after = read_bytes(lock_dir + "/" + name);
        result.left = names_in(lock_dir);
      }
      result.replaced = replaced;
    }
    close(watch);
    result.name = name;
    return result;
  });
  for (size_t round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Result& r = results[round];
    EXPECT_TRUE(r.exit.exited) << "still running after 20 s\n" << r.screen;
    // Refused, or (the fresh lock put over dialward's own while it held the port) sent.
    EXPECT_TRUE(r.exit.status == 0 || r.exit.status == 5) << r.screen;
    ASSERT_TRUE(r.replaced) << "dialward never read the stale lock\n" << r.screen;
    EXPECT_EQ(r.after, fresh) << "the other program's fresh lock was removed";
    EXPECT_EQ(r.left, std::vector<std::string>{r.name}) << "more than the fresh lock is left";
  }
}

}  // namespace

// ---- what a run killed while taking a lock over leaves -------------------------------------

TEST(LockScratch, LeftoversNoProcessHoldsAreRemovedOthersKept) {
  if (!PtyProcess::private_lock_dir_supported()) {
    GTEST_SKIP() << PtyProcess::no_private_lock_dir_reason();
  }
  // A run killed during a take-over leaves its scratch file (LTMP.pid.n): its own lock line,
  // a stale lock it had swapped out, or nothing. The next run removes those, and nothing that
  // may be live: a scratch file a running take-over holds, one younger than an empty lock's
  // grace, one naming a live process (another program's lock, out for a moment to be judged),
  // and UUCP's own temporaries (LTMP.pid).
  const pid_t dead = pid_of_ended_process();
  const std::string d = std::to_string(dead);
  struct Planted {
    std::string name;
    std::string bytes;
    bool old;
    bool held;
    bool removed;
  };
  const std::vector<Planted> planted = {
      {"LTMP." + d + ".0", uucp_lock_line(dead), true, false, true},
      {"LTMP." + d + ".1", "", true, false, true},
      {"LTMP." + d + ".2", uucp_lock_line(dead), true, true, false},
      {"LTMP." + d + ".3", uucp_lock_line(getpid()), true, false, false},
      {"LTMP." + d + ".4", uucp_lock_line(dead), false, false, false},
      {"LTMP." + d, uucp_lock_line(dead), true, false, false},
  };
  Modem modem(STANDIN_MODEM_BIN);
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  PtyProcess::Options options = dialward(dir, {"init"});
  std::vector<int> holds;
  for (const Planted& file : planted) options.lock_files.push_back({file.name, file.bytes});
  options.prepare_lock_dir = [&](const std::string& path) {
    for (const Planted& file : planted) {
      const std::string at = path + "/" + file.name;
      if (file.old) {
        const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        if (utimensat(AT_FDCWD, at.c_str(), hour_ago, 0) != 0) throw std::runtime_error("utime");
      }
      if (file.held) {
        const int fd = open(at.c_str(), O_RDWR | O_CLOEXEC);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_OFD_SETLK, &whole) != 0) throw std::runtime_error("lock");
        holds.push_back(fd);
      }
    }
  };
  std::vector<std::string> left;
  {
    PtyProcess p(options);
    const PtyProcess::Exit exit = p.wait_exit(20s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0) << screen_dump(p);
    left = names_in(p.lock_dir());
  }
  for (int fd : holds) close(fd);
  std::vector<std::string> kept;
  for (const Planted& file : planted) {
    if (!file.removed) kept.push_back(file.name);
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
}
