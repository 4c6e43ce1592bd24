#include "dos/file_attributes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "dos/dos_file.h"
#include "harness/temp_dir.h"

namespace {

// Each test works in a directory of its own, as drive C:.
class FileAttributes : public ::testing::Test {
 protected:
  std::set<std::string> names() const { return cwd_.names(); }

  ScopedTempCwd cwd_;
};

// A POSIX ACL as the kernel stores it in system.posix_acl_access: a version, then entries of
// tag, permissions and id.
std::string acl_bytes(std::initializer_list<std::array<uint32_t, 3>> entries) {
  std::string bytes;
  const auto put = [&](uint32_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(2, 4);
  for (const auto& [tag, perm, id] : entries) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  return bytes;
}
constexpr uint32_t USER_OBJ = 0x01, USER = 0x02, GROUP_OBJ = 0x04, MASK = 0x10, OTHER = 0x20;
constexpr uint32_t UNDEFINED_ID = 0xffffffff;

// An ACL that lets user 65534 (nobody) read and write, as a user might add.
std::string nobody_may_write() {
  return acl_bytes({{USER_OBJ, 6, UNDEFINED_ID},
                    {USER, 6, 65534},
                    {GROUP_OBJ, 4, UNDEFINED_ID},
                    {MASK, 6, UNDEFINED_ID},
                    {OTHER, 0, UNDEFINED_ID}});
}

std::string attribute(const std::string& file, const char* name) {
  char buffer[256];
  ssize_t n = lgetxattr(file.c_str(), name, buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

TEST_F(FileAttributes, ASaveKeepsTheModeTheACLAndTheExtendedAttributes) {
  write_file("dialward.dat", "old\r\n");
  const std::string acl = nobody_may_write();
  if (setxattr("dialward.dat", "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this file system takes no ACL";
  }
  if (setxattr("dialward.dat", "user.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "this file system takes no user attributes";
  }
  struct stat before {};
  ASSERT_EQ(0, stat("dialward.dat", &before));
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "new\r\n"));
  struct stat after {};
  ASSERT_EQ(0, stat("dialward.dat", &after));
  EXPECT_EQ("new\r\n", read_file("dialward.dat"));
  // Replaced by a rename (a new file made the same), not written in place.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mode, after.st_mode);  // the mask in the group bits, as before
  EXPECT_EQ(acl, attribute("dialward.dat", "system.posix_acl_access"));
  EXPECT_EQ("kept", attribute("dialward.dat", "user.note"));
  EXPECT_EQ((std::set<std::string>{"dialward.dat"}), names());
}

TEST_F(FileAttributes, ANewFileGetsNoACLTheOldOneDidNotHave) {
  write_file("dialward.dat", "old\r\n");
  // A default ACL on the directory, laid after the file: a file created now would get it.
  const std::string acl = nobody_may_write();
  if (setxattr(".", "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this file system takes no ACL";
  }
  chmod("dialward.dat", 0640);
  struct stat before {};
  ASSERT_EQ(0, stat("dialward.dat", &before));
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "new\r\n"));
  EXPECT_EQ("", attribute("dialward.dat", "system.posix_acl_access"));
  struct stat after {};
  ASSERT_EQ(0, stat("dialward.dat", &after));
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(0640u, after.st_mode & 07777);
  EXPECT_EQ("new\r\n", read_file("dialward.dat"));
}

}  // namespace
