// Other programs and other users in the lock directory. A lock file of dialward's that another
// program takes while dialward sends: minicom, finding
// a lock it judged stale a second earlier, removes it by name and writes its own, although the
// name by then holds dialward's fresh lock. dialward looks at its lock before each line and
// stops with 5 once the lock is no longer its own, so only the line under way meets the other
// program's use of the port. On the real binary, with the stand-in modem holding the lines
// (XOFF) while the lock is taken, so that no line after the first can have gone before it:
// the lock is taken once it exists, which is before the first line or while it waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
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

bool wait_for_file(const std::string& path, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(LockTakenOver, WhileSendingEndsTheRunBeforeTheNextLine) {
  if (!PtyProcess::private_lock_dir_supported()) {
    GTEST_SKIP() << PtyProcess::no_private_lock_dir_reason();
  }
  struct Case {
    const char* name;
    bool replaced;  // false: only removed
  };
  const std::vector<Case> cases = {
      {"removed and replaced by another program's lock (minicom)", true},
      {"removed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Modem modem(STANDIN_MODEM_BIN, {"--hold"});
    TempDir dir;
    dir.write_file("dialward.dat",
                   settings_file({"AT1", "AT2", "AT3", "14400", "Unlocked", modem.path()}));
    PtyProcess p(dialward(dir, {"init"}));
    const std::string lock = p.lock_dir() + "/" + uucp_lock_name(modem.path());
    ASSERT_TRUE(wait_for_file(lock, 20s)) << screen_dump(p);
    // The lock is taken from under dialward before its first line or while that line waits.
    ASSERT_EQ(unlink(lock.c_str()), 0);
    const std::string others = uucp_lock_line(getpid());
    if (c.replaced) write_file(lock, others);
    kill(modem.pid(), SIGUSR1);  // the modem takes the lines again

    const PtyProcess::Exit exit = p.wait_exit(20s);
    EXPECT_EQ(exit.status, 5) << screen_dump(p);
    EXPECT_TRUE(p.shows("Runtime error 005 at run_init.")) << screen_dump(p);
    modem.stop();
    const std::string received = modem.received();
    EXPECT_TRUE(received.empty() || received == "\r\n")
        << "only the line under way may reach the port: " << escaped(received);
    if (c.replaced) {
      EXPECT_EQ(read_bytes(lock), others) << "the other program's lock was touched";
    } else {
      EXPECT_FALSE(std::filesystem::exists(lock));
    }
  }
}

// Scratch files of another user's, in the names a take-over of dialward's would give them
// (LTMP.pid.n): not dialward's to clear, however old, unheld and stale they are. root's
// init at boot met nobody's and removed them.
TEST(LockScratch, AnotherUsersAreKept) {
  if (!PtyProcess::private_lock_dir_supported()) {
    GTEST_SKIP() << PtyProcess::no_private_lock_dir_reason();
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  ChildSpawn ended;
  ended.argv = {"/bin/true"};
  const pid_t dead = ended.start();
  waitpid(dead, nullptr, 0);
  const std::vector<std::string> others = {"LTMP.4242.7", "LTMP.77.3"};
  const std::string own = "LTMP." + std::to_string(dead) + ".0";  // root's: removed
  Modem modem(STANDIN_MODEM_BIN);
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  PtyProcess::Options options = dialward(dir, {"init"});
  for (const std::string& name : others) options.lock_files.push_back({name, uucp_lock_line(dead)});
  options.lock_files.push_back({own, uucp_lock_line(dead)});
  options.prepare_lock_dir = [&](const std::string& path) {
    const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    for (const auto& [name, bytes] : options.lock_files) {
      const std::string at = path + "/" + name;
      if (utimensat(AT_FDCWD, at.c_str(), hour_ago, 0) != 0) throw std::runtime_error("utime");
      if (name != own && lchown(at.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
    }
  };
  PtyProcess p(options);
  EXPECT_EQ(p.wait_exit(20s).status, 0) << screen_dump(p);
  for (const std::string& name : others) {
    EXPECT_TRUE(std::filesystem::exists(p.lock_dir() + "/" + name)) << name << " was removed";
  }
  EXPECT_FALSE(std::filesystem::exists(p.lock_dir() + "/" + own)) << "root's own leftover stayed";
}

}  // namespace
