/*
 * Runs tables of owners, modes and sysctl levels through the two rules and compares each answer
 * with the one written in the row. The directory is a stat built in memory and the levels are set
 * by hand, so neither the running kernel's settings nor the user running the tests changes a
 * result.
 */
#include "dos/link_protections.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Fills in only the mode and owner, the two fields the rules read.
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
  // Two rows have the protection off and still expect a refusal, because ownership is judged
  // first. In the third user's 01777 directory root's link passes that test (owner 0), but both
  // mode bits are set and 1002 is not 0, so it is refused.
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
    // The second value is fixed at 1, as following a link does not depend on it.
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
  // The last three rows turn on the write bits: in 01770 level 1 allows the write and level 2
  // refuses it, while 01755 has no group or other write bit and is allowed even at level 2.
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

}  // namespace
