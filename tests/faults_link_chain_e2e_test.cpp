// Links met inside the chain that leads to the configuration file, on the real binary run by
// root: the name is root's own link to "other/dialward.dat", and "other" is another user's
// link to a directory. The configuration name has no directory part of its own, so this is
// how a link in a directory of the path is met. Another user's link is not followed there
// either: init does not read the file it leads to, setup neither reads nor creates one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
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

// `work` is where dialward runs; `outside` a directory of root's that a link in `work` leads
// to, as `cfg -> /root/secret` would.
struct Tree {
  TempDir base;
  std::string work = make_dir(base.file_path("work"), 0755);
  std::string outside = make_dir(base.file_path("outside"), 0755);
  std::string reached = outside + "/dialward.dat";
  Tree(uid_t directory_link_owner) {
    chmod(base.path().c_str(), 0755);
    make_link(outside, work + "/other", directory_link_owner);
    make_link("other/dialward.dat", work + "/dialward.dat", 0);
  }
};

TEST(LinkInTheChain, AnotherUsersLinkToADirectoryIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to lay another user's link";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> file;  // at the end of the chain, or none
    std::string script;
    std::string message;
  };
  // A file of that user's choosing, sending nowhere.
  const std::string chosen = settings_file({"ATZ CHOSEN", "", "", "14400", "Unlocked", "NUL"});
  const std::vector<Case> cases = {
      {"setup, nothing at the end",
       {"setup"},
       std::nullopt,
       SAVE_AND_LEAVE,
       "Runtime error 005 at run_setup."},
      {"setup, a file at the end",
       {"setup"},
       chosen,
       SAVE_AND_LEAVE,
       "Runtime error 005 at run_setup."},
      {"init, a file at the end",
       {"init"},
       chosen,
       "",
       "Error in Configuration file.  Please run DIALWARD SETUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree(OTHER_UID);
    if (c.file) write_file(tree.reached, *c.file);
    PtyProcess p(dialward(tree.work, c.args, Stdin::Pipe));
    const PtyProcess::Exit exit = run_script(p, c.script, 30s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 5) << screen_dump(p);
    EXPECT_TRUE(p.shows(c.message)) << screen_dump(p);
    EXPECT_EQ(read_bytes(tree.reached), c.file) << "the file behind the link was written";
    EXPECT_EQ(save_temporaries(tree.outside), std::vector<std::string>{});
    EXPECT_EQ(save_temporaries(tree.work), std::vector<std::string>{});
  }
}

TEST(LinkInTheChain, RootsOwnLinkToADirectoryIsFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to lay root's links beside another user's";
  Tree tree(0);
  write_file(tree.reached, settings_file(OLD_FIELDS));
  PtyProcess p(dialward(tree.work, {"setup"}, Stdin::Pipe));
  const PtyProcess::Exit exit = run_script(p, SAVE_AND_LEAVE, 20s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 1) << screen_dump(p);
  std::vector<std::string> saved = OLD_FIELDS;
  saved[0] = "NEW VALUE";
  EXPECT_EQ(read_bytes(tree.reached), settings_file(saved));
  struct stat st {};
  EXPECT_TRUE(lstat((tree.work + "/other").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  EXPECT_TRUE(lstat((tree.work + "/dialward.dat").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

}  // namespace
