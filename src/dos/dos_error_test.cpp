/*
 * Checks the failure codes as literal numbers, so that a changed constant fails here, and then how
 * DOS device names and the drive C prefix are resolved. The path cases ask the real file system,
 * so they rely on /tmp existing and on the made-up names being absent.
 */
#include "dos/dos_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "dos/dos_names.h"

namespace {

TEST(DosError, CodesForErrors) {
  struct Case {
    int err;
    int code;
  };
  // EINVAL has no case of its own in the switch and stands for the errors that fall to the
  // default.
  const Case cases[] = {
      {ENOENT, 2},  {ENOTDIR, 3},  {ENAMETOOLONG, 3}, {ELOOP, 3},   {EMFILE, 4},
      {ENFILE, 4},  {EACCES, 5},   {EPERM, 5},        {EISDIR, 5},  {ETXTBSY, 5},
      {EBUSY, 5},   {ENOSPC, 101}, {EDQUOT, 101},     {EFBIG, 101}, {EROFS, 150},
      {ENXIO, 152}, {ENODEV, 152}, {ENOMEDIUM, 152},  {EIO, 160},   {EINVAL, 162},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(c.code, dos::code_for_io(c.err));
  }
}

TEST(DosError, MissingNameOrMissingDirectory) {
  // With no slash the parent counts as present, so the code stays 2; in the last two cases the
  // parent fails its stat and the code becomes 3.
  EXPECT_EQ(2, dos::code_for_path(ENOENT, "no-such-file"));
  EXPECT_EQ(2, dos::code_for_path(ENOENT, "/tmp/no-such-file"));
  EXPECT_EQ(3, dos::code_for_path(ENOENT, "/no-such-dir/file"));
  EXPECT_EQ(3, dos::code_for_path(ENOENT, "no-such-dir/file"));
}

TEST(DosNames, Devices) {
  using Kind = dos::Device::Kind;
  struct Case {
    const char* name;
    Kind kind;
    const char* path;
    bool named;
  };
  // COM numbers start at 1 and ttyS numbers at 0, so Com2 is expected as /dev/ttyS1. COM5 is
  // expected back unchanged as a path, with named false.
  const Case cases[] = {
      {"Com2", Kind::PATH, "/dev/ttyS1", true},
      {"COM1:", Kind::PATH, "/dev/ttyS0", true},
      {"com4", Kind::PATH, "/dev/ttyS3", true},
      {"aux", Kind::PATH, "/dev/ttyS0", true},
      {"NUL", Kind::PATH, "/dev/null", true},
      {"con", Kind::DISPLAY, "", true},
      {"", Kind::STANDARD_OUTPUT, "", false},
      {"COM5", Kind::PATH, "COM5", false},
      {"/dev/ttyUSB0", Kind::PATH, "/dev/ttyUSB0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos::Device d = dos::resolve_device(c.name);
    EXPECT_EQ(c.kind, d.kind);
    EXPECT_EQ(c.path, d.path);
    EXPECT_EQ(c.named, d.named);
  }
}

TEST(DosNames, DriveC) {
  EXPECT_EQ("dialward.dat", dos::path_on_drive_c("c:dialward.dat"));
  EXPECT_EQ("dialward.dat", dos::path_on_drive_c("C:dialward.dat"));
  EXPECT_EQ("dialward.dat", dos::path_on_drive_c("dialward.dat"));
}

}  // namespace
