#include "dos/save_temporary.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "dos/dos_file.h"
#include "harness/processes.h"
#include "harness/temp_dir.h"

namespace {

TEST(DosFileRules, TemporaryNamesCarryTheirWriter) {
  EXPECT_EQ(".dialward.4711.aB3xYz", dos::temporary_name(4711, "aB3xYz"));
  struct Case {
    const char* name;
    pid_t writer;
  };
  const Case cases[] = {
      {".dialward.4711.aB3xYz", 4711},
      {".dialward.1.000000", 1},
      {".dialward.aB3xYz", 0},  // the older form: no writer to tell it by
      {".dialward.4711.aB3xY", 0},
      {".dialward.4711.aB3xYzz", 0},
      {".dialward..aB3xYz", 0},
      {".dialward.47x1.aB3xYz", 0},
      {".dialward.4711.aB-xYz", 0},
      {".dialward.12345678901.aB3xYz", 0},
      {"dialward.dat", 0},
      {".dialward.dat", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.writer, dos::temporary_writer(c.name));
  }
}

// Each test works in a directory of its own, as drive C:.
class SaveTemporary : public ::testing::Test {
 protected:
  std::set<std::string> names() const { return cwd_.names(); }

  ScopedTempCwd cwd_;
};

// A lock on the file as a save holds its new file, taken on an open file description of its
// own; closed, the lock goes.
int hold_as_a_save_would(const std::string& name) {
  const int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(SaveTemporary, ASaveRemovesWhatKilledSavesOfThisUserLeft) {
  // Judged by whether anyone holds them, not by the pid in the name: pid 1 is alive whoever
  // we are, and our own pid is this process's.
  const std::string dead = dos::temporary_name(ended_pid(), "AAAAAA");
  const std::string live_name = dos::temporary_name(1, "BBBBBB");
  const std::string own_name = dos::temporary_name(getpid(), "DDDDDD");
  const std::string held_dead = dos::temporary_name(ended_pid(), "EEEEEE");
  const std::string held_own = dos::temporary_name(getpid(), "FFFFFF");
  const std::string older_form = ".dialward.CCCCCC";
  for (const std::string& name : {dead, live_name, own_name, held_dead, held_own, older_form}) {
    write_file(name, "half");
  }
  const int holds[] = {hold_as_a_save_would(held_dead), hold_as_a_save_would(held_own)};
  ASSERT_GE(holds[0], 0);
  ASSERT_GE(holds[1], 0);
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "new\r\n"));
  EXPECT_EQ((std::set<std::string>{"dialward.dat", held_dead, held_own, older_form}), names());
  EXPECT_EQ("new\r\n", read_file("dialward.dat"));
  for (int fd : holds) close(fd);
  // Let go, they are leftovers.
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "newer\r\n"));
  EXPECT_EQ((std::set<std::string>{"dialward.dat", older_form}), names());
}

TEST_F(SaveTemporary, ASavesOwnNewFileIsHeldUntilItIsRenamed) {
  // The new file is renamed over the old one by the time the save returns; while it is
  // written, a clean-up running at the same time (another process, or another namespace)
  // finds it held. Seen from outside: after the save nothing of it is left, and the saved
  // file takes a lock at once (nothing holds it any more).
  write_file("dialward.dat", "old\r\n");
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "new\r\n"));
  const int fd = hold_as_a_save_would("dialward.dat");
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_EQ((std::set<std::string>{"dialward.dat"}), names());
}

TEST_F(SaveTemporary, AnotherUsersLeftoversStay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const std::string dead = dos::temporary_name(ended_pid(), "AAAAAA");
  write_file(dead, "half");
  ASSERT_EQ(0, chown(dead.c_str(), 65534, 65534));
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "new\r\n"));
  EXPECT_EQ((std::set<std::string>{"dialward.dat", dead}), names());
}

}  // namespace
