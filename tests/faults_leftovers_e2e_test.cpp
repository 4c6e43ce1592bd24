// What a save takes for a killed save's leftover temporary: one that no process holds (an
// open file description lock), whatever pid its name carries. A live save's temporary is
// kept even where its writer's pid means nothing to the saver (an ended process's pid, the
// saver's own, another PID namespace's); an unheld one goes even where its pid is of a live
// process (as after a reboot) or of the saver itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "faults.h"
#include "files.h"
#include "processes.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "steps.h"
#include "temp_dir.h"

using namespace std::chrono_literals;
using namespace file_faults;

namespace {

// A temporary as a save writes it, held by this process (alive) as the save holds its own:
// an open file description lock. Returns the descriptor that holds it, or -1.
int lay_temporary(const TempDir& dir, const std::string& name, bool held) {
  dir.write_file(name, "half a save");
  if (!held) return -1;
  const int fd = open(dir.file_path(name).c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) throw std::runtime_error("cannot hold " + name);
  return fd;
}

std::string temporary(pid_t writer, const char* suffix) {
  return ".dialward." + std::to_string(writer) + "." + suffix;
}

// Setup up to its menu, the temporaries laid (lay(pid of the saver)), then one save.
template <typename Lay>
PtyProcess::Exit save_after(PtyProcess::Options options, Lay lay) {
  PtyProcess p(options);
  EXPECT_TRUE(press_enter_at_title(p));
  EXPECT_TRUE(p.wait_for_text(RESPONSE_ROW)) << screen_dump(p);
  lay(p.pid());
  p.send("1\rNEW VALUE\r");
  EXPECT_TRUE(p.wait_for_text("**First String  : NEW VALUE")) << screen_dump(p);
  p.send("7\r");
  p.wait_for_output_quiet();
  p.send("8\ry\r");
  const PtyProcess::Exit exit = p.wait_exit(20s);
  EXPECT_EQ(exit.status, 1) << screen_dump(p);
  return exit;
}

TEST(Leftovers, AreThoseNoProcessHolds) {
  enum class Named { ENDED_PROCESS, LIVE_PROCESS, SAVER };
  struct Case {
    const char* name;
    Named named;
    const char* suffix;
    bool held;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"held, named with an ended process's pid", Named::ENDED_PROCESS, "AAAAAA", true, true},
      {"held, named with the saver's own pid", Named::SAVER, "BBBBBB", true, true},
      {"not held, named with a live process's pid", Named::LIVE_PROCESS, "CCCCCC", false, false},
      {"not held, named with the saver's own pid", Named::SAVER, "DDDDDD", false, false},
      {"not held, named with an ended process's pid", Named::ENDED_PROCESS, "EEEEEE", false, false},
  };
  TempDir dir;
  dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
  const pid_t ended = ended_pid();
  std::vector<std::string> names;
  std::vector<int> holds;
  save_after(dialward(dir, {"setup"}), [&](pid_t saver) {
    for (const Case& c : cases) {
      // pid 1 is alive whoever we are.
      const pid_t writer = c.named == Named::SAVER          ? saver
                           : c.named == Named::LIVE_PROCESS ? 1
                                                            : ended;
      names.push_back(temporary(writer, c.suffix));
      holds.push_back(lay_temporary(dir, names.back(), c.held));
    }
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(dir.exists(names[i]), cases[i].kept);
  }
  for (int fd : holds) {
    if (fd >= 0) close(fd);
  }
  std::vector<std::string> saved = OLD_FIELDS;
  saved[0] = "NEW VALUE";
  EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), settings_file(saved));
}

TEST(Leftovers, ALiveSaveOfAnotherPidNamespaceIsKept) {
  const std::string unshare = program("unshare");
  if (geteuid() != 0 || unshare.empty())
    GTEST_SKIP() << "needs root and unshare for a PID namespace";
  if (!runs({unshare, "--pid", "--fork", "/bin/true"})) {
    GTEST_SKIP() << "this system allows no PID namespace";
  }
  TempDir dir;
  dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
  // This process, alive and holding its temporary, seen from a saver in a PID namespace of
  // its own, where this pid is no process (or another one).
  const std::string name = temporary(getpid(), "AAAAAA");
  int hold = -1;
  PtyProcess::Options options = dialward(dir, {"setup"});
  options.argv.insert(options.argv.begin(), {unshare, "--pid", "--fork", "--kill-child"});
  save_after(options, [&](pid_t) { hold = lay_temporary(dir, name, true); });
  EXPECT_TRUE(dir.exists(name)) << "a live save's temporary was removed";
  close(hold);
}

}  // namespace
