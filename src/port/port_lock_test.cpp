#include "port/port_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "dos/dos_error.h"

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

TEST_F(PortLockTest, ALockFileIsReadAsOtherProgramsWriteIt) {
  enum class After { KEPT, OURS };
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
    int age_s;  // how long ago the file was last written
    int code;
    After after;
  };
  // Process 1 is always alive.
  const Case cases[] = {
      {"cu: a live pid", [] { return std::string("         1\n"); }, 0, dos::ACCESS_DENIED,
       After::KEPT},
      {"minicom: a live pid, the program and the user",
       [] { return std::string("         1 minicom root\n"); }, 0, dos::ACCESS_DENIED, After::KEPT},
      {"minicom: a live pid, written long ago",
       [] { return std::string("         1 minicom root\n"); }, 3600, dos::ACCESS_DENIED,
       After::KEPT},
      {"the binary form: a live pid", [] { return int_bytes(1); }, 0, dos::ACCESS_DENIED,
       After::KEPT},
      {"empty, just made", [] { return std::string(); }, 0, dos::ACCESS_DENIED, After::KEPT},
      {"empty, made a minute ago", [] { return std::string(); }, 60, 0, After::OURS},
      {"minicom: the process gone",
       [] {
         char line[64];
         std::snprintf(line, sizeof line, "%10ld minicom root\n", static_cast<long>(ended_pid()));
         return std::string(line);
       },
       0, 0, After::OURS},
      {"no number in it", [] { return std::string("minicom root\n"); }, 0, 0, After::OURS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.bytes();
    std::ofstream(lock_file_, std::ios::binary) << bytes;
    timespec times[2] = {{time(nullptr) - c.age_s, 0}, {time(nullptr) - c.age_s, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, lock_file_.c_str(), times, 0));
    {
      PortLock lock({lock_dir_});
      EXPECT_EQ(c.code, acquire(lock));
      EXPECT_EQ(c.after == After::KEPT ? bytes : own_line(), read_file(lock_file_));
    }
    fs::remove(lock_file_);
  }
}

TEST_F(PortLockTest, AnythingButARegularFileIsInUseAndLeftAlone) {
  const std::string elsewhere = lock_dir_ + "/elsewhere";
  struct Case {
    const char* name;
    std::function<int(const std::string& path)> make;  // 0 when made
    mode_t kind;
  };
  const Case cases[] = {
      // Opening it to read would wait for a writer for ever.
      {"a FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0644); }, S_IFIFO},
      {"a directory", [](const std::string& path) { return mkdir(path.c_str(), 0755); }, S_IFDIR},
      {"a socket", [](const std::string& path) { return mknod(path.c_str(), S_IFSOCK | 0644, 0); },
       S_IFSOCK},
      {"a device (/dev/null's)",
       [](const std::string& path) { return mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)); },
       S_IFCHR},
      {"a link to a lock file naming a dead process",
       [&](const std::string& path) {
         std::ofstream(elsewhere) << "         " << ended_pid() << "\n";
         return symlink(elsewhere.c_str(), path.c_str());
       },
       S_IFLNK},
      {"a link to a FIFO",
       [&](const std::string& path) {
         fs::remove(elsewhere);
         if (mkfifo(elsewhere.c_str(), 0644) != 0) return -1;
         return symlink(elsewhere.c_str(), path.c_str());
       },
       S_IFLNK},
      {"a link to nothing",
       [](const std::string& path) { return symlink("/nonexistent/lock", path.c_str()); }, S_IFLNK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.make(lock_file_) != 0) {
      if (errno == EPERM && geteuid() != 0) continue;  // only root may make a device node
      ADD_FAILURE() << "cannot make it: " << std::strerror(errno);
      continue;
    }
    {
      PortLock lock({lock_dir_});
      EXPECT_EQ(dos::ACCESS_DENIED, acquire(lock));
    }
    struct stat st {};
    ASSERT_EQ(0, lstat(lock_file_.c_str(), &st)) << "it was removed";
    EXPECT_EQ(c.kind, st.st_mode & S_IFMT);
    fs::remove(lock_file_);
    fs::remove(elsewhere);
  }
}

}  // namespace
