/*
 * Checks how DOS-style files are opened, replaced and refused, first as pure rules and then on a
 * real file system. The rule tests feed tables of users, modes and protection levels to functions
 * that only compute an answer, so they need no special user. The fixture tests lay files, links or
 * FIFOs in a scratch directory, call the open or the save, and then compare return code, contents,
 * attributes and directory listing. An inode number that changed shows a save by rename, an
 * unchanged one a write in place. Tests that depend on root, on an ordinary user or on file system
 * features skip themselves where those are lacking.
 */
#include "dos/dos_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/processes.h"
#include "harness/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Fills in type, permission bits and owner and leaves the rest zero, so that a sticky directory of
// any owner can be described without creating it: directory(01777, 0) stands for a root-owned
// /tmp.
struct stat directory(mode_t mode, uid_t owner) {
  struct stat st {};
  st.st_mode = S_IFDIR | mode;
  st.st_uid = owner;
  return st;
}

// Two conditions must both hold: the link belongs to the follower or to root, and the kernel's
// rule for sticky world-writable directories lets it through.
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
  // The kernel's rule wants the link's owner to be the follower or the directory's owner. Root's
  // link (0) for user 1000 in a 01777 directory of user 1002 matches neither and is refused; in
  // root's own directory 0 equals 0 and it is followed. Two rows on other users' links turn the
  // protection off, so that only the ownership condition can refuse them.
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
    // The members are set by position, symlinks first and regular second; both are int, so a swap
    // would compile and test the wrong protection.
    const dos::Protections protections{c.protected_symlinks, 1};
    EXPECT_EQ(c.followed, dos::may_follow_link(protections, c.follower, c.link_owner,
                                               directory(c.dir_mode, c.dir_owner)));
  }
}

// Being root is no exemption here: a refusal depends on who owns the file and the directory and on
// who else may write the directory.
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
  // The 01770 rows differ only in level. Writer 0, file owner 1000 and directory owner 0 give no
  // ownership match, and the directory is writable by its group but not by the world: level 1 lets
  // that pass, level 2 refuses it. Mode 01755 has neither write bit, so even level 2 allows it.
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
  // A name counts only when every part fits: digits for the pid, then exactly six letters or
  // digits. Suffixes of five and seven characters fail, as do an empty pid and a dash in the
  // suffix. 12345678901 is all digits but exceeds 2147483647, the largest 32-bit pid, and must
  // give 0 rather than a wrapped number.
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
  // Lists hidden names too, since the iterator leaves out only "." and "..". Comparing the whole
  // set therefore exposes a forgotten temporary file as well as a missing one. Subdirectories are
  // not entered.
  static std::set<std::string> names() {
    std::set<std::string> found;
    for (auto& e : fs::directory_iterator(".")) found.insert(e.path().filename());
    return found;
  }

  // The relative names in the tests resolve against this directory. The test framework builds a
  // new fixture for each test, so nothing laid by one is met by the next.
  ScopedTempCwd cwd_;
};

TEST_F(DosFile, NamesThatAreNotRegularFilesAreRefusedWithoutBlocking) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas may capture nothing. A failed ASSERT inside one
    // leaves only the lambda, and the loop goes on with the case.
    void (*lay)();
    int code;
    bool no_file;
  };
  // The code and no_file are separate answers: a directory gives 5 yet counts as no file, while a
  // FIFO also gives 5 but does exist under the name.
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
    // Clears what the previous case laid, as mkfifo and create_symlink fail on a name that exists.
    // Names that are absent are ignored through the error code, and a link is removed itself, not
    // what it points to.
    for (const char* name : {"dialward.dat", "fifo", "gone.dat"}) fs::remove_all(name, ignored);
    c.lay();
    int fd = -1;
    // Starts as the opposite of the expected value, so the check passes only if the call really
    // sets it.
    bool no_file = !c.no_file;
    EXPECT_EQ(c.code, dos::open_for_reading("dialward.dat", fd, no_file));
    EXPECT_EQ(c.no_file, no_file);
    EXPECT_EQ(-1, fd);
    // Only refusals are tried with a save; where nothing exists (code 2) a save may rightly create
    // the file. The type is taken without following links, so a link replaced by a regular file
    // would show.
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
  // The open must not block on a FIFO, but a descriptor handed to the caller may not keep
  // O_NONBLOCK set.
  EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
  char buffer[16];
  EXPECT_EQ(5, read(fd, buffer, sizeof buffer));
  close(fd);
}

// A lock on the file as a save holds its new file, taken on an open file description of its
// own; closed, the lock goes.
int hold_as_a_save_would(const std::string& name) {
  // Opened for writing as well, because a write lock is granted only on a descriptor that can
  // write.
  const int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
  // Zeroed, so start and length are 0, which locks the whole file to its end however it grows;
  // l_pid must also be 0 for this kind of lock.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // A lock of the open file description conflicts with other descriptions even within one process.
  // An ordinary process lock would not, and the save called from this same process would not see
  // the file as held. The call does not wait: a file already locked gives -1.
  if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(DosFile, ASaveRemovesWhatKilledSavesOfThisUserLeft) {
  // Judged by whether anyone holds them, not by the pid in the name: pid 1 is alive whoever
  // we are, and our own pid is this process's.
  const std::string dead = dos::temporary_name(ended_pid(), "AAAAAA");
  const std::string live_name = dos::temporary_name(1, "BBBBBB");
  const std::string own_name = dos::temporary_name(getpid(), "DDDDDD");
  // The held files pair with the unheld ones above by the same kind of pid, so only the lock can
  // explain a different fate. The suffixes keep names with equal pids apart.
  const std::string held_dead = dos::temporary_name(ended_pid(), "EEEEEE");
  const std::string held_own = dos::temporary_name(getpid(), "FFFFFF");
  const std::string older_form = ".dialward.CCCCCC";
  for (const std::string& name : {dead, live_name, own_name, held_dead, held_own, older_form}) {
    write_file(name, "half");
  }
  const int holds[] = {hold_as_a_save_would(held_dead), hold_as_a_save_would(held_own)};
  ASSERT_GE(holds[0], 0);
  ASSERT_GE(holds[1], 0);
  // This save removes the three unheld names, whatever their pid. The two held ones stay, and so
  // does the older form, which names no writer.
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "new\r\n"));
  EXPECT_EQ((std::set<std::string>{"dialward.dat", held_dead, held_own, older_form}), names());
  EXPECT_EQ("new\r\n", read_file("dialward.dat"));
  for (int fd : holds) close(fd);
  // Let go, they are leftovers.
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "newer\r\n"));
  EXPECT_EQ((std::set<std::string>{"dialward.dat", older_form}), names());
}

TEST_F(DosFile, ASavesOwnNewFileIsHeldUntilItIsRenamed) {
  // The new file is renamed over the old one by the time the save returns; while it is
  // written, a clean-up running at the same time (another process, or another namespace)
  // finds it held. Seen from outside: after the save nothing of it is left, and the saved
  // file takes a lock at once (nothing holds it any more).
  write_file("dialward.dat", "old\r\n");
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "new\r\n"));
  // The lock belongs to the open description and follows the inode through the rename. Had the
  // save left its descriptor open, this attempt would return -1.
  const int fd = hold_as_a_save_would("dialward.dat");
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_EQ((std::set<std::string>{"dialward.dat"}), names());
}

TEST_F(DosFile, AnotherUsersLeftoversStay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const std::string dead = dos::temporary_name(ended_pid(), "AAAAAA");
  write_file(dead, "half");
  // The leftover is unheld and has a valid name, so its owner is all that spares it. Root could
  // delete it, which means its survival is the save's decision and not a lack of permission.
  ASSERT_EQ(0, chown(dead.c_str(), 65534, 65534));
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "new\r\n"));
  EXPECT_EQ((std::set<std::string>{"dialward.dat", dead}), names());
}

TEST_F(DosFile, AnotherUsersLinkIsNeitherReadNorWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to lay another user's link";
  write_file("target.dat", "root's\r\n");
  fs::create_symlink("target.dat", "dialward.dat");
  // Changes the owner of the link itself; chown would follow it and give target.dat away instead.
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
  // Kept for restoring: as long as the directory is append-only, nothing in it can be removed or
  // renamed.
  const int plain = flags;
  flags |= FS_APPEND_FL;
  if (ioctl(dir, FS_IOC_SETFLAGS, &flags) != 0) {
    close(dir);
    GTEST_SKIP() << "cannot make a directory append-only here";
  }
  // A new file could be created here but then neither renamed nor deleted, so the refusal has to
  // come first. The checks are EXPECT, not ASSERT, so that a failure still reaches the restoring
  // call below.
  EXPECT_EQ(5, dos::replace_file("box/dialward.dat", "new\r\n"));
  EXPECT_TRUE(fs::is_empty("box"));
  ioctl(dir, FS_IOC_SETFLAGS, &plain);
  close(dir);
}

// ---- what the file is ----------------------------------------------------------------------

// A POSIX ACL as the kernel stores it in system.posix_acl_access: a version, then entries of
// tag, permissions and id.
std::string acl_bytes(std::initializer_list<std::array<uint32_t, 3>> entries) {
  std::string bytes;
  // Writes the low byte first on any host, as the attribute's layout demands: 0x0102 in two bytes
  // becomes 02 01.
  const auto put = [&](uint32_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  // Four bytes of version, then eight per entry (2 + 2 + 4), so the five entries used below make 4
  // + 40 = 44 bytes.
  put(2, 4);
  for (const auto& [tag, perm, id] : entries) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  return bytes;
}
constexpr uint32_t USER_OBJ = 0x01, USER = 0x02, GROUP_OBJ = 0x04, MASK = 0x10, OTHER = 0x20;
// The id for entries that name no particular user or group. The kernel gives the same value back
// on reading, which lets the tests compare the attribute byte for byte.
constexpr uint32_t UNDEFINED_ID = 0xffffffff;

// An empty result means the attribute is absent or could not be read, including a value longer
// than the buffer. The link itself is asked, not its target.
std::string attribute(const std::string& file, const char* name) {
  char buffer[256];
  ssize_t n = lgetxattr(file.c_str(), name, buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

TEST_F(DosFile, ASaveKeepsTheModeTheACLAndTheExtendedAttributes) {
  write_file("dialward.dat", "old\r\n");
  // The entries stand in ascending tag order, which the kernel requires. With a mask present the
  // group bits of the mode show the mask (6) and not the group's own 4, so the file's mode reads
  // 0660.
  const std::string acl = acl_bytes({{USER_OBJ, 6, UNDEFINED_ID},
                                     {USER, 6, 65534},
                                     {GROUP_OBJ, 4, UNDEFINED_ID},
                                     {MASK, 6, UNDEFINED_ID},
                                     {OTHER, 0, UNDEFINED_ID}});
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

TEST_F(DosFile, ANewFileGetsNoACLTheOldOneDidNotHave) {
  write_file("dialward.dat", "old\r\n");
  // A default ACL on the directory, laid after the file: a file created now would get it.
  const std::string acl = acl_bytes({{USER_OBJ, 6, UNDEFINED_ID},
                                     {USER, 6, 65534},
                                     {GROUP_OBJ, 4, UNDEFINED_ID},
                                     {MASK, 6, UNDEFINED_ID},
                                     {OTHER, 0, UNDEFINED_ID}});
  if (setxattr(".", "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this file system takes no ACL";
  }
  chmod("dialward.dat", 0640);
  struct stat before {};
  ASSERT_EQ(0, stat("dialward.dat", &before));
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "new\r\n"));
  // The replacement is created under the directory's default ACL and would inherit the entry for
  // user 65534, so the save has to take that off again.
  EXPECT_EQ("", attribute("dialward.dat", "system.posix_acl_access"));
  struct stat after {};
  ASSERT_EQ(0, stat("dialward.dat", &after));
  // Shows that a new file was made and lost the inherited ACL; a write in place would pass the ACL
  // check without testing anything.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(0640u, after.st_mode & 07777);
  EXPECT_EQ("new\r\n", read_file("dialward.dat"));
}

TEST_F(DosFile, AFileWithSeveralNamesIsWrittenInPlace) {
  // 302 bytes shrink to 5, so writing in place has to shorten the file as well as overwrite its
  // start.
  write_file("dialward.dat", std::string(300, 'o') + "\r\n");
  ASSERT_EQ(0, link("dialward.dat", "other.dat"));
  struct stat before {};
  ASSERT_EQ(0, stat("dialward.dat", &before));
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "new\r\n"));
  struct stat after {};
  ASSERT_EQ(0, stat("dialward.dat", &after));
  // A rename would move only one name to the new file and leave other.dat with the old text.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(2u, after.st_nlink);
  EXPECT_EQ("new\r\n", read_file("dialward.dat"));
  EXPECT_EQ("new\r\n", read_file("other.dat"));  // the old tail cut off
  EXPECT_EQ((std::set<std::string>{"dialward.dat", "other.dat"}), names());
}

TEST_F(DosFile, AFileInADirectoryTheUserMayNotWriteIsWrittenInPlace) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any directory";
  fs::create_directory("box");
  write_file("box/dialward.dat", "old\r\n");
  // No name can be created or renamed in the directory, but the file keeps its own write
  // permission, so writing in place is the one way left.
  chmod("box", 0555);
  EXPECT_EQ(0, dos::replace_file("box/dialward.dat", "new\r\n"));
  chmod("box", 0755);
  EXPECT_EQ("new\r\n", read_file("box/dialward.dat"));
}

TEST_F(DosFile, ADirectoryTheUserMayNotWriteStillRefusesANewFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any directory";
  fs::create_directory("box");
  chmod("box", 0555);
  EXPECT_EQ(5, dos::replace_file("box/dialward.dat", "new\r\n"));
  // Write permission is given back so that the scratch directory can be cleaned up.
  chmod("box", 0755);
  EXPECT_TRUE(fs::is_empty("box"));
}

// ---- links in the directories of the path --------------------------------------------------

TEST_F(DosFile, OwnLinksToDirectoriesAreFollowed) {
  fs::create_directory("real");
  write_file("real/dialward.dat", "old\r\n");
  fs::create_directory_symlink("real", "cfg");
  // Two links lie on the way: dialward.dat leads to cfg/dialward.dat, and cfg leads to real.
  fs::create_symlink("cfg/dialward.dat", "dialward.dat");
  int fd = -1;
  ASSERT_EQ(0, dos::open_for_reading("cfg/dialward.dat", fd));
  close(fd);
  ASSERT_EQ(0, dos::replace_file("dialward.dat", "new\r\n"));
  EXPECT_EQ("new\r\n", read_file("real/dialward.dat"));
  EXPECT_TRUE(fs::is_symlink("cfg"));
  EXPECT_TRUE(fs::is_symlink("dialward.dat"));
  // Lists real, where the replaced file lies, because names() looks only at the current directory;
  // a temporary left beside the target would show here.
  EXPECT_EQ((std::set<std::string>{"dialward.dat"}), [] {
    std::set<std::string> found;
    for (auto& e : fs::directory_iterator("real")) found.insert(e.path().filename());
    return found;
  }());
}

TEST_F(DosFile, AMissingDirectoryOnTheWayIsPathNotFound) {
  int fd = -1;
  // 3 is DOS's "path not found", kept apart from 2, which says the directory exists but the file
  // does not. A dangling link or a plain file in the directory's place gives 3 as well.
  EXPECT_EQ(3, dos::open_for_reading("gone/dialward.dat", fd));
  EXPECT_EQ(3, dos::replace_file("gone/dialward.dat", "new\r\n"));
  fs::create_symlink("gone", "cfg");
  EXPECT_EQ(3, dos::replace_file("cfg/dialward.dat", "new\r\n"));
  write_file("plain", "x");
  EXPECT_EQ(3, dos::replace_file("plain/dialward.dat", "new\r\n"));
}

TEST_F(DosFile, AnotherUsersLinkToADirectoryIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to lay another user's link";
  fs::create_directory("secret");
  write_file("secret/dialward.dat", "root's\r\n");
  fs::create_directory_symlink("secret", "cfg");
  ASSERT_EQ(0, lchown("cfg", 65534, 65534));
  // Met in the path itself, and reached through root's own link.
  fs::create_symlink("cfg/dialward.dat", "dialward.dat");
  // There is no new.dat behind the link, yet the answer must be 5 with no_file false, the same as
  // for the existing file: the path is refused at the link.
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
  // Root could have created the file in secret, so its absence shows that the save stopped at the
  // link.
  EXPECT_FALSE(fs::exists("secret/new.dat"));
}

}  // namespace
