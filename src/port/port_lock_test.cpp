#include "port/port_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos_error.h"
#include "harness/files.h"
#include "harness/lock_cases.h"
#include "harness/processes.h"

namespace {

namespace fs = std::filesystem;

// A lock directory of the test's own, and a pseudo-terminal to lock.
class PortLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/dialward-lock-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir_template));
    lock_dir_ = dir_template;
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(0, grantpt(master_));
    ASSERT_EQ(0, unlockpt(master_));
    device_ = ptsname(master_);
    lock_file_ = lock_dir_ + "/" + PortLock::lock_file_name(device_);
  }
  void TearDown() override {
    close(master_);
    fs::remove_all(lock_dir_);
  }

  // The code acquire gives, with the device open as the port is (by `path`, the device's
  // own unless given).
  int acquire(PortLock& lock, const std::string& path = "") {
    const std::string& name = path.empty() ? device_ : path;
    int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    int code = lock.acquire(fd, name);
    close(fd);
    return code;
  }

  // The names in the lock directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(lock_dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string own_line() {
    char line[16];
    std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(getpid()));
    return line;
  }

  void replace_while_taken_over(int rounds, int max_pause_us);

  std::string lock_dir_, device_, lock_file_;
  int master_ = -1;
};

// Every entry of the lock table, met by PortLock in this process: process 1 is the live owner,
// as it is always alive.
TEST_F(PortLockTest, EveryLockTableEntryMeansWhatTheTableSays) {
  const std::string elsewhere = lock_dir_ + "/elsewhere";
  const lock_cases::Pids pids{1, ended_pid(), getpid()};
  for (const lock_cases::LockCase& c : lock_cases::all()) {
    SCOPED_TRACE(c.name);
    if (!lock_cases::can_make(c)) continue;  // only root may make a device node
    if (!lock_cases::make(c, pids, lock_file_, elsewhere)) {
      ADD_FAILURE() << "cannot make it: " << std::strerror(errno);
      continue;
    }
    const std::string bytes = lock_cases::contents(c, pids);
    const bool file = c.entry == lock_cases::Entry::FILE;
    {
      PortLock lock({lock_dir_});
      EXPECT_EQ(c.means == lock_cases::Means::IN_USE ? dos::ACCESS_DENIED : 0, acquire(lock));
      // While the port is held: a taken-over file is ours, anything else as it was.
      if (c.means == lock_cases::Means::TAKEN_OVER) {
        EXPECT_EQ(own_line(), read_bytes(lock_file_));
      } else if (file) {
        EXPECT_EQ(bytes, read_bytes(lock_file_));
      }
    }
    // Let go: what the table says is left.
    if (c.left == lock_cases::Left::NOTHING) {
      EXPECT_EQ(0, lock_cases::kind_at(lock_file_)) << "the lock file stayed";
    } else {
      ASSERT_NE(0, lock_cases::kind_at(lock_file_)) << "it was removed";
      EXPECT_EQ(lock_cases::kind(c), lock_cases::kind_at(lock_file_));
      if (file) {
        EXPECT_EQ(bytes, read_bytes(lock_file_));
      }
    }
    fs::remove(lock_file_);
    fs::remove(elsewhere);
  }
}

TEST_F(PortLockTest, ALinkedPortIsLockedUnderBothNames) {
  char link_dir_template[] = "/tmp/dialward-link-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(link_dir_template));
  const std::string link_dir = link_dir_template;
  const std::string link = link_dir + "/usb-modem";
  ASSERT_EQ(0, symlink(device_.c_str(), link.c_str()));
  const std::vector<std::string> names = PortLock::lock_file_names(link);
  ASSERT_EQ((std::vector<std::string>{PortLock::lock_file_name(device_), "LCK..usb-modem"}), names);
  const std::string given = lock_dir_ + "/LCK..usb-modem";
  const lock_cases::Pids pids{1, ended_pid(), getpid()};

  enum class Under { NOTHING, DEVICE_NAME, GIVEN_NAME };
  struct Case {
    const char* name;
    Under under;
    lock_cases::Owner owner;
    int code;
  };
  const Case cases[] = {
      {"no lock file: both made", Under::NOTHING, lock_cases::Owner::NOBODY, 0},
      {"a live lock under the name as given", Under::GIVEN_NAME, lock_cases::Owner::LIVE,
       dos::ACCESS_DENIED},
      {"a live lock under the device's name", Under::DEVICE_NAME, lock_cases::Owner::LIVE,
       dos::ACCESS_DENIED},
      {"a stale lock under the name as given: taken over", Under::GIVEN_NAME,
       lock_cases::Owner::DEAD, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const lock_cases::LockCase entry{
        "", lock_cases::Entry::FILE,   lock_cases::Contents::CU, c.owner,
        0,  lock_cases::Means::IN_USE, lock_cases::Left::AS_MADE};
    const std::string planted = c.under == Under::GIVEN_NAME ? given : lock_file_;
    if (c.under != Under::NOTHING) {
      ASSERT_TRUE(lock_cases::make(entry, pids, planted, "")) << std::strerror(errno);
    }
    {
      PortLock lock({lock_dir_});
      EXPECT_EQ(c.code, acquire(lock, link));
      if (c.code == 0) {
        EXPECT_EQ(own_line(), read_bytes(lock_file_));
        EXPECT_EQ(own_line(), read_bytes(given));
      } else {
        EXPECT_EQ(lock_cases::contents(entry, pids), read_bytes(planted)) << "it was touched";
        EXPECT_EQ(std::vector<std::string>{planted.substr(lock_dir_.size() + 1)}, entries())
            << "a lock file was made for a port in use";
      }
    }
    if (c.code == 0) {
      EXPECT_EQ(std::vector<std::string>{}, entries()) << "a lock file stayed";
    }
    fs::remove(lock_file_);
    fs::remove(given);
  }
  fs::remove_all(link_dir);
}

// ---- another program's lock put in place of the stale one, or of ours ------------------------

TEST_F(PortLockTest, ALockPutInPlaceOfOursIsLeftOnTheWayOut) {
  {
    PortLock lock({lock_dir_});
    ASSERT_EQ(0, acquire(lock));
    ASSERT_EQ(own_line(), read_bytes(lock_file_));
    // Another program that took ours for stale puts its own lock in its place.
    const std::string theirs = lock_dir_ + "/theirs";
    std::ofstream(theirs) << "         1\n";
    ASSERT_EQ(0, rename(theirs.c_str(), lock_file_.c_str()));
  }
  EXPECT_EQ("         1\n", read_bytes(lock_file_)) << "another program's lock was removed";
}

// Rounds of a stale lock replaced by another program's live one (process 1's) after a pause of
// up to max_pause_us, so at every moment of the take-over: before it is read, between reading
// and taking over, after, and while the port is held. Whatever the order, the live lock is
// under the name at the end, and nothing else is left.
void PortLockTest::replace_while_taken_over(int rounds, int max_pause_us) {
  const std::string fresh = "         1\n";
  char stale_line[16];
  std::snprintf(stale_line, sizeof stale_line, "%10d\n", static_cast<int>(ended_pid()));
  const std::string theirs = lock_dir_ + "/theirs";
  std::mt19937 random(12345);
  int refused = 0, taken = 0;
  for (int round = 0; round < rounds; ++round) {
    std::ofstream(lock_file_) << stale_line;
    std::ofstream(theirs) << fresh;
    std::atomic<bool> go{false};
    const auto spin = std::chrono::nanoseconds(random() % (max_pause_us * 1000));
    std::thread other([&] {
      while (!go.load()) {
      }
      const auto until = std::chrono::steady_clock::now() + spin;
      while (std::chrono::steady_clock::now() < until) {
      }
      rename(theirs.c_str(), lock_file_.c_str());
    });
    int code = 0;
    {
      PortLock lock({lock_dir_});
      go = true;
      code = acquire(lock);
      other.join();
    }
    ASSERT_TRUE(code == 0 || code == dos::ACCESS_DENIED) << code;
    ++(code == 0 ? taken : refused);
    ASSERT_EQ(fresh, read_bytes(lock_file_)) << "round " << round << ": the live lock was removed";
    ASSERT_EQ(std::vector<std::string>{lock_file_.substr(lock_dir_.size() + 1)}, entries())
        << "round " << round;
  }
  // Both outcomes come up; which one each round has is the scheduler's.
  std::printf("taken over %d times, refused %d times\n", taken, refused);
}

TEST_F(PortLockTest, AStaleLockIsTakenOverWithoutRemovingOneThatReplacedIt) {
  replace_while_taken_over(500, 150);
}

// Makes renameat2 with RENAME_EXCHANGE fail with EINVAL in the calling thread, as on a file
// system that cannot swap (NFS, say). False when no such filter can be set here.
bool refuse_swapping_in_this_thread() {
#if defined(__x86_64__)
  constexpr unsigned ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned ARCH = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // The flags' low word (both architectures are little-endian).
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#endif
}

TEST_F(PortLockTest, WhereNothingCanBeSwappedAStaleLockIsJudgedAside) {
  std::string skipped;
  // The filter holds for this thread only (and the threads it starts), not for the rest of
  // the tests.
  std::thread filtered([&] {
    if (!refuse_swapping_in_this_thread()) {
      skipped = "no seccomp filter can be set here to take RENAME_EXCHANGE away";
      return;
    }
    const std::string a = lock_dir_ + "/a", b = lock_dir_ + "/b";
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    ASSERT_NE(0, renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
    ASSERT_EQ(EINVAL, errno);
    fs::remove(a);
    fs::remove(b);

    const lock_cases::Pids pids{1, ended_pid(), getpid()};
    for (const lock_cases::Owner owner : {lock_cases::Owner::DEAD, lock_cases::Owner::LIVE}) {
      const bool live = owner == lock_cases::Owner::LIVE;
      SCOPED_TRACE(live ? "a live lock" : "a stale lock");
      const lock_cases::LockCase entry{
          "", lock_cases::Entry::FILE,   lock_cases::Contents::CU, owner,
          0,  lock_cases::Means::IN_USE, lock_cases::Left::AS_MADE};
      ASSERT_TRUE(lock_cases::make(entry, pids, lock_file_, "")) << std::strerror(errno);
      {
        PortLock lock({lock_dir_});
        EXPECT_EQ(live ? dos::ACCESS_DENIED : 0, acquire(lock));
        EXPECT_EQ(live ? lock_cases::contents(entry, pids) : own_line(), read_bytes(lock_file_));
        EXPECT_EQ(std::vector<std::string>{lock_file_.substr(lock_dir_.size() + 1)}, entries());
      }
      EXPECT_EQ(live ? std::vector<std::string>{lock_file_.substr(lock_dir_.size() + 1)}
                     : std::vector<std::string>{},
                entries());
      fs::remove(lock_file_);
    }
    // Moving aside takes longer than swapping: the other program comes later too.
    replace_while_taken_over(300, 1000);
  });
  filtered.join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
