// A dialward.dat that is a file bound over the name (a bind mount, as containers and
// read-only systems give a writable file) is saved: nothing can be renamed over a mount point,
// so it is written in place, as a file with other names is. Each case runs in a private mount
// namespace of its own (unshare -m), as root, so the mount never reaches the host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dialward_options.h"
#include "dialward_text.h"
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

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(BindMountedFile, IsSavedInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting takes root";
  const std::string unshare = program("unshare"), mount = program("mount");
  if (unshare.empty() || mount.empty()) GTEST_SKIP() << "unshare and mount are not installed";
  if (!runs({unshare, "-m", "--propagation", "private", "/bin/true"})) {
    GTEST_SKIP() << "no mount namespace can be made here";
  }
  struct Case {
    const char* name;
    std::string source_dir;  // where the bound file lies; empty: a directory beside
    // Run under strace, failing statx, as on a kernel that cannot tell a mount point: the
    // rename's EBUSY tells instead.
    bool statx_fails;
  };
  const Case cases[] = {
      {"from the same file system", "", false},
      {"from a tmpfs", "/dev/shm", false},
      {"where the kernel cannot tell a mount point", "", true},
  };
  std::vector<std::string> saved = OLD_FIELDS;
  saved[0] = "NEW VALUE";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.statx_fails && !strace_works()) {
      std::printf("skipped %s: strace cannot trace here\n", c.name);
      continue;
    }
    if (!c.source_dir.empty() && access(c.source_dir.c_str(), W_OK) != 0) {
      std::printf("skipped %s: no %s\n", c.name, c.source_dir.c_str());
      continue;
    }
    TempDir dir, beside;
    const std::string source = (c.source_dir.empty() ? beside.path() : c.source_dir) +
                               "/dialward-bound-" + std::to_string(getpid()) + ".dat";
    write_file(source, settings_file(OLD_FIELDS));
    dir.write_file("dialward.dat", "");
    const ino_t inode = inode_of(source);

    PtyProcess::Options options = dialward(dir, {"setup"}, Stdin::Pipe);
    std::vector<std::string> run = options.argv;
    if (c.statx_fails) {
      run = under_strace(options, {"-o", "/dev/null", "-e", "trace=statx", "-e",
                                   "inject=statx:error=ENOSYS"})
                .argv;
    }
    // The shell binds the file over the name and becomes dialward (or strace).
    options.argv = {unshare,
                    "-m",
                    "--propagation",
                    "private",
                    "/bin/sh",
                    "-c",
                    mount + " --bind \"$1\" dialward.dat && shift && exec \"$@\"",
                    "sh",
                    source};
    options.argv.insert(options.argv.end(), run.begin(), run.end());
    PtyProcess p(options);
    const PtyProcess::Exit exit = run_script(p, SAVE_AND_LEAVE);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 1) << screen_dump(p);
    EXPECT_EQ(read_bytes(source), settings_file(saved));
    EXPECT_EQ(inode_of(source), inode) << "the bound file was replaced, not written";
    EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), "") << "the name under the mount";
    EXPECT_EQ(save_temporaries(dir.path()), std::vector<std::string>{});
    unlink(source.c_str());
  }
}

}  // namespace
