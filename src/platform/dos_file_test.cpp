/*
 * Checks that opening for reading accepts a regular file and refuses other entries with the right
 * code and flag, and that a refused replacement leaves the entry's type as it was. The fixture
 * enters a new temporary directory before each test, so the relative names used here land there.
 * The current directory belongs to the whole process, so these tests cannot share one process in
 * parallel.
 */
#include "platform/dos_file.h"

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

namespace {

namespace fs = std::filesystem;

// Each test works in a directory of its own, as drive C:.
class DosFile : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/dialward-dosfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leaves the directory before deleting it, so that the process is not left in one that is
    // gone.
    fs::current_path(old_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  static std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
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

  fs::path old_;
  std::string dir_;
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
    // The cases share one directory, and mkfifo and create_symlink fail on a name already taken. A
    // link is removed itself, not the device it points to.
    for (const char* name : {"dialward.dat", "fifo", "gone.dat"}) fs::remove_all(name, ignored);
    c.lay();
    int fd = -1;
    // Starts as the opposite of the expected value, so the check passes only if the call sets it.
    bool no_file = !c.no_file;
    EXPECT_EQ(c.code, dos::open_for_reading("dialward.dat", fd, no_file));
    EXPECT_EQ(c.no_file, no_file);
    EXPECT_EQ(-1, fd);
    // The code 2 cases stay out: there replace_file would create the file rather than refuse.
    if (c.code == 5) {
      // symlink_status does not follow links, so a link overwritten by a plain file would be
      // noticed.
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
  // The file is opened with O_NONBLOCK, so this shows that the flag was cleared afterwards.
  EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
  char buffer[16];
  EXPECT_EQ(5, read(fd, buffer, sizeof buffer));
  close(fd);
}

}  // namespace
