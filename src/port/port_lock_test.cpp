#include "port/port_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "dos/dos_error.h"
#include "harness/lock_cases.h"

namespace {

namespace fs = std::filesystem;

std::string int_bytes(int value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

TEST(LockFileOwner, IsTheLeadingNumberWhateverFollows) {
  struct Case {
    const char* name;
    std::string bytes;
    pid_t owner;
  };
  const Case cases[] = {
      {"cu, lockdev: ten columns and a line end", "      4242\n", 4242},
      {"minicom: the program and the user after the pid", "      4242 minicom root\n", 4242},
      {"no padding, a name after one blank", "4242 kermit\n", 4242},
      {"a tab before, nothing after", "\t4242", 4242},
      {"a line end before", "\n4242\n", 4242},
      {"leading zeros", "0000004242\n", 4242},
      {"four plain digits are ASCII", "4242", 4242},
      {"the binary form: four bytes", int_bytes(4242), 4242},
      {"the binary form starting with a digit", int_bytes(0x31), 0x31},
      {"the binary form of a negative number", int_bytes(-7), 0},
      {"empty", "", 0},
      {"blanks only", "          \n", 0},
      {"no number", "minicom root\n", 0},
      {"a sign is no pid", "-4242\n", 0},
      {"zero", "         0\n", 0},
      {"beyond any pid", "99999999999999999999\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.owner, PortLock::owner_named_in(c.bytes));
  }
}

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

  // The code acquire gives, with the device open as the port is.
  int acquire(PortLock& lock) {
    int fd = open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    int code = lock.acquire(fd, device_);
    close(fd);
    return code;
  }

  static std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::string own_line() {
    char line[16];
    std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(getpid()));
    return line;
  }

  std::string lock_dir_, device_, lock_file_;
  int master_ = -1;
};

// The pid of a process that has already ended.
pid_t ended_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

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
        EXPECT_EQ(own_line(), read_file(lock_file_));
      } else if (file) {
        EXPECT_EQ(bytes, read_file(lock_file_));
      }
    }
    // Let go: what the table says is left.
    if (c.left == lock_cases::Left::NOTHING) {
      EXPECT_EQ(0, lock_cases::kind_at(lock_file_)) << "the lock file stayed";
    } else {
      ASSERT_NE(0, lock_cases::kind_at(lock_file_)) << "it was removed";
      EXPECT_EQ(lock_cases::kind(c), lock_cases::kind_at(lock_file_));
      if (file) {
        EXPECT_EQ(bytes, read_file(lock_file_));
      }
    }
    fs::remove(lock_file_);
    fs::remove(elsewhere);
  }
}

}  // namespace
