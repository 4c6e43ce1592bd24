// Faults a user meets, injected into the real binary: a run killed in the middle of saving, a
// full disk, a read-only directory, a port held by another program, a device that stalls or
// vanishes, termination signals, the end of scripted input, hostile bytes in the stored values,
// garbage at the keyboard and huge configuration files. Each test checks what must still hold.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_spawn.h"
#include "dialward_options.h"
#include "modem.h"
#include "pty_process.h"
#include "settings_file.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

using Stdin = PtyProcess::Options::Stdin;
using Stdout = PtyProcess::Options::Stdout;
using Fields = std::vector<std::string>;

// ---- peak memory, measured from a small process -----------------------------------------------

constexpr const char* RSS_PROBE_ENV = "DIALWARD_FAULTS_RSS_PROBE";

// Started with RSS_PROBE_ENV set, this binary only runs "dialward init" on its own standard
// streams and reports "<ru_maxrss in KiB> <wait status>" on standard error. It does so before
// main, while the process is still small: a child's ru_maxrss starts at the resident size of
// the process it was forked from (the kernel carries the high-water mark across exec), and a
// running test process is several times larger than dialward.
[[maybe_unused]] const bool rss_probe_ran = [] {
  if (!getenv(RSS_PROBE_ENV)) return false;
  unsetenv(RSS_PROBE_ENV);
  pid_t pid = fork();
  if (pid == 0) {
    execl(DIALWARD_BIN, DIALWARD_BIN, "init", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) _exit(1);
  dprintf(STDERR_FILENO, "%ld %d\n", usage.ru_maxrss, status);
  _exit(0);
}();

// ---- files and processes ----------------------------------------------------------------------

const Fields OLD_FIELDS = {"ATZ OLD", "ATE0", "ATM0", "14400", "Unlocked", "Com2"};
const std::string DEFAULT_SEQUENCE = "\r\nATZ\r\n\r\n\r\n\r\n";
const char* const RESPONSE_ROW = " Your response : ";
const char* const PAGE_PROMPT = "Please hit ENTER to continue.";

std::optional<std::string> read_if_exists(const TempDir& dir, std::string_view name) {
  if (!dir.exists(name)) return std::nullopt;
  return dir.read_file(name);
}

// Temporary files a save leaves when it does not finish.
std::vector<std::string> stray_temporaries(const TempDir& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.rfind(".dialward.", 0) == 0) names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// dialward started by a shell that first runs `shell_prefix` (a limit, say).
PtyProcess::Options dialward_after(const TempDir& dir, const std::string& shell_prefix,
                                   const std::vector<std::string>& args,
                                   Stdin stdin_mode = Stdin::Pty) {
  PtyProcess::Options options = dialward(dir, {}, stdin_mode);
  options.argv = {"/bin/sh", "-c", shell_prefix + "; exec \"$0\" \"$@\"", DIALWARD_BIN};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return options;
}

// Full rows, so a text that ends in spaces is found too.
bool screen_shows(const PtyProcess& p, std::string_view text) {
  const int rows = static_cast<int>(p.rows().size());
  for (int r = 0; r < rows; ++r) {
    if (p.row_raw(r).find(text) != std::string::npos) return true;
  }
  return false;
}

std::string screen_dump(const PtyProcess& p) {
  std::string dump;
  for (const std::string& row : p.rows()) dump += "|" + row + "\n";
  return dump;
}

// A process started with dialward's program and terminal modes taken before dialward touches
// them: the shell waits for one line so the modes can be read first, then becomes dialward
// (same pid). No core file is written, so SIGQUIT ends quickly.
struct Started {
  std::unique_ptr<PtyProcess> process;
  std::string modes_before;
};

Started start_with_baseline(PtyProcess::Options options) {
  const Stdin stdin_mode = options.stdin_mode;
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "ulimit -c 0; echo ready; read go; exec \"$0\" \"$@\""};
  argv.insert(argv.end(), options.argv.begin(), options.argv.end());
  options.argv = argv;
  Started started;
  started.process = std::make_unique<PtyProcess>(options);
  if (!started.process->wait_for_text("ready")) throw std::runtime_error("shell did not start");
  started.modes_before = started.process->stty_settings();
  started.process->send(stdin_mode == Stdin::Pipe ? "\n" : "\r");
  return started;
}

// The terminal is handed back: its modes as before the run, a visible cursor, and the last
// thing written is an attribute reset followed by showing the cursor.
void expect_terminal_handed_back(const PtyProcess& p, const std::string& modes_before) {
  EXPECT_EQ(p.stty_settings(), modes_before);
  EXPECT_TRUE(p.cursor_visible());
  std::string raw = p.raw_output();
  bool cursor_shown = false;
  for (std::string_view show : {"\x1b[?12l\x1b[?25h", "\x1b[?25h"}) {
    if (raw.ends_with(show)) {
      raw.resize(raw.size() - show.size());
      cursor_shown = true;
      break;
    }
  }
  EXPECT_TRUE(cursor_shown) << "output does not end by showing the cursor";
  EXPECT_TRUE(raw.ends_with("\x1b[m") || raw.ends_with("\x1b[0m"))
      << "no attribute reset before showing the cursor";
}

// Runs fn(0) .. fn(n - 1) at the same time, for runs that mostly wait on dialward's pauses.
template <typename Result>
std::vector<Result> run_concurrently(size_t n, const std::function<Result(size_t)>& fn) {
  std::vector<std::future<Result>> futures;
  for (size_t i = 0; i < n; ++i) futures.push_back(std::async(std::launch::async, fn, i));
  std::vector<Result> results;
  for (auto& f : futures) results.push_back(f.get());
  return results;
}

// ---- locks ------------------------------------------------------------------------------------

constexpr const char* LOCK_DIR = "/run/lock";

bool lock_dir_writable() {
  return access(LOCK_DIR, W_OK) == 0;
}

// The UUCP lock file for a pseudo-terminal slave: "/dev/pts/7" is "/run/lock/LCK..pts_7".
std::string uucp_lock_path(const std::string& device) {
  std::string name = device.substr(std::string("/dev/").size());
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return std::string(LOCK_DIR) + "/LCK.." + name;
}

std::string lock_line(pid_t pid) {
  char line[16];
  std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(pid));
  return line;
}

std::optional<std::string> read_path(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string bytes;
  char buf[256];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

// A lock file another program left, removed again whatever the test's outcome.
class ForeignLockFile {
 public:
  ForeignLockFile(std::string path, pid_t owner) : path_(std::move(path)) {
    FILE* f = std::fopen(path_.c_str(), "wx");
    if (!f) throw std::runtime_error("cannot create " + path_);
    std::fputs(lock_line(owner).c_str(), f);
    std::fclose(f);
  }
  ~ForeignLockFile() { unlink(path_.c_str()); }
  ForeignLockFile(const ForeignLockFile&) = delete;
  ForeignLockFile& operator=(const ForeignLockFile&) = delete;

 private:
  std::string path_;
};

// Removes a lock file dialward may have left when a test stops early.
struct RemovedAtEnd {
  std::string path;
  ~RemovedAtEnd() { unlink(path.c_str()); }
};

// The pid of a process that has already ended.
pid_t pid_of_ended_process() {
  ChildSpawn spawn;
  spawn.argv = {"/bin/true"};
  pid_t pid = spawn.start();
  waitpid(pid, nullptr, 0);
  return pid;
}

// ---- a killed save ----------------------------------------------------------------------------

TEST(InterruptedSave, SigkillAtAnyMomentLeavesAWholeFile) {
  constexpr int RUNS = 20;
  constexpr int SAVES = 3000;
  std::string script = "\n";
  std::vector<std::string> valid = {settings_file(OLD_FIELDS)};
  for (int i = 0; i < SAVES; ++i) {
    script += "1\nVALUE_" + std::to_string(i) + "\n7\n";
    Fields fields = OLD_FIELDS;
    fields[0] = "VALUE_" + std::to_string(i);
    valid.push_back(settings_file(fields));
  }
  // A fixed seed: a failing run can be repeated as it was.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delay_ms(5, 400);
  std::vector<int> delays;
  for (int i = 0; i < RUNS; ++i) delays.push_back(delay_ms(random));

  struct Result {
    PtyProcess::Exit exit;
    std::optional<std::string> file;
  };
  const std::vector<Result> results = run_concurrently<Result>(RUNS, [&](size_t i) {
    TempDir dir;
    dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
    PtyProcess p(dialward(dir, {"setup"}, Stdin::Pipe));
    p.send(script);
    std::this_thread::sleep_for(std::chrono::milliseconds(delays[i]));
    kill(p.pid(), SIGKILL);
    Result result{p.wait_exit(), read_if_exists(dir, "dialward.dat")};
    return result;
  });

  int saved_before_kill = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i) + ", killed after " + std::to_string(delays[i]) +
                 " ms");
    EXPECT_EQ(results[i].exit.signal, SIGKILL) << "the run ended before the kill";
    ASSERT_TRUE(results[i].file.has_value()) << "the file is missing";
    const auto match = std::find(valid.begin(), valid.end(), *results[i].file);
    EXPECT_NE(match, valid.end()) << "torn file: " << *results[i].file;
    if (match != valid.begin() && match != valid.end()) ++saved_before_kill;
  }
  // Most kills must land among the saves, or the test proves nothing.
  EXPECT_GE(saved_before_kill, RUNS / 2);
}

// ---- saving where it cannot be done -----------------------------------------------------------

struct SaveFailureCase {
  const char* name;
  bool file_exists;  // false: the first run writes the defaults
  Stdout stdout_mode;
  std::string script;
  std::string message;
  int status;
};

// Runs each case under `shell_prefix` in a directory prepared by `prepare` (after the file is
// written) and undone by `undo`, and checks that the old file stays as it was.
void check_save_failures(const std::vector<SaveFailureCase>& cases, const std::string& shell_prefix,
                         const std::function<bool(const TempDir&)>& prepare,
                         const std::function<void(const TempDir&)>& undo) {
  for (const SaveFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file_exists) dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
    if (!prepare(dir)) GTEST_SKIP() << "cannot inject the fault here";
    struct Undo {
      const std::function<void(const TempDir&)>& undo;
      const TempDir& dir;
      ~Undo() { undo(dir); }
    } undo_on_exit{undo, dir};

    PtyProcess::Options options = shell_prefix.empty()
                                      ? dialward(dir, {"setup"}, Stdin::Pipe)
                                      : dialward_after(dir, shell_prefix, {"setup"}, Stdin::Pipe);
    options.stdout_mode = c.stdout_mode;
    PtyProcess p(options);
    p.send(c.script);
    p.close_stdin();
    const PtyProcess::Exit exit = p.wait_exit(10s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, c.status) << screen_dump(p);
    if (c.stdout_mode == Stdout::Pipe) {
      EXPECT_EQ(p.stdout_data(), c.message + "\n");
      EXPECT_FALSE(screen_shows(p, c.message));
    } else {
      EXPECT_TRUE(screen_shows(p, c.message)) << screen_dump(p);
    }
    if (c.file_exists) {
      EXPECT_EQ(read_if_exists(dir, "dialward.dat"), settings_file(OLD_FIELDS));
    } else {
      EXPECT_FALSE(dir.exists("dialward.dat"));
    }
    EXPECT_EQ(stray_temporaries(dir), std::vector<std::string>{});
  }
}

TEST(SaveFailure, DiskFullKeepsTheOldFile) {
  const std::string save = "\n1\nNEW VALUE\n7\n";
  const std::vector<SaveFailureCase> cases = {
      {"save, message on the screen", true, Stdout::Pty, save,
       "Runtime error 101 at save_settings.", 101},
      {"save, message on standard output", true, Stdout::Pipe, save,
       "Runtime error 101 at save_settings.", 101},
      {"first-run defaults", false, Stdout::Pty, "\n",
       "Runtime error 101 at write_default_settings.", 101},
      {"first-run defaults, message on standard output", false, Stdout::Pipe, "\n",
       "Runtime error 101 at write_default_settings.", 101},
  };
  // A file-size limit of zero: every write to a regular file fails with EFBIG.
  check_save_failures(
      cases, "ulimit -f 0", [](const TempDir&) { return true; }, [](const TempDir&) {});
}

TEST(SaveFailure, ReadOnlyDirectoryKeepsTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount the directory read-only";
  const std::vector<SaveFailureCase> cases = {
      {"save", true, Stdout::Pty, "\n1\nNEW VALUE\n7\n", "Runtime error 150 at save_settings.",
       150},
      {"first-run defaults", false, Stdout::Pty, "\n",
       "Runtime error 150 at write_default_settings.", 150},
  };
  // The directory mounted over itself, read-only.
  const auto mount_read_only = [](const TempDir& dir) {
    const char* d = dir.path().c_str();
    if (mount(d, d, nullptr, MS_BIND, nullptr) != 0) return false;
    if (mount(nullptr, d, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      umount2(d, MNT_DETACH);
      return false;
    }
    return true;
  };
  const auto unmount = [](const TempDir& dir) {
    if (umount2(dir.path().c_str(), 0) != 0) umount2(dir.path().c_str(), MNT_DETACH);
  };
  check_save_failures(cases, "", mount_read_only, unmount);
}

// ---- the port in use by another program -------------------------------------------------------

TEST(PortInUse, IsNotWritten) {
  if (!lock_dir_writable()) GTEST_SKIP() << LOCK_DIR << " is not writable";
  enum class Holder { FLOCK, LOCK_FILE };
  struct Case {
    const char* name;
    Holder holder;
  };
  const std::vector<Case> cases = {{"flock on the device", Holder::FLOCK},
                                   {"lock file naming a live process", Holder::LOCK_FILE}};
  struct Result {
    PtyProcess::Exit exit;
    std::string screen;
    bool message_shown;
    std::string received;
    std::optional<std::string> lock_file_after;
    std::string lock_file_expected;
  };
  const std::vector<Result> results = run_concurrently<Result>(cases.size(), [&](size_t i) {
    Modem modem(STANDIN_MODEM_BIN);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for(modem.path()));
    const std::string lock_path = uucp_lock_path(modem.path());
    int held = -1;
    std::optional<ForeignLockFile> foreign;
    if (cases[i].holder == Holder::FLOCK) {
      held = open(modem.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (held < 0 || flock(held, LOCK_EX) != 0) throw std::runtime_error("flock");
    } else {
      foreign.emplace(lock_path, getpid());
    }
    PtyProcess p(dialward(dir, {"init"}));
    Result result;
    result.exit = p.wait_exit(15s);
    result.screen = screen_dump(p);
    result.message_shown = screen_shows(p, "Runtime error 005 at run_init.");
    result.lock_file_after = read_path(lock_path);
    if (foreign) result.lock_file_expected = lock_line(getpid());
    // The lock names this live process: gone before the pty is, or a test elsewhere that is
    // given the same pty number next would find its port in use.
    foreign.reset();
    modem.stop();
    result.received = modem.received();
    if (held >= 0) close(held);
    return result;
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Result& r = results[i];
    EXPECT_TRUE(r.exit.exited);
    EXPECT_EQ(r.exit.status, 5) << r.screen;
    EXPECT_TRUE(r.message_shown) << r.screen;
    EXPECT_EQ(r.received, "") << "bytes reached a port in use";
    if (cases[i].holder == Holder::LOCK_FILE) {
      EXPECT_EQ(r.lock_file_after, r.lock_file_expected) << "the other program's lock was touched";
    } else {
      EXPECT_EQ(r.lock_file_after, std::nullopt) << "a lock file was left";
    }
  }
}

TEST(PortInUse, StaleLockFileIsTakenOver) {
  if (!lock_dir_writable()) GTEST_SKIP() << LOCK_DIR << " is not writable";
  Modem modem(STANDIN_MODEM_BIN);
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  const std::string lock_path = uucp_lock_path(modem.path());
  ForeignLockFile stale(lock_path, pid_of_ended_process());

  PtyProcess p(dialward(dir, {"init"}));
  ASSERT_TRUE(modem.wait_for_received("\r\n"));
  // While it sends, the lock file is dialward's own.
  EXPECT_EQ(read_path(lock_path), lock_line(p.pid()));
  const PtyProcess::Exit exit = p.wait_exit(20s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0) << screen_dump(p);
  modem.stop();
  EXPECT_EQ(modem.received(), DEFAULT_SEQUENCE);
  EXPECT_EQ(read_path(lock_path), std::nullopt) << "the lock file stayed after the run";
}

TEST(PortInUse, OwnLockFileIsRemovedOnEveryWayOut) {
  if (!lock_dir_writable()) GTEST_SKIP() << LOCK_DIR << " is not writable";
  struct Case {
    const char* name;
    int signal;
    PtyProcess::Exit expected;
  };
  // Ctrl-C is acted on at the next screen write, after the sequence.
  const std::vector<Case> cases = {
      {"SIGTERM", SIGTERM, {true, -1, SIGTERM}},
      {"SIGHUP", SIGHUP, {true, -1, SIGHUP}},
      {"SIGQUIT", SIGQUIT, {true, -1, SIGQUIT}},
      {"Ctrl-C", SIGINT, {true, 255, 0}},
  };
  struct Result {
    std::optional<std::string> lock_during;
    std::string lock_expected;
    PtyProcess::Exit exit;
    std::optional<std::string> lock_after;
  };
  const std::vector<Result> results = run_concurrently<Result>(cases.size(), [&](size_t i) {
    Modem modem(STANDIN_MODEM_BIN);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for(modem.path()));
    const std::string lock_path = uucp_lock_path(modem.path());
    const RemovedAtEnd leftover{lock_path};
    PtyProcess p(dialward_after(dir, "ulimit -c 0", {"init"}));
    Result result;
    if (!modem.wait_for_received("\r\n")) throw std::runtime_error("nothing sent");
    result.lock_during = read_path(lock_path);
    result.lock_expected = lock_line(p.pid());
    kill(p.pid(), cases[i].signal);
    result.exit = p.wait_exit(15s);
    result.lock_after = read_path(lock_path);
    return result;
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Result& r = results[i];
    EXPECT_EQ(r.lock_during, r.lock_expected);
    EXPECT_EQ(r.exit.exited, cases[i].expected.exited);
    EXPECT_EQ(r.exit.status, cases[i].expected.status);
    EXPECT_EQ(r.exit.signal, cases[i].expected.signal);
    EXPECT_EQ(r.lock_after, std::nullopt) << "the lock file stayed";
  }
}

// ---- a device that does not take the lines ----------------------------------------------------

TEST(DeviceFault, StalledDeviceEndsTheRunInsteadOfHanging) {
  TempDir dir;
  const std::string fifo = dir.file_path("port.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The read end is held but never read, and the pipe is full before dialward writes.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  fcntl(filler, F_SETPIPE_SZ, 4096);
  const std::string block(4096, 'x');
  while (write(filler, block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  dir.write_file("dialward.dat", default_settings_for(fifo));

  PtyProcess p(dialward(dir, {"init"}));
  ASSERT_TRUE(p.wait_for_text("W A R D E N"));
  // The title stays 2 s, then the line waits up to 10 s: in between the screen must tell the
  // user why the boot is waiting.
  EXPECT_TRUE(p.wait_for_text("Initilizating Modem.. Please wait.....", 7s))
      << "the screen does not say the modem is being initialised\n"
      << screen_dump(p);
  const PtyProcess::Exit exit = p.wait_exit(20s);
  EXPECT_TRUE(exit.exited) << "still waiting on the device after 20 s";
  EXPECT_EQ(exit.status, 160);
  EXPECT_TRUE(screen_shows(p, "Runtime error 160 at run_init.")) << screen_dump(p);
  EXPECT_FALSE(screen_shows(p, "Modem Initilized"));
  close(filler);
  close(reader);
}

TEST(DeviceFault, VanishingDeviceEndsTheRunWithAWriteFault) {
  Modem modem(STANDIN_MODEM_BIN, {"--close-after", "2"});
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  const RemovedAtEnd leftover{uucp_lock_path(modem.path())};
  PtyProcess p(dialward(dir, {"init"}));
  const PtyProcess::Exit exit = p.wait_exit(20s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 160) << screen_dump(p);
  EXPECT_TRUE(screen_shows(p, "Runtime error 160 at run_init.")) << screen_dump(p);
  EXPECT_FALSE(screen_shows(p, "Modem Initilized"));
  modem.stop();
  // The two lines before the device went away arrived whole.
  EXPECT_EQ(modem.received().substr(0, 6), "\r\nATZ\r");
  if (lock_dir_writable()) {
    EXPECT_EQ(read_path(uucp_lock_path(modem.path())), std::nullopt) << "the lock file stayed";
  }
}

// ---- termination signals hand the terminal back -----------------------------------------------

TEST(TerminationSignal, HandsTheTerminalBack) {
  struct Place {
    const char* name;
    std::vector<std::string> args;
    const char* waiting_text;  // on the screen once dialward waits there
  };
  const std::vector<Place> places = {
      {"setup, at the menu", {"setup"}, RESPONSE_ROW},
      {"info, at the page prompt", {"info"}, PAGE_PROMPT},
      {"init, in the title pause", {"init"}, "W A R D E N"},
  };
  const std::vector<std::pair<const char*, int>> signals = {
      {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};
  for (const Place& place : places) {
    for (const auto& [signal_name, sig] : signals) {
      SCOPED_TRACE(std::string(place.name) + ", " + signal_name);
      TempDir dir;
      dir.write_file("dialward.dat", default_settings_for("NUL"));
      Started run = start_with_baseline(dialward(dir, place.args));
      PtyProcess& p = *run.process;
      if (place.args[0] == "setup") {
        ASSERT_TRUE(p.wait_for_text("Please Press Enter"));
        p.send("\r");
      }
      ASSERT_TRUE(p.wait_for_text(place.waiting_text)) << screen_dump(p);
      p.wait_for_output_quiet();
      EXPECT_NE(p.stty_settings(), run.modes_before) << "dialward did not take the terminal";
      kill(p.pid(), sig);
      const PtyProcess::Exit exit = p.wait_exit(10s);
      EXPECT_TRUE(exit.exited);
      EXPECT_EQ(exit.signal, sig);
      expect_terminal_handed_back(p, run.modes_before);
      EXPECT_TRUE(screen_shows(p, place.waiting_text)) << "the last screen did not stay";
    }
  }
}

// ---- the end of scripted input ----------------------------------------------------------------

TEST(EndOfInput, EndsTheRunAtEveryPrompt) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string script;     // all the input there is
    std::string last_text;  // on the screen when the input ran out
  };
  const std::vector<Case> cases = {
      {"setup title", {"setup"}, "", "Please Press Enter"},
      {"menu", {"setup"}, "\n", RESPONSE_ROW},
      {"first string", {"setup"}, "\n1\n", " Please Enter First Init string to send"},
      {"second string", {"setup"}, "\n2\n", " Please Enter Second Init string to send"},
      {"third string", {"setup"}, "\n3\n", " Please Enter Third Init string to send"},
      {"modem speed", {"setup"}, "\n4\n", " Please Enter You max modem speed : "},
      {"port status", {"setup"}, "\n5\n", " Please Enter  \"Locked\" or \"Unlocked\" : "},
      {"com port", {"setup"}, "\n6\n", " Please enter COM1 or COM2 or COM3 or COM4"},
      {"exit question", {"setup"}, "\n8\n", " Did you remember to Save your Data ?  Y or N"},
      {"last line without its line end",
       {"setup"},
       "\n1\nATDT5551234",
       "**First String  : ATDT5551234"},
      {"info page 1", {"info"}, "", "Page 1"},
      {"info page 1, after a non-empty line", {"info"}, "x\n", "Page 1"},
      {"info page 2", {"info"}, "\n", "Page 2"},
      {"command summary", {}, "", " Please Press Enter to return to dos."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
    PtyProcess p(dialward(dir, c.args, Stdin::Pipe));
    p.send(c.script);
    p.close_stdin();
    const PtyProcess::Exit exit = p.wait_exit(5s);
    EXPECT_TRUE(exit.exited) << "still running 5 s after the input ended";
    EXPECT_EQ(exit.status, 255);
    EXPECT_TRUE(screen_shows(p, c.last_text)) << screen_dump(p);
    EXPECT_EQ(read_if_exists(dir, "dialward.dat"), settings_file(OLD_FIELDS));
  }
}

// ---- hostile bytes in the stored values -------------------------------------------------------

TEST(HostileStoredValues, AreShownAsGlyphsNeverSentRaw) {
  TempDir dir;
  const Fields fields = {
      "\x1b]0;HACKED\x07",
      "\x1b[2J",
      "\x1b[?1049h",
      std::string("1\0"
                  "2\xff"
                  "3",
                  5),
      "UP\nDOWN",
      "Com2",
  };
  dir.write_file("dialward.dat", settings_file(fields));
  Started run = start_with_baseline(dialward(dir, {"setup"}));
  PtyProcess& p = *run.process;
  ASSERT_TRUE(p.wait_for_text("Please Press Enter"));
  p.send("\r");
  ASSERT_TRUE(p.wait_for_text(RESPONSE_ROW)) << screen_dump(p);
  p.wait_for_output_quiet();

  const std::string raw = p.raw_output();
  EXPECT_EQ(raw.find("\x1b]"), std::string::npos) << "an OSC sequence reached the terminal";
  EXPECT_EQ(raw.find("HACKED\x07"), std::string::npos);
  EXPECT_EQ(raw.find("\x1b[?1049h"), std::string::npos);
  EXPECT_FALSE(p.alt_screen_used());

  // The lone LF moves down a row keeping the column, so the menu is one row longer and
  // scrolls by one: its first blank row is gone.
  const std::vector<std::string> expected = {
      "                      Main Menu",
      "",
      "*************************************",
      "*********** Status Box **************",
      "*************************************",
      "**First String  : ←]0;HACKED",
      "**Second String : ←[2J",
      "**Third String  : ←[?1049h",
      "**Modem Speed   : 1 2 3",
      "**Port Status   : UP",
      "                    DOWN",
      "**Com Port      : Com2",
      "*************************************",
      "",
      "      1 - Enter First Initilazation String to send to modem.",
  };
  for (size_t r = 0; r < expected.size(); ++r) {
    EXPECT_EQ(p.row(static_cast<int>(r)), expected[r]) << "screen row " << r;
  }
  EXPECT_TRUE(p.row_raw(23).starts_with(RESPONSE_ROW)) << p.row(23);

  p.send("8\ry\r");
  const PtyProcess::Exit exit = p.wait_exit(10s);
  EXPECT_EQ(exit.status, 1);
  expect_terminal_handed_back(p, run.modes_before);
}

// ---- garbage at the keyboard ------------------------------------------------------------------

TEST(GarbageTyped, KeepsValuesWithinTheirLimits) {
  // Function and cursor keys, a bracketed paste, NUL, 0xFF, broken UTF-8 and far more
  // characters than a line holds.
  const std::string garbage = std::string("\x1b[A\x1bOP\x1b[15~\x1b[1;5C") +
                              "\x1b[200~pasted\x1b[201~" + std::string("\0", 1) + "\xff" + "\xc3(" +
                              "\xe2\x82Z" + std::string(10000, 'x');
  // What survives: the printable characters, up to the 80 a value holds.
  const auto kept = [](const std::string& prefix) {
    return (prefix + "pasted(Z" + std::string(200, 'x')).substr(0, 80);
  };

  for (const Stdin mode : {Stdin::Pty, Stdin::Pipe}) {
    SCOPED_TRACE(mode == Stdin::Pty ? "typed on the terminal" : "from a script");
    const std::string enter = mode == Stdin::Pty ? "\r" : "\n";
    TempDir dir;
    dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
    // Each step waits for its prompt (on the terminal), then types.
    std::vector<std::pair<std::string, std::string>> steps = {
        {"Please Press Enter", garbage + enter},
        {RESPONSE_ROW, garbage + enter},
    };
    Fields expected;
    for (int field = 1; field <= 6; ++field) {
      const std::string prefix = "F" + std::to_string(field);
      steps.push_back({RESPONSE_ROW, std::to_string(field) + enter});
      steps.push_back({"Please", prefix + garbage + enter});
      expected.push_back(kept(prefix));
    }
    steps.push_back({RESPONSE_ROW, "7" + enter});
    steps.push_back({RESPONSE_ROW, "8" + enter});
    steps.push_back({" Did you remember", garbage + enter});
    steps.push_back({RESPONSE_ROW, "8" + enter});
    steps.push_back({" Did you remember", "y" + enter});

    Started run = start_with_baseline(dialward(dir, {"setup"}, mode));
    PtyProcess& p = *run.process;
    for (const auto& [prompt, keys] : steps) {
      if (mode == Stdin::Pty) {
        ASSERT_TRUE(p.wait_for_text(prompt)) << "waiting for " << prompt << "\n" << screen_dump(p);
      }
      p.send(keys);
      // The screen must change away from this prompt before the next wait.
      if (mode == Stdin::Pty) p.wait_for_output_quiet();
    }
    if (mode == Stdin::Pipe) p.close_stdin();
    const PtyProcess::Exit exit = p.wait_exit(20s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 1) << screen_dump(p);
    EXPECT_EQ(read_if_exists(dir, "dialward.dat"), settings_file(expected));
    const std::string raw = p.raw_output();
    for (std::string_view echoed : {"\x1b[200~", "\x1b[201~", "\x1b[15~", "\x1bOP", "\x1b[A"}) {
      EXPECT_EQ(raw.find(echoed), std::string::npos) << "typed sequence reached the terminal";
    }
    expect_terminal_handed_back(p, run.modes_before);
  }
}

// ---- huge configuration files -----------------------------------------------------------------

std::string self_executable() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw std::runtime_error("readlink /proc/self/exe");
  return std::string(path, static_cast<size_t>(n));
}

struct ProbedRun {
  long maxrss_kib = -1;
  int wait_status = -1;
  std::string stdout_data;
};

// "dialward init" in `cwd` with standard input /dev/null, no controlling terminal and standard
// output a pipe, its peak memory reported by the probe at the top of this file.
ProbedRun run_probed_init(const std::string& cwd) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  ChildSpawn spawn;
  spawn.argv = {self_executable()};
  spawn.env = {"TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin",
               std::string(RSS_PROBE_ENV) + "=1"};
  spawn.cwd = cwd;
  spawn.new_session = true;
  spawn.stdout_fd = out[1];
  spawn.stderr_fd = err[1];
  const pid_t pid = spawn.start();
  close(out[1]);
  close(err[1]);
  // The few hundred bytes of output fit in the pipes, so they are read after the end.
  int status = 0;
  waitpid(pid, &status, 0);
  const auto drain = [](int fd) {
    std::string data;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
    close(fd);
    return data;
  };
  ProbedRun run;
  run.stdout_data = drain(out[0]);
  const std::string report = drain(err[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(report.c_str(), "%ld %d", &run.maxrss_kib, &run.wait_status) != 2) {
    throw std::runtime_error("memory probe failed: " + report);
  }
  return run;
}

// Writes `size` bytes (about) of `unit` repeated, then `tail`.
void write_repeated(const std::string& path, const std::string& unit, size_t size,
                    const std::string& tail) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  std::string chunk;
  while (chunk.size() + unit.size() <= (1u << 20)) chunk += unit;
  size_t written = 0;
  while (written + chunk.size() <= size) {
    std::fwrite(chunk.data(), 1, chunk.size(), f);
    written += chunk.size();
  }
  for (; written + unit.size() <= size; written += unit.size()) {
    std::fwrite(unit.data(), 1, unit.size(), f);
  }
  std::fwrite(tail.data(), 1, tail.size(), f);
  if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

TEST(HugeConfigurationFile, LoadsInMemoryThatDoesNotGrowWithTheFile) {
  struct Shape {
    const char* name;
    std::string unit;  // repeated to the size
    std::string tail;  // the end of the file
    std::string expected_sequence;
  };
  // Both end with an empty com_port, so the sequence comes out on standard output, and both
  // end with a group that shows the whole file was read.
  const std::vector<Shape> shapes = {
      {"one long line", "A", "\r\nEND 2\r\n\r\n\r\n\r\n\r\n",
       "\r\n" + std::string(80, 'A') + "\r\nEND 2\r\n\r\n\r\n"},
      {"millions of short lines", "ATZ\r\nATE0\r\nATM0\r\n14400\r\nUnlocked\r\n\r\n",
       "ATZ LAST\r\nATE1\r\nATM1\r\n14400\r\nUnlocked\r\n\r\n",
       "\r\nATZ LAST\r\nATE1\r\nATM1\r\n\r\n"},
  };
  constexpr size_t SMALL = 1u << 20, LARGE = 200u << 20;
  struct Result {
    size_t shape;
    size_t size;
    ProbedRun run;
  };
  const std::vector<Result> results = run_concurrently<Result>(2 * shapes.size(), [&](size_t i) {
    const size_t shape = i / 2;
    const size_t size = i % 2 ? LARGE : SMALL;
    TempDir dir;
    write_repeated(dir.file_path("dialward.dat"), shapes[shape].unit, size, shapes[shape].tail);
    Result result{shape, size, run_probed_init(dir.path())};
    return result;  // the directory and its file go here
  });

  for (size_t shape = 0; shape < shapes.size(); ++shape) {
    SCOPED_TRACE(shapes[shape].name);
    long peak[2] = {0, 0};
    for (const Result& r : results) {
      if (r.shape != shape) continue;
      SCOPED_TRACE(r.size == LARGE ? "200 MiB" : "1 MiB");
      EXPECT_TRUE(WIFEXITED(r.run.wait_status) && WEXITSTATUS(r.run.wait_status) == 0)
          << "wait status " << r.run.wait_status;
      EXPECT_EQ(r.run.stdout_data, shapes[shape].expected_sequence);
      peak[r.size == LARGE] = r.run.maxrss_kib;
    }
    std::printf("peak memory, %s: %ld KiB for 1 MiB, %ld KiB for 200 MiB\n", shapes[shape].name,
                peak[0], peak[1]);
    ::testing::Test::RecordProperty(std::string("maxrss_kib ") + shapes[shape].name,
                                    std::to_string(peak[0]) + " / " + std::to_string(peak[1]));
    EXPECT_LT(peak[1] - peak[0], 2048) << "peak memory grows with the file";
  }
}

}  // namespace
