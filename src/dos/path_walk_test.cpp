/*
 * Lays links, plain files and gaps in a temporary directory and checks, through the calls that
 * load and save files, which paths are followed and which code comes back. Where a link is
 * refused, the files behind it are checked as well as the code. The two tests that give a link to
 * another owner need root and are skipped otherwise.
 */
#include "dos/path_walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "dos/dos_file.h"
#include "harness/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each test works in a directory of its own, as drive C:.
class PathWalk : public ::testing::Test {
 protected:
  std::set<std::string> names() const { return cwd_.names(); }

  ScopedTempCwd cwd_;
};

TEST_F(PathWalk, AnotherUsersLinkIsNeitherReadNorWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to lay another user's link";
  write_file("target.dat", "root's\r\n");
  fs::create_symlink("target.dat", "dialward.dat");
  // lchown changes the link itself; chown would follow it and give away the target.
  ASSERT_EQ(0, lchown("dialward.dat", 65534, 65534));
  int fd = -1;
  // Starts true so that the check below shows the call cleared it.
  bool no_file = true;
  EXPECT_EQ(5, dos::open_for_reading("dialward.dat", fd, no_file));
  EXPECT_FALSE(no_file);
  EXPECT_EQ(5, dos::replace_file("dialward.dat", "new\r\n"));
  EXPECT_EQ("root's\r\n", read_file("target.dat"));
  EXPECT_EQ((std::set<std::string>{"dialward.dat", "target.dat"}), names());
}

TEST_F(PathWalk, OwnLinksToDirectoriesAreFollowed) {
  fs::create_directory("real");
  write_file("real/dialward.dat", "old\r\n");
  fs::create_directory_symlink("real", "cfg");
  fs::create_symlink("cfg/dialward.dat", "dialward.dat");
  int fd = -1;
  ASSERT_EQ(0, dos::open_for_reading("cfg/dialward.dat", fd));
  close(fd);
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "new\r\n"));
  EXPECT_EQ("new\r\n", read_file("real/dialward.dat"));
  EXPECT_TRUE(fs::is_symlink("cfg"));
  // A rename onto the name given would have put a plain file in place of this link.
  EXPECT_TRUE(fs::is_symlink("dialward.dat"));
  EXPECT_EQ((std::set<std::string>{"dialward.dat"}), [] {
    std::set<std::string> found;
    for (auto& e : fs::directory_iterator("real")) found.insert(e.path().filename());
    return found;
  }());
}

TEST_F(PathWalk, AMissingDirectoryOnTheWayIsPathNotFound) {
  int fd = -1;
  EXPECT_EQ(3, dos::open_for_reading("gone/dialward.dat", fd));
  EXPECT_EQ(3, dos::replace_file("gone/dialward.dat", "new\r\n"));
  // The link may be followed, but its target is missing with a name still to come, so the walk
  // ends in ENOENT.
  fs::create_symlink("gone", "cfg");
  EXPECT_EQ(3, dos::replace_file("cfg/dialward.dat", "new\r\n"));
  // A plain file in the middle of a path is ENOTDIR in the walk, expected here as the same code as
  // a missing directory.
  write_file("plain", "x");
  EXPECT_EQ(3, dos::replace_file("plain/dialward.dat", "new\r\n"));
}

TEST_F(PathWalk, AnotherUsersLinkToADirectoryIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to lay another user's link";
  fs::create_directory("secret");
  write_file("secret/dialward.dat", "root's\r\n");
  fs::create_directory_symlink("secret", "cfg");
  ASSERT_EQ(0, lchown("cfg", 65534, 65534));
  // Met in the path itself, and reached through root's own link.
  fs::create_symlink("cfg/dialward.dat", "dialward.dat");
  // Its target does not exist, so a save that followed it would create a file in secret.
  fs::create_symlink("cfg/new.dat", "new.dat");
  for (const char* name : {"cfg/dialward.dat", "dialward.dat", "new.dat", "cfg/new.dat"}) {
    SCOPED_TRACE(name);
    int fd = -1;
    bool no_file = true;
    EXPECT_EQ(5, dos::open_for_reading(name, fd, no_file));
    EXPECT_FALSE(no_file);
    EXPECT_EQ(5, dos::replace_file(name, "new\r\n"));
  }
  EXPECT_EQ("root's\r\n", read_file("secret/dialward.dat"));
  EXPECT_FALSE(fs::exists("secret/new.dat"));
}

}  // namespace
