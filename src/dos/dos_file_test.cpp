/*
 * Runs the opening and saving of files against names and directories that must be refused, plus
 * one plain file that must open. The failure codes are compared as bare numbers, 2 for a missing
 * file and 5 for access denied. Each refusal is also checked for what it leaves behind: the name
 * keeps its type, or the directory stays empty. Tests that need file flags, or a user other than
 * root, skip themselves where they cannot run.
 */
#include "dos/dos_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "harness/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each test works in a directory of its own, as drive C:.
class DosFile : public ::testing::Test {
 protected:
  static std::set<std::string> names() {
    std::set<std::string> found;
    for (auto& e : fs::directory_iterator(".")) found.insert(e.path().filename());
    return found;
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
    // The cases share one directory, and a FIFO left by an earlier one would make the next mkfifo
    // fail. remove_all takes a link itself, not its target, so /dev/zero is not touched.
    for (const char* name : {"dialward.dat", "fifo", "gone.dat"}) fs::remove_all(name, ignored);
    c.lay();
    int fd = -1;
    // Starts as the opposite of the expected value, so the check passes only if the call sets it.
    bool no_file = !c.no_file;
    EXPECT_EQ(c.code, dos::open_for_reading("dialward.dat", fd, no_file));
    EXPECT_EQ(c.no_file, no_file);
    EXPECT_EQ(-1, fd);
    // Only the refused names: for a missing one replace_file would create the file instead.
    // symlink_status does not follow links, so a link has to be a link still.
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
  // The file is opened with O_NONBLOCK to get past a FIFO, and the flag is taken off again before
  // the descriptor is handed over.
  EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
  char buffer[16];
  EXPECT_EQ(5, read(fd, buffer, sizeof buffer));
  close(fd);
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
  // The flag has to come off again, as an append-only directory cannot be removed.
  ioctl(dir, FS_IOC_SETFLAGS, &plain);
  close(dir);
}

TEST_F(DosFile, ADirectoryTheUserMayNotWriteStillRefusesANewFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any directory";
  fs::create_directory("box");
  chmod("box", 0555);
  EXPECT_EQ(5, dos::replace_file("box/dialward.dat", "new\r\n"));
  chmod("box", 0755);
  EXPECT_TRUE(fs::is_empty("box"));
}

}  // namespace
