// Faults around the configuration file, injected into the real binary: opens that fail, a
// directory flush that fails after the rename, saves killed midway, links laid by another user
// where root runs setup, and names that are not regular files or never end. Each test checks
// that the user's file stays as it was, nothing is left behind and the run ends as it must.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "faults.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "steps.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

using Stdin = PtyProcess::Options::Stdin;
using Fields = std::vector<std::string>;

using namespace file_faults;
constexpr uid_t THIRD_UID = 65533;

// ---- files ------------------------------------------------------------------------------------

bool path_exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> link_target(const std::string& path) {
  char target[4096];
  ssize_t n = readlink(path.c_str(), target, sizeof target);
  if (n < 0) return std::nullopt;
  return std::string(target, static_cast<size_t>(n));
}

int read_sysctl(const char* path) {
  const std::optional<std::string> text = read_bytes(path);
  return text ? std::atoi(text->c_str()) : -1;
}

// dialward under strace with the given filters and injections, strace's own report dropped.
PtyProcess::Options under_quiet_strace(PtyProcess::Options options,
                                       std::vector<std::string> strace_args) {
  strace_args.insert(strace_args.begin(), {"-o", "/dev/null"});
  return under_strace(std::move(options), strace_args);
}

// ---- a failed open of an existing file --------------------------------------------------------

TEST(ConfigOpenFailure, SetupLeavesTheFileAndEndsTheRun) {
  struct Case {
    const char* name;
    const char* injected;  // the errno injected into the opens of the file, or null
    const char* when;      // which opens
    int status;            // 1: the run got to the menu and left through 8 and "y"
    const char* message;
  };
  const std::vector<Case> cases = {
      {"unreadable (mode 0200), as a user", nullptr, nullptr, 5, "Runtime error 005 at run_setup."},
      {"EIO", "EIO", "1", 160, "Runtime error 160 at run_setup."},
      {"EMFILE", "EMFILE", "1", 4, "Runtime error 004 at run_setup."},
      {"ENOMEM", "ENOMEM", "1", 162, "Runtime error 162 at run_setup."},
      // Every open of the file interrupted at first: each is tried again.
      {"EINTR", "EINTR", "1..4", 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.file_path("dialward.dat");
    dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
    PtyProcess::Options options = dialward(dir, {"setup"}, Stdin::Pipe);
    if (c.injected) {
      if (!strace_works()) {
        std::printf("skipped %s: strace cannot trace here\n", c.name);
        continue;
      }
      options = under_quiet_strace(
          options, {"-P", "dialward.dat", "-e", "trace=openat", "-e",
                    std::string("inject=openat:error=") + c.injected + ":when=" + c.when});
    } else {
      ASSERT_EQ(chmod(file.c_str(), 0200), 0);
      if (geteuid() == 0) {
        if (!can_run_as_other_user()) {
          std::printf("skipped %s: cannot run as another user\n", c.name);
          continue;
        }
        // The user's own file in the user's own directory: only reading it is refused.
        ASSERT_EQ(chown(dir.path().c_str(), OTHER_UID, OTHER_UID), 0);
        ASSERT_EQ(chown(file.c_str(), OTHER_UID, OTHER_UID), 0);
        options = as_user(options, OTHER_UID);
      }
    }
    PtyProcess p(options);
    // Where the run gets to the menu, it saves what it loaded: the same bytes again.
    const PtyProcess::Exit exit = run_script(p, "\n7\n8\ny\n", 20s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, c.status) << screen_dump(p) << p.stderr_data();
    if (c.message) {
      EXPECT_TRUE(p.shows(c.message)) << screen_dump(p);
    }
    chmod(file.c_str(), 0600);
    EXPECT_EQ(read_bytes(file), settings_file(OLD_FIELDS)) << "the file was written over";
    EXPECT_EQ(save_temporaries(dir.path()), std::vector<std::string>{});
  }
}

// ---- the directory's flush after the rename ---------------------------------------------------

TEST(DirectoryFlushFailure, EndsTheRunWithItsCode) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
  struct Case {
    const char* name;
    bool file_exists;
    std::string script;
    const char* error;
    std::string message;
    int status;
  };
  // The first flush is the new file's, the second the renamed file's after the rename (the
  // directory's comes third: FlushOrder in faults_flush_order_e2e_test.cpp).
  const std::vector<Case> cases = {
      {"EIO on a save", true, "\n1\nNEW VALUE\n7\n", "EIO", "Runtime error 160 at save_settings.",
       160},
      {"ENOSPC on a save", true, "\n1\nNEW VALUE\n7\n", "ENOSPC",
       "Runtime error 101 at save_settings.", 101},
      {"EIO on the first-run defaults", false, "\n", "EIO",
       "Runtime error 160 at write_default_settings.", 160},
  };
  Fields new_fields = OLD_FIELDS;
  new_fields[0] = "NEW VALUE";
  const std::string defaults = default_settings_for("Com2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file_exists) dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
    PtyProcess p(under_quiet_strace(
        dialward(dir, {"setup"}, Stdin::Pipe),
        {"-e", "trace=fsync", "-e", std::string("inject=fsync:error=") + c.error + ":when=2"}));
    const PtyProcess::Exit exit = run_script(p, c.script, 20s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, c.status) << screen_dump(p);
    EXPECT_TRUE(p.shows(c.message)) << screen_dump(p);
    // The rename was done before the flush failed: the new file is in place, whole.
    EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")),
              c.file_exists ? settings_file(new_fields) : defaults);
    EXPECT_EQ(save_temporaries(dir.path()), std::vector<std::string>{});
  }
}

// ---- saves killed midway ----------------------------------------------------------------------

TEST(KilledSave, LeavesNoTemporaryBehind) {
  constexpr int KILLS = 400;
  constexpr int AT_ONCE = 20;
  constexpr int SAVES = 3000;
  std::string script = "\n";
  // The file whole is the old settings or one save's, byte for byte.
  std::set<std::string> whole = {settings_file(OLD_FIELDS)};
  for (int i = 0; i < SAVES; ++i) {
    script += "1\nVALUE_" + std::to_string(i) + "\n7\n";
    Fields fields = OLD_FIELDS;
    fields[0] = "VALUE_" + std::to_string(i);
    whole.insert(settings_file(fields));
  }
  // A fixed seed: a failing run can be repeated as it was.
  std::mt19937 random(20240612);
  std::uniform_int_distribution<int> delay_ms(20, 250);
  std::vector<int> delays;
  for (int i = 0; i < KILLS; ++i) delays.push_back(delay_ms(random));

  struct Result {
    int signal = 0;
    size_t left_by_kill = 0;
    size_t left_after_next_save = 0;
    std::optional<std::string> file, file_after_next_save;
  };
  std::vector<Result> results;
  for (int batch = 0; batch < KILLS / AT_ONCE; ++batch) {
    std::vector<Result> done = run_concurrently<Result>(AT_ONCE, [&](size_t i) {
      TempDir dir;
      dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
      Result result;
      {
        PtyProcess p(dialward(dir, {"setup"}, Stdin::Pipe));
        p.send(script);
        std::this_thread::sleep_for(std::chrono::milliseconds(delays[batch * AT_ONCE + i]));
        kill(p.pid(), SIGKILL);
        result.signal = p.wait_exit().signal;
      }
      result.left_by_kill = save_temporaries(dir.path()).size();
      result.file = read_bytes(dir.file_path("dialward.dat"));
      // The next save in the directory clears what a killed one left.
      PtyProcess next(dialward(dir, {"setup"}, Stdin::Pipe));
      run_script(next, "\n7\n");
      result.left_after_next_save = save_temporaries(dir.path()).size();
      result.file_after_next_save = read_bytes(dir.file_path("dialward.dat"));
      return result;
    });
    results.insert(results.end(), done.begin(), done.end());
  }

  size_t left_by_kills = 0, left_after = 0, killed = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(delays[i]) + " ms");
    const Result& r = results[i];
    EXPECT_TRUE(r.file && whole.contains(*r.file)) << "the file is torn or missing";
    // The next save writes the same settings again.
    EXPECT_EQ(r.file_after_next_save, r.file);
    EXPECT_EQ(r.left_after_next_save, 0u);
    if (r.signal == SIGKILL) ++killed;
    left_by_kills += r.left_by_kill;
    left_after += r.left_after_next_save;
  }
  // The new file is named by one system call (linkat) just before the rename, and a kill that
  // lands while that call runs leaves the name; how often that happens depends on how busy the
  // machine is, so it is reported, not bounded. The next save in the directory removes them.
  std::printf(
      "%zu of %d runs killed; temporaries left: %zu by the kills, %zu after the next save\n",
      killed, KILLS, left_by_kills, left_after);
  ::testing::Test::RecordProperty("temporaries_left_by_kills", static_cast<int>(left_by_kills));
  ::testing::Test::RecordProperty("runs_killed", static_cast<int>(killed));
  EXPECT_GE(killed, static_cast<size_t>(KILLS * 9 / 10)) << "the runs ended before the kills";
  EXPECT_EQ(left_after, 0u);
}

// Sets or clears the append-only flag of a directory; false where that cannot be done.
bool set_append_only(const std::string& dir, bool on) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

TEST(AppendOnlyDirectory, SaveFailsLeavingNothingBehind) {
  struct Case {
    const char* name;
    bool file_exists;
    std::string script;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"save", true, "\n1\nNEW VALUE\n7\n", "Runtime error 005 at save_settings."},
      {"first-run defaults", false, "\n", "Runtime error 005 at write_default_settings."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file_exists) dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
    if (!set_append_only(dir.path(), true)) GTEST_SKIP() << "cannot make a directory append-only";
    struct Undo {
      const std::string& path;
      ~Undo() { set_append_only(path, false); }
    } undo{dir.path()};
    PtyProcess p(dialward(dir, {"setup"}, Stdin::Pipe));
    const PtyProcess::Exit exit = run_script(p, c.script, 20s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 5) << screen_dump(p);
    EXPECT_TRUE(p.shows(c.message)) << screen_dump(p);
    EXPECT_EQ(save_temporaries(dir.path()), std::vector<std::string>{});
    if (c.file_exists) {
      EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), settings_file(OLD_FIELDS));
    } else {
      EXPECT_FALSE(dir.exists("dialward.dat"));
    }
  }
}

// ---- links where root runs setup --------------------------------------------------------------

// A scratch tree for root: `shared` is sticky and world-writable, as /tmp is; `outside` holds
// root's own file, which a link in `shared` points at.
struct SharedTree {
  TempDir base;
  std::string shared = make_dir(base.file_path("shared"), 01777);
  std::string outside = make_dir(base.file_path("outside"), 0755);
  std::string secret = outside + "/secret.dat";
  std::string config = shared + "/dialward.dat";
  const std::string secret_bytes = "root's own file\n";
  SharedTree() {
    chmod(base.path().c_str(), 0755);
    write_file(secret, secret_bytes);
  }
};

TEST(ForeignLink, IsNotFollowedByRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to lay another user's links";
  struct Case {
    const char* name;
    std::function<void(const SharedTree&)> lay;
    std::string created;  // a path that must not come into being, or empty
  };
  const std::vector<Case> cases = {
      {"another user's link to root's file",
       [](const SharedTree& t) { make_link(t.secret, t.config, OTHER_UID); }, ""},
      {"another user's dangling link",
       [](const SharedTree& t) { make_link(t.outside + "/new.dat", t.config, OTHER_UID); },
       "outside/new.dat"},
      {"root's link to another user's link",
       [](const SharedTree& t) {
         make_link(t.secret, t.shared + "/hop", OTHER_UID);
         make_link("hop", t.config, 0);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedTree tree;
    c.lay(tree);
    const std::optional<std::string> link_before = link_target(tree.config);
    PtyProcess p(dialward(tree.shared, {"setup"}, Stdin::Pipe));
    const PtyProcess::Exit exit = run_script(p, "\n7\n8\ny\n", 20s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 5) << screen_dump(p);
    EXPECT_TRUE(p.shows("Runtime error 005 at run_setup.")) << screen_dump(p);
    EXPECT_EQ(read_bytes(tree.secret), tree.secret_bytes) << "root's file was written";
    if (!c.created.empty()) {
      EXPECT_FALSE(path_exists(tree.base.file_path(c.created))) << "a file was created";
    }
    EXPECT_EQ(link_target(tree.config), link_before);
    EXPECT_EQ(save_temporaries(tree.shared), std::vector<std::string>{});
    EXPECT_EQ(save_temporaries(tree.outside), std::vector<std::string>{});
  }
}

TEST(ForeignLink, OwnLinksAreStillFollowedByRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  SharedTree tree;
  write_file(tree.secret, settings_file(OLD_FIELDS));
  make_link(tree.secret, tree.config, 0);
  PtyProcess p(dialward(tree.shared, {"setup"}, Stdin::Pipe));
  const PtyProcess::Exit exit = run_script(p, "\n1\nNEW VALUE\n7\n8\ny\n", 20s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 1) << screen_dump(p);
  Fields saved = OLD_FIELDS;
  saved[0] = "NEW VALUE";
  EXPECT_EQ(read_bytes(tree.secret), settings_file(saved));
  EXPECT_EQ(link_target(tree.config), tree.secret);
}

TEST(ForeignLink, SwappedInAfterTheLoadIsCaughtAtTheSave) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to lay another user's links";
  struct Case {
    const char* name;
    std::function<void(const SharedTree&)> before;  // what setup loads
    std::string swapped;                            // the name replaced by another user's link
  };
  const std::vector<Case> cases = {
      {"the file itself",
       [](const SharedTree& t) { write_file(t.config, settings_file(OLD_FIELDS)); },
       "dialward.dat"},
      {"the second link of root's chain",
       [](const SharedTree& t) {
         write_file(t.shared + "/real.dat", settings_file(OLD_FIELDS));
         make_link("real.dat", t.shared + "/hop", 0);
         make_link("hop", t.config, 0);
       },
       "hop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedTree tree;
    c.before(tree);
    PtyProcess p(dialward(tree.shared, {"setup"}));
    ASSERT_TRUE(press_enter_at_title(p));
    ASSERT_TRUE(p.wait_for_text("**First String  : ATZ OLD")) << screen_dump(p);
    ASSERT_TRUE(p.wait_for_text(RESPONSE_ROW));
    // Another user's link takes the name's place, in one step.
    const std::string swap = tree.shared + "/swap";
    make_link(tree.secret, swap, OTHER_UID);
    ASSERT_EQ(rename(swap.c_str(), (tree.shared + "/" + c.swapped).c_str()), 0);
    p.send("7\r");
    p.wait_for_output_quiet();
    p.send("8\ry\r");
    const PtyProcess::Exit exit = p.wait_exit(20s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 5) << screen_dump(p);
    EXPECT_TRUE(p.shows("Runtime error 005 at save_settings.")) << screen_dump(p);
    EXPECT_EQ(read_bytes(tree.secret), tree.secret_bytes) << "root's file was written";
    EXPECT_EQ(link_target(tree.shared + "/" + c.swapped), tree.secret);
    EXPECT_EQ(save_temporaries(tree.shared), std::vector<std::string>{});
    EXPECT_EQ(save_temporaries(tree.outside), std::vector<std::string>{});
  }
}

// Where the kernel protects links and files in sticky directories, dialward keeps to the same
// rules when it follows a link itself or replaces a file by a rename.
TEST(KernelProtection, IsKeptToOnFollowingAndReplacing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to lay the files of other users";
  struct Case {
    const char* name;
    const char* sysctl;  // must be on for the case to mean anything
    bool as_other_user;
    std::string script;
    std::string message;
  };
  const std::vector<Case> cases = {
      // Root's link in a sticky world-writable directory of a third user: the kernel lets only
      // root and that user follow it.
      {"protected_symlinks: root's link followed by a user", "/proc/sys/fs/protected_symlinks",
       true, "\n7\n8\ny\n", "Runtime error 005 at run_setup."},
      // A user's file in root's sticky world-writable directory: the kernel keeps root from
      // opening it to write.
      {"protected_regular: a user's file saved by root", "/proc/sys/fs/protected_regular", false,
       "\n1\nNEW VALUE\n7\n8\ny\n", "Runtime error 005 at save_settings."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (read_sysctl(c.sysctl) < 1) {
      std::printf("skipped %s: %s is off here\n", c.name, c.sysctl);
      continue;
    }
    if (c.as_other_user && !can_run_as_other_user()) {
      std::printf("skipped %s: cannot run as another user\n", c.name);
      continue;
    }
    TempDir base;
    chmod(base.path().c_str(), 0755);
    std::string cwd, target;
    if (c.as_other_user) {
      cwd = make_dir(base.file_path("third"), 01777, THIRD_UID);
      const std::string own = make_dir(base.file_path("own"), 0755, OTHER_UID);
      target = own + "/target.dat";
      write_file(target, settings_file(OLD_FIELDS));
      ASSERT_EQ(chown(target.c_str(), OTHER_UID, OTHER_UID), 0);
      make_link(target, cwd + "/dialward.dat", 0);
    } else {
      cwd = make_dir(base.file_path("shared"), 01777);
      target = cwd + "/dialward.dat";
      write_file(target, settings_file(OLD_FIELDS));
      ASSERT_EQ(chown(target.c_str(), OTHER_UID, OTHER_UID), 0);
    }
    PtyProcess::Options options = dialward(cwd, {"setup"}, Stdin::Pipe);
    if (c.as_other_user) options = as_user(options, OTHER_UID);
    PtyProcess p(options);
    const PtyProcess::Exit exit = run_script(p, c.script, 20s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 5) << screen_dump(p);
    EXPECT_TRUE(p.shows(c.message)) << screen_dump(p);
    EXPECT_EQ(read_bytes(target), settings_file(OLD_FIELDS));
    EXPECT_EQ(save_temporaries(cwd), std::vector<std::string>{});
  }
}

// ---- names that are not regular files, and files that never end ------------------------------

TEST(NotARegularFile, IsRefusedBeforeItIsRead) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> lay;
  };
  const std::vector<Case> cases = {
      {"a link to /dev/zero",
       [](const TempDir& d) { make_link("/dev/zero", d.file_path("dialward.dat"), geteuid()); }},
      {"a link to /dev/full",
       [](const TempDir& d) { make_link("/dev/full", d.file_path("dialward.dat"), geteuid()); }},
      {"a FIFO",
       [](const TempDir& d) {
         if (mkfifo(d.file_path("dialward.dat").c_str(), 0600) != 0) throw std::runtime_error("");
       }},
  };
  struct Command {
    const char* name;
    std::vector<std::string> args;
    std::string expected_row;
  };
  const std::vector<Command> commands = {
      {"init", {"init"}, "Error in Configuration file.  Please run DIALWARD SETUP"},
      {"setup", {"setup"}, "Runtime error 005 at run_setup."},
  };
  struct Result {
    PtyProcess::Exit exit;
    std::string screen;
    bool shown;
    bool unchanged;
  };
  const size_t n = cases.size() * commands.size();
  const std::vector<Result> results = run_concurrently<Result>(n, [&](size_t i) {
    const Case& c = cases[i / commands.size()];
    const Command& command = commands[i % commands.size()];
    TempDir dir;
    c.lay(dir);
    struct stat before {};
    lstat(dir.file_path("dialward.dat").c_str(), &before);
    PtyProcess p(dialward(dir, command.args, Stdin::Pipe));
    p.send("\n");
    p.close_stdin();
    Result r;
    r.exit = p.wait_exit(15s);
    r.screen = screen_dump(p);
    r.shown = p.shows(command.expected_row);
    struct stat after {};
    r.unchanged = lstat(dir.file_path("dialward.dat").c_str(), &after) == 0 &&
                  after.st_ino == before.st_ino && after.st_mode == before.st_mode &&
                  save_temporaries(dir.path()).empty();
    return r;
  });
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(std::string(cases[i / commands.size()].name) + ", " +
                 commands[i % commands.size()].name);
    const Result& r = results[i];
    EXPECT_TRUE(r.exit.exited) << "still running after 15 s";
    EXPECT_EQ(r.exit.status, 5) << r.screen;
    EXPECT_TRUE(r.shown) << r.screen;
    EXPECT_TRUE(r.unchanged) << "the name was replaced or something was left";
  }
}

TEST(EndlessConfiguration, SigtermEndsTheLoad) {
  constexpr off_t SIZE = off_t{400} << 30;  // 400 GiB of holes
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string keys;  // before the load starts
  };
  const std::vector<Case> cases = {
      {"init", {"init"}, ""},
      {"setup", {"setup"}, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.file_path("dialward.dat");
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const bool sparse = ftruncate(fd, SIZE) == 0;
    close(fd);
    if (!sparse) GTEST_SKIP() << "the file system refuses a sparse file this large";
    PtyProcess p(dialward(dir, c.args, Stdin::Pipe));
    p.send(c.keys);
    std::this_thread::sleep_for(500ms);
    kill(p.pid(), SIGTERM);
    const PtyProcess::Exit exit = p.wait_exit(15s);
    EXPECT_TRUE(exit.exited) << "still loading 15 s after SIGTERM";
    EXPECT_EQ(exit.signal, SIGTERM);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, SIZE) << "the file was replaced";
  }
}

}  // namespace
