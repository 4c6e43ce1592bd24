#include "dos/dos_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "harness/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct stat directory(mode_t mode, uid_t owner) {
  struct stat st {};
  st.st_mode = S_IFDIR | mode;
  st.st_uid = owner;
  return st;
}

TEST(DosFileRules, LinksAreFollowedOnlyWhereTheKernelWouldAndWhenTheyAreTrusted) {
  constexpr uid_t ROOT = 0, USER = 1000, OTHER = 1001, THIRD = 1002;
  struct Case {
    const char* name;
    int protected_symlinks;
    uid_t follower, link_owner;
    mode_t dir_mode;
    uid_t dir_owner;
    bool followed;
  };
  const Case cases[] = {
      {"own link in own directory", 1, USER, USER, 0755, USER, true},
      {"root's link, any directory of root's", 1, USER, ROOT, 0755, ROOT, true},
      {"root's own link in /tmp", 1, ROOT, ROOT, 01777, ROOT, true},
      {"another user's link, for root", 0, ROOT, OTHER, 0755, OTHER, false},
      {"another user's link, for a user", 0, USER, OTHER, 0755, OTHER, false},
      {"another user's link in /tmp, for root", 1, ROOT, OTHER, 01777, ROOT, false},
      {"root's link in a third user's sticky world-writable directory", 1, USER, ROOT, 01777, THIRD,
       false},
      {"the same, protection off", 0, USER, ROOT, 01777, THIRD, true},
      {"root's link in root's sticky world-writable directory", 1, USER, ROOT, 01777, ROOT, true},
      {"root's link in a sticky directory not world-writable", 1, USER, ROOT, 01775, THIRD, true},
      {"root's link in a world-writable directory not sticky", 1, USER, ROOT, 0777, THIRD, true},
      {"own link in a third user's sticky world-writable directory", 1, USER, USER, 01777, THIRD,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dos::Protections protections{c.protected_symlinks, 1};
    EXPECT_EQ(c.followed, dos::may_follow_link(protections, c.follower, c.link_owner,
                                               directory(c.dir_mode, c.dir_owner)));
  }
}

TEST(DosFileRules, FilesInStickyDirectoriesAreWrittenOnlyWhereTheKernelWouldOpenThem) {
  constexpr uid_t ROOT = 0, USER = 1000, OTHER = 1001;
  struct Case {
    const char* name;
    int protected_regular;
    uid_t writer, file_owner;
    mode_t dir_mode;
    uid_t dir_owner;
    bool written;
  };
  const Case cases[] = {
      {"not sticky", 2, ROOT, OTHER, 0777, ROOT, true},
      {"protection off", 0, ROOT, OTHER, 01777, ROOT, true},
      {"own file in /tmp", 1, USER, USER, 01777, ROOT, true},
      {"the directory owner's file", 1, USER, OTHER, 01777, OTHER, true},
      {"a user's file in /tmp, for root", 1, ROOT, USER, 01777, ROOT, false},
      {"another user's file in /tmp", 1, USER, OTHER, 01777, ROOT, false},
      {"group-writable sticky directory, level 1", 1, ROOT, USER, 01770, ROOT, true},
      {"group-writable sticky directory, level 2", 2, ROOT, USER, 01770, ROOT, false},
      {"sticky, writable by its owner only", 2, ROOT, USER, 01755, OTHER, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dos::Protections protections{1, c.protected_regular};
    EXPECT_EQ(c.written, dos::may_write_in_place(protections, c.writer, c.file_owner,
                                                 directory(c.dir_mode, c.dir_owner)));
  }
}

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
class DosFile : public ::testing::Test {
 protected:
  static std::set<std::string> names() {
    std::set<std::string> found;
    for (auto& e : fs::directory_iterator(".")) found.insert(e.path().filename());
    return found;
  }
  static pid_t ended_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
  }

  ScopedTempCwd cwd_;
};

TEST_F(DosFile, NamesThatAreNotRegularFilesAreRefusedWithoutBlocking) {
  struct Case {
    const char* name;
    void (*lay)();
    int code;
    bool no_file;
  };
  const Case cases[] = {
      {"nothing", [] {}, 2, true},
      {"a dangling link", [] { fs::create_symlink("gone.dat", "dialward.dat"); }, 2, true},
      {"a directory", [] { fs::create_directory("dialward.dat"); }, 5, true},
      {"a FIFO", [] { ASSERT_EQ(0, mkfifo("dialward.dat", 0600)); }, 5, false},
      {"a link to a device", [] { fs::create_symlink("/dev/zero", "dialward.dat"); }, 5, false},
      {"a link to a FIFO",
       [] {
         ASSERT_EQ(0, mkfifo("fifo", 0600));
         fs::create_symlink("fifo", "dialward.dat");
       },
       5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    for (const char* name : {"dialward.dat", "fifo", "gone.dat"}) fs::remove_all(name, ignored);
    c.lay();
    int fd = -1;
    bool no_file = !c.no_file;
    EXPECT_EQ(c.code, dos::open_for_reading("dialward.dat", fd, no_file));
    EXPECT_EQ(c.no_file, no_file);
    EXPECT_EQ(-1, fd);
    if (c.code == 5) {
      const fs::file_status before = fs::symlink_status("dialward.dat");
      EXPECT_EQ(5, dos::replace_file("dialward.dat", "new\r\n"));
      EXPECT_EQ(before.type(), fs::symlink_status("dialward.dat").type());
    }
  }
}

TEST_F(DosFile, ARegularFileIsOpenedBlockingAsBefore) {
  write_file("dialward.dat", "ATZ\r\n");
  int fd = -1;
  bool no_file = true;
  ASSERT_EQ(0, dos::open_for_reading("dialward.dat", fd, no_file));
  EXPECT_FALSE(no_file);
  EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
  char buffer[16];
  EXPECT_EQ(5, read(fd, buffer, sizeof buffer));
  close(fd);
}

TEST_F(DosFile, ASaveRemovesWhatKilledSavesOfThisUserLeft) {
  const std::string dead = dos::temporary_name(ended_pid(), "AAAAAA");
  // pid 1 is alive whoever we are: its save may still be going on.
  const std::string live = dos::temporary_name(1, "BBBBBB");
  const std::string older_form = ".dialward.CCCCCC";
  for (const std::string& name : {dead, live, older_form}) write_file(name, "half");
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "new\r\n"));
  EXPECT_EQ((std::set<std::string>{"dialward.dat", live, older_form}), names());
  EXPECT_EQ("new\r\n", read_file("dialward.dat"));
}

TEST_F(DosFile, AnotherUsersLeftoversStay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const std::string dead = dos::temporary_name(ended_pid(), "AAAAAA");
  write_file(dead, "half");
  ASSERT_EQ(0, chown(dead.c_str(), 65534, 65534));
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "new\r\n"));
  EXPECT_EQ((std::set<std::string>{"dialward.dat", dead}), names());
}

TEST_F(DosFile, AnotherUsersLinkIsNeitherReadNorWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to lay another user's link";
  write_file("target.dat", "root's\r\n");
  fs::create_symlink("target.dat", "dialward.dat");
  ASSERT_EQ(0, lchown("dialward.dat", 65534, 65534));
  int fd = -1;
  bool no_file = true;
  EXPECT_EQ(5, dos::open_for_reading("dialward.dat", fd, no_file));
  EXPECT_FALSE(no_file);
  EXPECT_EQ(5, dos::replace_file("dialward.dat", "new\r\n"));
  EXPECT_EQ("root's\r\n", read_file("target.dat"));
  EXPECT_EQ((std::set<std::string>{"dialward.dat", "target.dat"}), names());
}

TEST_F(DosFile, AnAppendOnlyDirectoryIsRefusedBeforeAnythingIsCreated) {
  fs::create_directory("box");
  const int dir = open("box", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  int flags = 0;
  if (ioctl(dir, FS_IOC_GETFLAGS, &flags) != 0) {
    close(dir);
    GTEST_SKIP() << "no file flags here";
  }
  const int plain = flags;
  flags |= FS_APPEND_FL;
  if (ioctl(dir, FS_IOC_SETFLAGS, &flags) != 0) {
    close(dir);
    GTEST_SKIP() << "cannot make a directory append-only here";
  }
  EXPECT_EQ(5, dos::replace_file("box/dialward.dat", "new\r\n"));
  EXPECT_TRUE(fs::is_empty("box"));
  ioctl(dir, FS_IOC_SETFLAGS, &plain);
  close(dir);
}

}  // namespace
