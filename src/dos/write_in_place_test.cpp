/*
 * Saves over files that a rename would not serve, one with two hard links and one in a directory
 * closed to writing, and checks that the new bytes arrive.
 */
#include "dos/write_in_place.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "dos/dos_file.h"
#include "harness/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each test works in a directory of its own, as drive C:.
class WriteInPlace : public ::testing::Test {
 protected:
  std::set<std::string> names() const { return cwd_.names(); }

  ScopedTempCwd cwd_;
};

TEST_F(WriteInPlace, AFileWithSeveralNamesIsWrittenInPlace) {
  // 302 bytes against the 5 of the new text, so the save must also shorten the file.
  write_file("dialward.dat", std::string(300, 'o') + "\r\n");
  ASSERT_EQ(0, link("dialward.dat", "other.dat"));
  struct stat before {};
  ASSERT_EQ(0, stat("dialward.dat", &before));
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "new\r\n"));
  struct stat after {};
  ASSERT_EQ(0, stat("dialward.dat", &after));
  // The same inode shows that no new file took the name, which would have left other.dat with the
  // old text.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(2u, after.st_nlink);
  EXPECT_EQ("new\r\n", read_file("dialward.dat"));
  EXPECT_EQ("new\r\n", read_file("other.dat"));  // the old tail cut off
  EXPECT_EQ((std::set<std::string>{"dialward.dat", "other.dat"}), names());
}

TEST_F(WriteInPlace, AFileInADirectoryTheUserMayNotWriteIsWrittenInPlace) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any directory";
  fs::create_directory("box");
  write_file("box/dialward.dat", "old\r\n");
  // Without write permission no name can be made or renamed here, while the file itself stays
  // writable.
  chmod("box", 0555);
  // A failure here does not end the test, so the mode is still restored below.
  EXPECT_EQ(0, dos::replace_file("box/dialward.dat", "new\r\n"));
  chmod("box", 0755);
  EXPECT_EQ("new\r\n", read_file("box/dialward.dat"));
}

}  // namespace
