// A save keeps what the file is: its ACL (and the group bits under its mask), its extended
// attributes, its owner and group when another user saves it, its other names, and a file
// the user may write is saved in a directory the user may not write. Where a rename cannot
// keep all of that, the real binary writes the file in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "faults.h"
#include "files.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "steps.h"
#include "temp_dir.h"

using namespace std::chrono_literals;
using namespace file_faults;

namespace {

using Stdin = PtyProcess::Options::Stdin;

// What a program prints, and whether it ended with status 0.
struct Output {
  bool ok = false;
  std::string text;
};
Output output_of(const std::vector<std::string>& argv) {
  PtyProcess::Options options;
  options.argv = argv;
  options.stdin_mode = Stdin::DevNull;
  options.stdout_mode = PtyProcess::Options::Stdout::Pipe;
  options.controlling_tty = false;
  PtyProcess p(options);
  const PtyProcess::Exit exit = p.wait_exit(10s);
  return {exit.exited && exit.status == 0, p.stdout_data()};
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return st;
}

TEST(SaveKeepsTheFile, AsItIs) {
  const std::string setfacl = program("setfacl"), getfacl = program("getfacl");
  const std::string setfattr = program("setfattr"), getfattr = program("getfattr");
  struct Case {
    const char* name;
    std::string skip;  // why the case cannot run here, or empty
    // Run as another user where root runs the tests: the case is about what another user
    // may do. As that user itself otherwise.
    bool as_other_user;
    // Lays the case on the saved file; false: this file system cannot hold it.
    std::function<bool(const TempDir&, const std::string& file)> lay;
    std::function<void(const TempDir&, const std::string& file)> check;
  };
  std::string acl_before;
  const std::string no_root = geteuid() != 0 ? "needs root to give files to another user"
                              : !can_run_as_other_user() ? "cannot run as another user here"
                                                         : "";
  const std::vector<Case> cases = {
      {"its ACL entries and mask, the group bits not widened",
       setfacl.empty() || getfacl.empty() ? "setfacl and getfacl are not installed (package acl)"
                                          : "",
       false,
       [&](const TempDir&, const std::string& file) {
         chmod(file.c_str(), 0640);
         if (!output_of({setfacl, "-m", "u:65534:rw,g::r,m::rw", file}).ok) return false;
         acl_before = output_of({getfacl, "-c", "-n", file}).text;
         return acl_before.find("group::r--") != std::string::npos;
       },
       [&](const TempDir&, const std::string& file) {
         const std::string after = output_of({getfacl, "-c", "-n", file}).text;
         EXPECT_EQ(after, acl_before);
         EXPECT_NE(after.find("user:65534:rw-"), std::string::npos) << after;
         EXPECT_NE(after.find("group::r--"), std::string::npos) << after;
         // The group bits show the mask, as before; the group itself still only reads.
         EXPECT_EQ(stat_of(file).st_mode & 07777, 0660u);
       }},
      {"its extended attributes",
       setfattr.empty() || getfattr.empty()
           ? "setfattr and getfattr are not installed (package attr)"
           : "",
       false,
       [&](const TempDir&, const std::string& file) {
         return output_of({setfattr, "-n", "user.note", "-v", "kept", file}).ok;
       },
       [&](const TempDir&, const std::string& file) {
         EXPECT_EQ(output_of({getfattr, "--only-values", "-n", "user.note", file}).text, "kept");
       }},
      {"its owner and group, root:nogroup 664 saved by a member of nogroup", no_root, true,
       [](const TempDir& dir, const std::string& file) {
         chmod(dir.path().c_str(), 0777);
         return chown(file.c_str(), 0, 65534) == 0 && chmod(file.c_str(), 0664) == 0;
       },
       [](const TempDir&, const std::string& file) {
         const struct stat st = stat_of(file);
         EXPECT_EQ(st.st_uid, 0u);
         EXPECT_EQ(st.st_gid, 65534u);
         EXPECT_EQ(st.st_mode & 07777, 0664u);
       }},
      {"its other name", "", false,
       [](const TempDir& dir, const std::string& file) {
         return link(file.c_str(), dir.file_path("other.dat").c_str()) == 0;
       },
       [](const TempDir& dir, const std::string& file) {
         const std::string other = dir.file_path("other.dat");
         EXPECT_EQ(read_bytes(other), read_bytes(file)) << "the other name has the old settings";
         EXPECT_EQ(stat_of(other).st_ino, stat_of(file).st_ino);
         EXPECT_EQ(stat_of(file).st_nlink, 2u);
       }},
      {"a file the user may write in a directory the user may not write",
       geteuid() == 0 ? no_root : "", true,
       [](const TempDir& dir, const std::string& file) {
         if (geteuid() == 0 && chown(file.c_str(), OTHER_UID, OTHER_UID) != 0) return false;
         return chmod(dir.path().c_str(), 0555) == 0;
       },
       [](const TempDir& dir, const std::string&) { chmod(dir.path().c_str(), 0755); }},
  };
  std::vector<std::string> saved = OLD_FIELDS;
  saved[0] = "NEW VALUE";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.skip.empty()) {
      std::printf("skipped %s: %s\n", c.name, c.skip.c_str());
      continue;
    }
    TempDir dir;
    const std::string file = dir.file_path("dialward.dat");
    dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
    chmod(dir.path().c_str(), 0755);
    if (!c.lay(dir, file)) {
      std::printf("skipped %s: this file system cannot hold it\n", c.name);
      continue;
    }
    PtyProcess::Options options = dialward(dir, {"setup"}, Stdin::Pipe);
    if (c.as_other_user && geteuid() == 0) options = as_user(options, OTHER_UID);
    PtyProcess p(options);
    const PtyProcess::Exit exit = run_script(p, SAVE_AND_LEAVE, 20s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 1) << screen_dump(p);
    c.check(dir, file);
    EXPECT_EQ(read_bytes(file), settings_file(saved));
    EXPECT_EQ(save_temporaries(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
