// A terminal whose output is held (XOFF, or tcflow from outside): what waits for it stays
// within one frame whatever the terminal lacks, and the end of the run leaves the last frame
// and the hand-back queued, so they appear once the terminal flows again.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "e2e.h"
#include "processes.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "steps.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

// A field of /proc/PID/status in kB, or -1.
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// The program's terminal as seen from its own side, to hold and release its output as the
// terminal's flow control does.
class HeldSlave {
 public:
  explicit HeldSlave(pid_t pid) {
    char path[64];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/0";
    const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      fd_ = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
  }
  ~HeldSlave() {
    if (fd_ >= 0) {
      release();
      close(fd_);
    }
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void hold() { tcflow(fd_, TCOOFF); }
  void release() { tcflow(fd_, TCOON); }
  // Waits until the program has read every key sent so far. The keys reach the terminal's
  // input queue a moment after they are sent, so it waits that moment first.
  bool keys_read(std::chrono::milliseconds timeout = 10s) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::this_thread::sleep_for(10ms);
      int waiting = 0;
      if (ioctl(fd_, FIONREAD, &waiting) == 0 && waiting == 0) return true;
      if (std::chrono::steady_clock::now() > end) return false;
    }
  }

 private:
  int fd_ = -1;
};

// Holds the terminal, then leaves setup from its menu (8, then y), each key taken by the run
// while the terminal takes nothing.
void leave_setup_held(PtyProcess& p, HeldSlave& slave) {
  slave.hold();
  p.send("8\r");
  ASSERT_TRUE(slave.keys_read());
  p.send("y\r");
  ASSERT_TRUE(slave.keys_read());
}

// A terminal that cannot clear its screen, held through many screens: the process stays
// small, and once released the terminal gets about one frame, not every one it missed.
TEST(HeldTerminal, WithoutClearWhatWaitsIsOneFrame) {
  TempDir terminfo;
  terminfo.write_file("noclear.src",
                      "dwnoclear|xterm without clear,\n\tclear@, use=xterm-256color,\n");
  const std::string tic =
      "tic -x -o " + terminfo.path() + "/db " + terminfo.path() + "/noclear.src >/dev/null 2>&1";
  if (std::system(tic.c_str()) != 0) GTEST_SKIP() << "no tic to compile a terminal description";
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for("NUL"));
  PtyProcess::Options options = dialward(dir, {"setup"});
  options.extra_env = {"TERM=dwnoclear", "TERMINFO=" + terminfo.path() + "/db"};
  PtyProcess p(options);
  ASSERT_TRUE(reach_menu(p));
  HeldSlave slave(p.pid());
  ASSERT_TRUE(slave.ok());
  const long rss_start = status_kb(p.pid(), "VmRSS");
  slave.hold();
  const size_t before = p.raw_output().size();
  // Menu, editor, menu again, each a screen of its own, and keys typed and rubbed out in the
  // editor, each a frame: none of which the terminal takes.
  constexpr int ROUNDS = 12;
  for (int i = 0; i < ROUNDS; ++i) {
    p.send("1\r");
    ASSERT_TRUE(slave.keys_read());
    for (int k = 0; k < 16; ++k) {
      p.send(k % 2 ? "\x7f" : "x");
      ASSERT_TRUE(slave.keys_read());
    }
    p.send("ATZ\r");
    ASSERT_TRUE(slave.keys_read());
  }
  std::this_thread::sleep_for(200ms);  // for the last frame to be made
  EXPECT_EQ(p.raw_output().size(), before) << "the terminal was not held";
  const long rss_held = status_kb(p.pid(), "VmRSS");
  EXPECT_LT(rss_held, 2 * rss_start + 1024) << "kB; " << rss_start << " kB before the hold";
  slave.release();
  for (int i = 0; i < 500 && p.raw_output().size() == before; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(p.raw_output().size(), before) << "nothing came once the terminal flowed again";
  p.wait_for_output_quiet(500ms);
  ASSERT_TRUE(p.wait_for_text(" Your response : ")) << screen_dump(p);
  const size_t after_release = p.raw_output().size() - before;
  // A whole screen drawn cell by cell is about 3 kB here; every frame missed would be twelve
  // times two screens and the keys.
  EXPECT_LT(after_release, 8u * 1024) << "bytes sent once the terminal flowed again";
  p.send("8\r");
  ASSERT_TRUE(p.wait_for_text("Did you remember")) << screen_dump(p);
  p.send("y\r");
  const PtyProcess::Exit exit = p.wait_exit();
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 1);
}

// Held when the run ends: it ends within its bound with its status, and once the terminal
// flows again it shows the last screen and gets the hand-back (colours reset, cursor shown).
TEST(HeldTerminal, AtTheEndStillGetsTheLastFrameAndTheHandBack) {
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for("NUL"));
  Started run = start_with_baseline(dialward(dir, {"setup"}));
  PtyProcess& p = *run.process;
  ASSERT_TRUE(reach_menu(p));
  HeldSlave slave(p.pid());
  ASSERT_TRUE(slave.ok());
  ASSERT_NO_FATAL_FAILURE(leave_setup_held(p, slave));
  const PtyProcess::Exit exit = p.wait_exit(30s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 1);
  EXPECT_TRUE(p.shows(" Your response : ")) << "the terminal was not held";
  slave.release();
  // The last screen is blank, the cursor at its top.
  for (int i = 0; i < 500 && p.shows(" Your response : "); ++i) std::this_thread::sleep_for(10ms);
  p.wait_for_output_quiet(300ms);
  EXPECT_FALSE(p.shows(" Your response : ")) << screen_dump(p);
  EXPECT_TRUE(handed_back(p, run.modes_before));
}

// On a terminal of plain lines the runtime error line is part of what is left for it.
TEST(HeldTerminal, PlainLinesAtTheEndStillGetTheRuntimeErrorLine) {
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(dir.file_path("no-such-port")));
  PtyProcess::Options options = dialward(dir, {"init"});
  options.extra_env = {"TERM=dumb"};
  PtyProcess p(options);
  ASSERT_TRUE(p.wait_for_text("W A R D E N")) << screen_dump(p);
  HeldSlave slave(p.pid());
  ASSERT_TRUE(slave.ok());
  slave.hold();  // through the title's pause, so the port fails while the terminal is held
  const PtyProcess::Exit exit = p.wait_exit(30s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 2);
  EXPECT_FALSE(p.shows("Runtime error")) << "the terminal was not held";
  slave.release();
  EXPECT_TRUE(p.wait_for_text("Runtime error 002 at run_init.")) << screen_dump(p);
}

// A child of this process other than `except` running dialward's binary: the one that writes
// what a held terminal is still to get, once this process is the subreaper that the run's
// orphans come to. 0 when there is none.
pid_t held_terminal_writer(pid_t except) {
  // Known by its file, not its path: a run in a mount namespace of its own, started from a
  // chroot, shows its binary under a path the test's root does not have.
  struct stat binary {};
  if (stat(DIALWARD_BIN, &binary) != 0) return 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  pid_t found = 0;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0 || pid == except) continue;
    const std::string base = "/proc/" + std::to_string(pid);
    struct stat exe {};
    if (stat((base + "/exe").c_str(), &exe) != 0 || exe.st_dev != binary.st_dev ||
        exe.st_ino != binary.st_ino) {
      continue;
    }
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0 && std::atoi(line.c_str() + 5) == getpid()) found = pid;
    }
    if (found) break;
  }
  closedir(proc);
  return found;
}

// A line of /proc/PID/status without its name, or "" when there is none.
std::string status_line(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) {
      const size_t value = line.find_first_not_of(" \t", field.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  }
  return "";
}

// True when this user namespace maps the id 65534, so a process may become it.
bool unprivileged_id_mapped() {
  std::ifstream map("/proc/self/uid_map");
  for (long inside, outside, count; map >> inside >> outside >> count;) {
    if (inside <= 65534 && 65534 < inside + count) return true;
  }
  return false;
}

// Reaps the child once it has ended; false while it runs.
bool reaped(pid_t pid) {
  return waitpid(pid, nullptr, WNOHANG) == pid;
}

// The child that hands a held terminal the end of the run keeps no working directory (the one
// the run started in can be unmounted), no id of root's and no capability, and may gain none;
// it still writes the last frame once the terminal flows again, and still ends at a hang-up.
TEST(HeldTerminal, TheWriterLeftForItHoldsNoDirectoryIdOrCapability) {
  // The run's orphans, the writer among them, become this process's children.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  for (const bool hang_up : {false, true}) {
    SCOPED_TRACE(hang_up ? "the terminal hangs up" : "the terminal flows again");
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for("NUL"));
    PtyProcess p(dialward(dir, {"setup"}));
    ASSERT_TRUE(reach_menu(p));
    HeldSlave slave(p.pid());
    ASSERT_TRUE(slave.ok());
    ASSERT_NO_FATAL_FAILURE(leave_setup_held(p, slave));
    const pid_t run = p.pid();
    const PtyProcess::Exit exit = p.wait_exit(30s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 1);
    const pid_t writer = held_terminal_writer(run);
    ASSERT_NE(writer, 0) << "no process was left to write to the held terminal";
    // Its directory is its root, "/" (compared as files: from a chroot, a run in a mount
    // namespace of its own shows both under the host's path).
    const std::string proc = "/proc/" + std::to_string(writer);
    struct stat cwd {
    }, root{};
    ASSERT_EQ(stat((proc + "/cwd").c_str(), &cwd), 0);
    ASSERT_EQ(stat((proc + "/root").c_str(), &root), 0);
    EXPECT_TRUE(cwd.st_dev == root.st_dev && cwd.st_ino == root.st_ino)
        << "the writer's directory is not /";
    EXPECT_EQ(status_line(writer, "CapEff"), "0000000000000000");
    EXPECT_EQ(status_line(writer, "CapPrm"), "0000000000000000");
    EXPECT_EQ(status_line(writer, "NoNewPrivs"), "1");
    // Only a process that may change its bounding set (root's) can empty it.
    if (geteuid() == 0) {
      EXPECT_EQ(status_line(writer, "CapBnd"), "0000000000000000");
    }
    if (geteuid() == 0 && unprivileged_id_mapped()) {
      EXPECT_EQ(status_line(writer, "Uid"), "65534\t65534\t65534\t65534");
      EXPECT_EQ(status_line(writer, "Gid"), "65534\t65534\t65534\t65534");
      EXPECT_EQ(status_line(writer, "Groups"), "");
    }
    EXPECT_TRUE(p.shows(" Your response : ")) << "the terminal was not held";
    if (hang_up) {
      p.hang_up();
    } else {
      slave.release();
      for (int i = 0; i < 500 && p.shows(" Your response : "); ++i) {
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_FALSE(p.shows(" Your response : ")) << "the last frame did not come";
    }
    // Generous: the writer ends once all is written or at the hang-up, not after its hour.
    bool gone = false;
    for (int i = 0; i < 3000 && !(gone = reaped(writer)); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone) << "the writer still runs";
    if (!gone) {
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
    }
  }
}

// On plain lines nothing shown may be dropped, so a held terminal holds the run instead: with
// more than a little waiting for it no key is taken, and memory stays put however many screens
// the keys waiting would make; once released it gets every one of them and the run goes on, and
// a signal still ends it while held.
TEST(HeldTerminal, PlainLinesHoldTheRunInsteadOfGrowing) {
  struct Case {
    const char* name;
    int sig;  // sent while held; 0: the terminal is released instead
    int status, death;
  };
  const std::vector<Case> cases = {
      {"released", 0, 1, 0},
      {"SIGTERM while held", SIGTERM, -1, SIGTERM},
      {"Ctrl-C (SIGINT) while held", SIGINT, 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for("NUL"));
    PtyProcess::Options options = dialward(dir, {"setup"});
    options.extra_env = {"TERM=dumb"};
    PtyProcess p(options);
    ASSERT_TRUE(reach_menu(p));
    HeldSlave slave(p.pid());
    ASSERT_TRUE(slave.ok());
    const long rss_start = status_kb(p.pid(), "VmRSS");
    const size_t menus_before = occurrences(p.raw_output(), " Your response : ");
    slave.hold();
    const size_t before = p.raw_output().size();
    // An unknown choice shows the menu again: 1,500 menus, each a screenful of lines, all typed
    // ahead (within what the terminal's input queue holds), then leaving.
    constexpr int MENUS = 1500;
    std::string keys;
    for (int i = 0; i < MENUS; ++i) keys += "9\r";
    p.send(keys + "8\ry\r");
    // Until the run sleeps with what it left in the input queue unchanged: it waits for the
    // terminal, or (as before) for keys once it has taken them all.
    int waiting = -1;
    for (int i = 0; i < 300; ++i) {
      const int last = waiting;
      std::this_thread::sleep_for(100ms);
      if (ioctl(slave.fd(), FIONREAD, &waiting) != 0) break;
      if (waiting == last && process_state(p.pid()) == 'S') break;
    }
    const long rss_held = status_kb(p.pid(), "VmRSS");
    EXPECT_EQ(p.raw_output().size(), before) << "the terminal was not held";
    // Every screen kept would be some 7 kB each, 10 MB in all.
    EXPECT_LT(rss_held, 2 * rss_start + 1024) << "kB; " << rss_start << " kB before the hold";
    EXPECT_GT(waiting, 0) << "every key was taken while the terminal was held";
    if (c.sig) {
      kill(p.pid(), c.sig);
    } else {
      slave.release();
    }
    // Held, the run ends within the hand-back's few seconds; the bound is against a hang.
    const PtyProcess::Exit exit = p.wait_exit(60s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, c.status);
    EXPECT_EQ(exit.signal, c.death);
    if (!c.sig) {
      EXPECT_EQ(occurrences(p.raw_output(), " Your response : "), menus_before + MENUS)
          << "menus lost";
      EXPECT_TRUE(p.shows("Did you remember")) << screen_dump(p);
    }
  }
}

}  // namespace
