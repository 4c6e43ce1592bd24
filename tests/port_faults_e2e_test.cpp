// Faults around the modem port, injected into the real binary: lock files as other serial
// programs write them, things in the lock directory that are not lock files, a standard
// output nobody reads, and the display's own terminal named as the port.
//
// The lock tests still use the host's /run/lock: every entry they make there goes through
// LockDirEntry, is removed again before its pseudo-terminal goes, and they skip when the
// directory is not writable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_spawn.h"
#include "dialward_options.h"
#include "modem.h"
#include "pty_process.h"
#include "settings_file.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

const std::string DEFAULT_SEQUENCE = "\r\nATZ\r\n\r\n\r\n\r\n";

std::string screen_dump(const PtyProcess& p) {
  std::string dump;
  for (const std::string& row : p.rows()) dump += "|" + row + "\n";
  return dump;
}

bool screen_shows(const PtyProcess& p, std::string_view text) {
  for (const std::string& row : p.rows()) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

// Control bytes spelled out, so a failed comparison of raw bytes can be read.
std::string escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// Runs fn(0) .. fn(n - 1) at the same time: the runs mostly wait on dialward's pauses.
template <typename Result>
std::vector<Result> run_concurrently(size_t n, const std::function<Result(size_t)>& fn) {
  std::vector<std::future<Result>> futures;
  for (size_t i = 0; i < n; ++i) futures.push_back(std::async(std::launch::async, fn, i));
  std::vector<Result> results;
  for (auto& f : futures) results.push_back(f.get());
  return results;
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

std::string lock_line(const char* format, long pid) {
  char line[64];
  std::snprintf(line, sizeof line, format, pid);
  return line;
}

// The pid of a process that has already ended.
pid_t pid_of_ended_process() {
  ChildSpawn spawn;
  spawn.argv = {"/bin/true"};
  pid_t pid = spawn.start();
  waitpid(pid, nullptr, 0);
  return pid;
}

// ---- the lock directory -----------------------------------------------------------------------

constexpr const char* LOCK_DIR = "/run/lock";

bool lock_dir_writable() {
  return access(LOCK_DIR, W_OK) == 0;
}

// Where the UUCP lock file for a device is: "/dev/pts/7" is "/run/lock/LCK..pts_7".
std::string lock_path_for(const std::string& device) {
  std::string name = device.substr(std::string("/dev/").size());
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return std::string(LOCK_DIR) + "/LCK.." + name;
}

// What is at a path without following a link: its file type, or 0 when there is nothing.
mode_t kind_at(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// The one place these tests make entries in the lock directory: `make` creates the entry for
// `device` at the path it is given. Whatever is there at the end (the entry, or dialward's
// own lock file) is removed again.
class LockDirEntry {
 public:
  LockDirEntry(const std::string& device, const std::function<void(const std::string&)>& make)
      : path_(lock_path_for(device)) {
    if (kind_at(path_)) throw std::runtime_error(path_ + " is there already");
    make(path_);
    if (!kind_at(path_)) throw std::runtime_error("cannot make " + path_);
  }
  ~LockDirEntry() { remove(); }
  LockDirEntry(const LockDirEntry&) = delete;
  LockDirEntry& operator=(const LockDirEntry&) = delete;

  const std::string& path() const { return path_; }
  void remove() const {
    if (kind_at(path_) == S_IFDIR) {
      rmdir(path_.c_str());
    } else {
      unlink(path_.c_str());
    }
  }

 private:
  std::string path_;
};

// Makes a lock file holding `bytes`, last written `age_s` seconds ago.
std::function<void(const std::string&)> lock_file(std::string bytes, int age_s = 0) {
  return [bytes, age_s](const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wx");
    if (!f) throw std::runtime_error("cannot create " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (age_s == 0) return;
    const timespec when{time(nullptr) - age_s, 0};
    const timespec times[2] = {when, when};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
  };
}

// ---- lock files as other programs write them --------------------------------------------------

TEST(LockFileFormats, AreReadAsOtherProgramsWriteThem) {
  if (!lock_dir_writable()) GTEST_SKIP() << LOCK_DIR << " is not writable";
  enum class Outcome { IN_USE, TAKEN_OVER };
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
    int age_s;
    Outcome outcome;
  };
  const int live = static_cast<int>(getpid());  // this test: alive throughout
  const auto binary = [](int pid) {
    return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
  };
  const std::vector<Case> cases = {
      {"minicom's: pid, program and user, a live process",
       [&] { return lock_line("%10ld minicom root\n", live); }, 0, Outcome::IN_USE},
      {"a live pid in the binary form", [&] { return binary(live); }, 0, Outcome::IN_USE},
      // Another program between creating the file and writing its pid.
      {"empty, just made", [] { return std::string(); }, 0, Outcome::IN_USE},
      {"empty, a minute old", [] { return std::string(); }, 60, Outcome::TAKEN_OVER},
      {"minicom's, its process gone",
       [] { return lock_line("%10ld minicom root\n", pid_of_ended_process()); }, 0,
       Outcome::TAKEN_OVER},
  };
  struct Result {
    std::string bytes;
    PtyProcess::Exit exit;
    std::string screen;
    bool message_shown;
    std::string received;
    std::optional<std::string> lock_file_after;
  };
  const std::vector<Result> results = run_concurrently<Result>(cases.size(), [&](size_t i) {
    const Case& c = cases[i];
    Modem modem(STANDIN_MODEM_BIN);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for(modem.path()));
    Result result;
    result.bytes = c.bytes();
    {
      const LockDirEntry entry(modem.path(), lock_file(result.bytes, c.age_s));
      PtyProcess p(dialward(dir, {"init"}));
      result.exit = p.wait_exit(20s);
      result.screen = screen_dump(p);
      result.message_shown = screen_shows(p, "Runtime error 005 at run_init.");
      result.lock_file_after = read_path(entry.path());
      // Gone before the pty is, or a test beside this one that is given the same pty number
      // next would find its port in use.
    }
    modem.stop();
    result.received = modem.received();
    return result;
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Result& r = results[i];
    EXPECT_TRUE(r.exit.exited);
    if (cases[i].outcome == Outcome::IN_USE) {
      EXPECT_EQ(r.exit.status, 5) << r.screen;
      EXPECT_TRUE(r.message_shown) << r.screen;
      EXPECT_EQ(escaped(r.received), "") << "bytes reached a port in use";
      EXPECT_EQ(r.lock_file_after, r.bytes) << "the other program's lock was touched";
    } else {
      EXPECT_EQ(r.exit.status, 0) << r.screen;
      EXPECT_EQ(escaped(r.received), escaped(DEFAULT_SEQUENCE));
      EXPECT_EQ(r.lock_file_after, std::nullopt) << "a lock file stayed after the run";
    }
  }
}

// ---- things under a lock file's name that are not lock files ---------------------------------

TEST(NotALockFile, MeansInUseAndIsLeftAlone) {
  if (!lock_dir_writable()) GTEST_SKIP() << LOCK_DIR << " is not writable";
  struct Case {
    const char* name;
    // Makes the entry at `path`; `elsewhere` is a free name outside the lock directory.
    std::function<int(const std::string& path, const std::string& elsewhere)> make;
    mode_t kind;
  };
  const std::vector<Case> cases = {
      // Opening it to read waits for a writer: for ever, at boot.
      {"a FIFO",
       [](const std::string& path, const std::string&) { return mkfifo(path.c_str(), 0644); },
       S_IFIFO},
      {"a directory",
       [](const std::string& path, const std::string&) { return mkdir(path.c_str(), 0755); },
       S_IFDIR},
      {"a socket",
       [](const std::string& path, const std::string&) {
         return mknod(path.c_str(), S_IFSOCK | 0644, 0);
       },
       S_IFSOCK},
      {"a device node (/dev/null's)",
       [](const std::string& path, const std::string&) {
         return mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3));
       },
       S_IFCHR},
      {"a link to a lock file naming a live process",
       [](const std::string& path, const std::string& elsewhere) {
         FILE* f = std::fopen(elsewhere.c_str(), "w");
         if (!f) return -1;
         std::fputs(lock_line("%10ld\n", getpid()).c_str(), f);
         std::fclose(f);
         return symlink(elsewhere.c_str(), path.c_str());
       },
       S_IFLNK},
      {"a link to a FIFO",
       [](const std::string& path, const std::string& elsewhere) {
         if (mkfifo(elsewhere.c_str(), 0644) != 0) return -1;
         return symlink(elsewhere.c_str(), path.c_str());
       },
       S_IFLNK},
  };
  struct Result {
    PtyProcess::Exit exit;
    std::string screen;
    bool message_shown;
    std::string received;
    mode_t kind_after;
  };
  const std::vector<Result> results = run_concurrently<Result>(cases.size(), [&](size_t i) {
    const Case& c = cases[i];
    Modem modem(STANDIN_MODEM_BIN);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for(modem.path()));
    const std::string elsewhere = dir.file_path("elsewhere");
    Result result;
    {
      const LockDirEntry entry(modem.path(), [&](const std::string& path) {
        if (c.make(path, elsewhere) != 0) throw std::runtime_error("cannot make " + path);
      });
      PtyProcess p(dialward(dir, {"init"}));
      // The run ends in about 2 s, after the title; this only keeps a hang from hanging the test.
      result.exit = p.wait_exit(15s);
      result.screen = screen_dump(p);
      result.message_shown = screen_shows(p, "Runtime error 005 at run_init.");
      result.kind_after = kind_at(entry.path());
    }
    modem.stop();
    result.received = modem.received();
    return result;
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Result& r = results[i];
    EXPECT_TRUE(r.exit.exited) << "still running after 15 s\n" << r.screen;
    EXPECT_EQ(r.exit.status, 5) << r.screen;
    EXPECT_TRUE(r.message_shown) << r.screen;
    EXPECT_EQ(escaped(r.received), "") << "bytes reached a port in use";
    EXPECT_EQ(r.kind_after, cases[i].kind) << "the entry was removed or replaced";
  }
}

// ---- a standard output nobody reads -----------------------------------------------------------

// Everything there is to read in a pipe now, without waiting.
std::string drain(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string data;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
  return data;
}

TEST(FullStandardOutput, RuntimeErrorLineIsGivenUpAndTheRunEndsWithItsCode) {
  struct Case {
    const char* name;
    int pipe_size;  // 0: the system's default
    bool filled;    // full before dialward starts, and never read while it runs
  };
  const std::vector<Case> cases = {
      {"a pipe with room", 0, false},
      {"a full pipe of the default size", 0, true},
      {"a full pipe of one page", 4096, true},
  };
  const std::string line = "Runtime error 002 at run_init.\n";
  struct Result {
    bool ended;
    int wait_status;
    std::string filler;
    std::string stdout_data;
  };
  const std::vector<Result> results = run_concurrently<Result>(cases.size(), [&](size_t i) {
    const Case& c = cases[i];
    TempDir dir;
    // A port that does not exist: the run ends with a runtime error once the title is over.
    dir.write_file("dialward.dat", default_settings_for(dir.file_path("no-such-port")));
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (c.pipe_size) fcntl(out[1], F_SETPIPE_SZ, c.pipe_size);
    Result result{};
    if (c.filled) {
      fcntl(out[1], F_SETFL, O_NONBLOCK);
      const std::string block(4096, 'x');
      for (ssize_t n; (n = write(out[1], block.data(), block.size())) > 0;) {
        result.filler.append(block, 0, static_cast<size_t>(n));
      }
      if (errno != EAGAIN) throw std::runtime_error("filling the pipe");
      // Standard output is blocking, as a journal's or a shell's is.
      fcntl(out[1], F_SETFL, 0);
    }
    // As at boot: no terminal, standard input /dev/null.
    ChildSpawn spawn;
    spawn.argv = {DIALWARD_BIN, "init"};
    spawn.env = {"TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
    spawn.cwd = dir.path();
    spawn.new_session = true;
    spawn.stdout_fd = out[1];
    spawn.stderr_fd = err[1];
    const pid_t pid = spawn.start();
    close(out[1]);
    close(err[1]);
    // The title takes 2 s and the line waits up to 10 s: 20 s only keeps a hang from hanging
    // the test. The screens' rows on standard error are far fewer than that pipe holds.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    result.ended = false;
    while (std::chrono::steady_clock::now() < give_up) {
      if (waitpid(pid, &result.wait_status, WNOHANG) == pid) {
        result.ended = true;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    if (!result.ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    result.stdout_data = drain(out[0]);
    close(out[0]);
    close(err[0]);
    return result;
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Result& r = results[i];
    EXPECT_TRUE(r.ended) << "still writing the runtime error line after 20 s";
    if (!r.ended) continue;
    EXPECT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 2)
        << "wait status " << r.wait_status;
    // With room the line is there whole; without, nothing of it: never a torn line.
    EXPECT_EQ(escaped(r.stdout_data), escaped(r.filler + (cases[i].filled ? "" : line)));
  }
}

// ---- the display's own terminal named as the port ---------------------------------------------

TEST(DisplayAsPort, ShowsTheLinesAsConDoes) {
  struct Case {
    const char* name;
    // Shell commands that set PORT to the name, run on dialward's terminal before it starts.
    const char* port;
    // False: the terminal is only standard output's, and the display is found through it.
    bool controlling_tty;
  };
  const std::vector<Case> cases = {
      {"CON, for comparison", "PORT=CON", true},
      {"the terminal's own /dev/pts name", "PORT=$(tty)", true},
      {"/dev/tty", "PORT=/dev/tty", true},
      {"a link to the terminal's name", "ln -s \"$(tty)\" port && PORT=\"$PWD/port\"", true},
      {"a link to /dev/tty", "ln -s /dev/tty port && PORT=\"$PWD/port\"", true},
      {"/dev/stdout", "PORT=/dev/stdout", true},
      {"no controlling terminal: CON, for comparison", "PORT=CON", false},
      {"no controlling terminal: standard output's /dev/pts name", "PORT=$(tty)", false},
      {"no controlling terminal: /dev/stdout", "PORT=/dev/stdout", false},
  };
  const std::vector<std::string> expected = {
      "",
      "",
      "",
      "",
      "Initilizating Modem.. Please wait.....",
      "",
      "ATZ",
      "ATM0L0",
      "ATH1",
      "",
      "",
      "",
      "Modem Initilized",
  };
  struct Result {
    PtyProcess::Exit exit;
    std::vector<std::string> rows;
    std::string raw;
    std::string stderr_data;
  };
  const std::vector<Result> results = run_concurrently<Result>(cases.size(), [&](size_t i) {
    TempDir dir;
    PtyProcess::Options options = dialward(dir, {"init"});
    options.controlling_tty = cases[i].controlling_tty;
    options.argv = {
        "/bin/sh", "-c",
        std::string(cases[i].port) +
            " && printf 'ATZ\\r\\nATM0L0\\r\\nATH1\\r\\n14400\\r\\nUnlocked\\r\\n%s\\r\\n'"
            " \"$PORT\" > dialward.dat && exec \"$0\" \"$@\"",
        DIALWARD_BIN, "init"};
    PtyProcess p(options);
    Result result;
    result.exit = p.wait_exit(30s);
    result.rows = p.rows();
    result.raw = p.raw_output();
    result.stderr_data = p.stderr_data();
    return result;
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Result& r = results[i];
    EXPECT_TRUE(r.exit.exited);
    EXPECT_EQ(r.exit.status, 0) << r.stderr_data;
    for (size_t row = 0; row < r.rows.size(); ++row) {
      EXPECT_EQ(r.rows[row], row < expected.size() ? expected[row] : "") << "row " << row;
    }
    // The renderer places every row with cursor moves: a CR LF is a line written raw.
    EXPECT_EQ(r.raw.find("\r\n"), std::string::npos) << escaped(r.raw);
  }
}

}  // namespace
