// Faults at the modem port, injected into the real binary: a port held by another program
// (flock, or a UUCP lock file, as each program writes them), a stale lock file, things in the
// lock directory that are not lock files, a device that stalls or vanishes, a standard output
// nobody reads, and the display's own terminal named as the port. Each
// dialward run has lock directories of its own, so the lock files the tests plant and the one
// dialward makes are read there, and the host's /run/lock is never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "child_spawn.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "modem.h"
#include "processes.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

// The lock file for the modem's device in dialward's lock directory, if there is one.
std::optional<std::string> lock_file(const PtyProcess& p, const Modem& modem) {
  return read_bytes(p.lock_dir() + "/" + uucp_lock_name(modem.path()));
}

// ---- the port in use by another program -------------------------------------------------------

TEST(PortInUse, IsNotWritten) {
  if (!PtyProcess::private_lock_dir_supported()) GTEST_SKIP() << NO_PRIVATE_LOCK_DIR;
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
  };
  const std::vector<Result> results = run_concurrently<Result>(cases.size(), [&](size_t i) {
    Modem modem(STANDIN_MODEM_BIN);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for(modem.path()));
    PtyProcess::Options options = dialward(dir, {"init"});
    int held = -1;
    if (cases[i].holder == Holder::FLOCK) {
      held = open(modem.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (held < 0 || flock(held, LOCK_EX) != 0) throw std::runtime_error("flock");
    } else {
      // This test process is the live owner.
      options.lock_files = {{uucp_lock_name(modem.path()), uucp_lock_line(getpid())}};
    }
    PtyProcess p(options);
    Result result;
    result.exit = p.wait_exit(15s);
    result.screen = screen_dump(p);
    result.message_shown = p.shows("Runtime error 005 at run_init.");
    result.lock_file_after = lock_file(p, modem);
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
      EXPECT_EQ(r.lock_file_after, uucp_lock_line(getpid()))
          << "the other program's lock was touched";
    } else {
      EXPECT_EQ(r.lock_file_after, std::nullopt) << "a lock file was left";
    }
  }
}

TEST(PortInUse, StaleLockFileIsTakenOver) {
  if (!PtyProcess::private_lock_dir_supported()) GTEST_SKIP() << NO_PRIVATE_LOCK_DIR;
  Modem modem(STANDIN_MODEM_BIN);
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  PtyProcess::Options options = dialward(dir, {"init"});
  options.lock_files = {{uucp_lock_name(modem.path()), uucp_lock_line(ended_pid())}};

  PtyProcess p(options);
  ASSERT_TRUE(modem.wait_for_received("\r\n"));
  // While it sends, the lock file is dialward's own.
  EXPECT_EQ(lock_file(p, modem), uucp_lock_line(p.pid()));
  const PtyProcess::Exit exit = p.wait_exit(20s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0) << screen_dump(p);
  modem.stop();
  EXPECT_EQ(modem.received(), DEFAULT_SEQUENCE);
  EXPECT_EQ(lock_file(p, modem), std::nullopt) << "the lock file stayed after the run";
}

TEST(PortInUse, OwnLockFileIsRemovedOnEveryWayOut) {
  if (!PtyProcess::private_lock_dir_supported()) GTEST_SKIP() << NO_PRIVATE_LOCK_DIR;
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
    PtyProcess p(dialward_after(dir, "ulimit -c 0", {"init"}));
    Result result;
    if (!modem.wait_for_received("\r\n")) throw std::runtime_error("nothing sent");
    result.lock_during = lock_file(p, modem);
    result.lock_expected = uucp_lock_line(p.pid());
    kill(p.pid(), cases[i].signal);
    result.exit = p.wait_exit(15s);
    result.lock_after = lock_file(p, modem);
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
  ASSERT_TRUE(p.wait_for_text(TITLE_WORDS[2]));
  // The title stays 2 s, then the line waits up to 10 s: in between the screen must tell the
  // user why the boot is waiting.
  EXPECT_TRUE(p.wait_for_text(INIT_PROGRESS, 7s))
      << "the screen does not say the modem is being initialised\n"
      << screen_dump(p);
  const PtyProcess::Exit exit = p.wait_exit(20s);
  EXPECT_TRUE(exit.exited) << "still waiting on the device after 20 s";
  EXPECT_EQ(exit.status, 160);
  EXPECT_TRUE(p.shows("Runtime error 160 at run_init.")) << screen_dump(p);
  EXPECT_FALSE(p.shows(INIT_DONE));
  close(filler);
  close(reader);
}

TEST(DeviceFault, VanishingDeviceEndsTheRunWithAWriteFault) {
  Modem modem(STANDIN_MODEM_BIN, {"--close-after", "2"});
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  PtyProcess p(dialward(dir, {"init"}));
  const PtyProcess::Exit exit = p.wait_exit(20s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 160) << screen_dump(p);
  EXPECT_TRUE(p.shows("Runtime error 160 at run_init.")) << screen_dump(p);
  EXPECT_FALSE(p.shows(INIT_DONE));
  modem.stop();
  // The two lines before the device went away arrived whole.
  EXPECT_EQ(modem.received().substr(0, 6), "\r\nATZ\r");
  if (!p.lock_dir().empty()) {
    EXPECT_EQ(lock_file(p, modem), std::nullopt) << "the lock file stayed";
  }
}

// ---- lock files as other programs write them, and things that are not lock files ----------

std::string lock_line(const char* format, long pid) {
  char line[64];
  std::snprintf(line, sizeof line, format, pid);
  return line;
}

// What is at a path without following a link: its file type, or 0 when there is nothing.
mode_t kind_at(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// How a run of dialward init went with an entry under the modem's lock file name.
struct LockedRun {
  PtyProcess::Exit exit;
  std::string screen;
  bool message_shown = false;              // "Runtime error 005 at run_init."
  std::string received;                    // by the modem
  std::optional<std::string> entry_bytes;  // what the entry holds afterwards, if a file
  mode_t entry_kind = 0;                   // and what it is, 0 when it is gone
};

// dialward init on a stand-in modem, with `make` creating the entry at the path it is given
// in dialward's own lock directory before it starts; `elsewhere` is a free name outside it.
using MakeEntry = std::function<void(const std::string& entry, const std::string& elsewhere)>;
LockedRun init_with_lock_entry(const MakeEntry& make) {
  Modem modem(STANDIN_MODEM_BIN);
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  PtyProcess::Options options = dialward(dir, {"init"});
  const std::string name = uucp_lock_name(modem.path());
  const std::string elsewhere = dir.file_path("elsewhere");
  options.prepare_lock_dir = [&](const std::string& lock_dir) {
    make(lock_dir + "/" + name, elsewhere);
  };
  LockedRun run;
  {
    PtyProcess p(options);
    // The run ends in about 2 s, or 6.5 s when it may send; this only keeps a hang from
    // hanging the test.
    run.exit = p.wait_exit(20s);
    run.screen = screen_dump(p);
    run.message_shown = p.shows("Runtime error 005 at run_init.");
    run.entry_kind = kind_at(p.lock_dir() + "/" + name);
    // Only a plain file is read: opening a FIFO would wait for a writer.
    if (run.entry_kind == S_IFREG) run.entry_bytes = read_bytes(p.lock_dir() + "/" + name);
  }
  modem.stop();
  run.received = modem.received();
  return run;
}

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
  if (!PtyProcess::private_lock_dir_supported()) GTEST_SKIP() << NO_PRIVATE_LOCK_DIR;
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
      {"minicom's, its process gone", [] { return lock_line("%10ld minicom root\n", ended_pid()); },
       0, Outcome::TAKEN_OVER},
  };
  std::vector<std::string> bytes;
  for (const Case& c : cases) bytes.push_back(c.bytes());
  const std::vector<LockedRun> results = run_concurrently<LockedRun>(cases.size(), [&](size_t i) {
    const auto make = lock_file(bytes[i], cases[i].age_s);
    return init_with_lock_entry([&](const std::string& entry, const std::string&) { make(entry); });
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const LockedRun& r = results[i];
    EXPECT_TRUE(r.exit.exited);
    if (cases[i].outcome == Outcome::IN_USE) {
      EXPECT_EQ(r.exit.status, 5) << r.screen;
      EXPECT_TRUE(r.message_shown) << r.screen;
      EXPECT_EQ(escaped(r.received), "") << "bytes reached a port in use";
      EXPECT_EQ(r.entry_bytes, bytes[i]) << "the other program's lock was touched";
    } else {
      EXPECT_EQ(r.exit.status, 0) << r.screen;
      EXPECT_EQ(escaped(r.received), escaped(DEFAULT_SEQUENCE));
      EXPECT_EQ(r.entry_bytes, std::nullopt) << "a lock file stayed after the run";
    }
  }
}

// ---- things under a lock file's name that are not lock files ---------------------------------

TEST(NotALockFile, MeansInUseAndIsLeftAlone) {
  if (!PtyProcess::private_lock_dir_supported()) GTEST_SKIP() << NO_PRIVATE_LOCK_DIR;
  struct Case {
    const char* name;
    // Makes the entry at `path`; `elsewhere` is a free name outside the lock directory.
    std::function<int(const std::string& path, const std::string& elsewhere)> make;
    mode_t kind;
  };
  std::vector<Case> cases = {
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
  // Only root may make a device node.
  if (geteuid() != 0) std::erase_if(cases, [](const Case& c) { return c.kind == S_IFCHR; });
  const std::vector<LockedRun> results = run_concurrently<LockedRun>(cases.size(), [&](size_t i) {
    return init_with_lock_entry([&](const std::string& entry, const std::string& elsewhere) {
      if (cases[i].make(entry, elsewhere) != 0) throw std::runtime_error("cannot make " + entry);
    });
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const LockedRun& r = results[i];
    EXPECT_TRUE(r.exit.exited) << "still running after 20 s\n" << r.screen;
    EXPECT_EQ(r.exit.status, 5) << r.screen;
    EXPECT_TRUE(r.message_shown) << r.screen;
    EXPECT_EQ(escaped(r.received), "") << "bytes reached a port in use";
    EXPECT_EQ(r.entry_kind, cases[i].kind) << "the entry was removed or replaced";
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
  const std::vector<Result> results =
      run_concurrently<Result>(cases.size(), [&](size_t i) -> Result {
        const Case& c = cases[i];
        TempDir dir;
        // A port that does not exist: the run ends with a runtime error once the title is over.
        dir.write_file("dialward.dat", default_settings_for(dir.file_path("no-such-port")));
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
          throw std::runtime_error("pipe");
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
  std::vector<std::string> expected = {
      "", "", "", "", INIT_PROGRESS, "", "ATZ", "ATM0L0", "ATH1", "", "", "", INIT_DONE,
  };
  expected.resize(SCREEN_ROWS);
  struct Result {
    PtyProcess::Exit exit;
    std::vector<std::string> rows;
    std::string raw;
    std::string stderr_data;
  };
  const std::vector<Result> results =
      run_concurrently<Result>(cases.size(), [&](size_t i) -> Result {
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
    EXPECT_TRUE(same_rows(r.rows, expected));
    // The renderer places every row with cursor moves: a CR LF is a line written raw.
    EXPECT_EQ(r.raw.find("\r\n"), std::string::npos) << escaped(r.raw);
  }
}

}  // namespace
