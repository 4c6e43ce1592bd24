// spawn_probe: runs commands as whole processes and reports each run's wall time and peak
// resident memory. Linked statically and kept tiny on purpose: a child's ru_maxrss also takes
// in the memory of the process that forked it, so the launcher must be smaller than anything
// it measures (/bin/true included).
//
// usage: spawn_probe [--runs N] [--cwd DIR] [--feed FILE] [--private-lock-dir DIR] [--pty]
//                    -- CMD ARGS... [-- CMD ARGS...]...
// The commands run round-robin, N times each, with stdin /dev/null (or a pipe holding FILE's
// bytes, closed after them) and stdout and stderr /dev/null; with --pty, in a session of their
// own whose controlling terminal is a fresh 80x25 pseudo-terminal, which is all three (what
// it is sent is read and dropped). With --private-lock-dir the
// probe first enters a mount namespace of its own whose /run/lock is DIR, so the lock files
// of measured runs never reach the host's (where that cannot be had, it says so on stderr
// and the runs see the host's). One line per run:
//   run <command index> <wall microseconds> <maxrss KiB> <wait status>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "lock_namespace.h"

extern char** environ;

namespace {

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: spawn_probe [--runs N] [--cwd DIR] [--feed FILE] [--private-lock-dir DIR]"
               " -- CMD... [-- CMD...]\n");
  std::exit(2);
}

double now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The feed is written into a pipe before the child starts, so it must fit the pipe buffer.
int feed_pipe(const char* path) {
  int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return -1;
  char bytes[4096];
  ssize_t n = read(file, bytes, sizeof bytes);
  close(file);
  int fds[2];
  if (n < 0 || pipe2(fds, O_CLOEXEC) != 0) return -1;
  if (write(fds[1], bytes, static_cast<size_t>(n)) != n) return -1;
  close(fds[1]);
  return fds[0];
}

// A pseudo-terminal's master, its slave's name in slave; -1 when none can be had.
int open_pty(char* slave, size_t size) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, slave, size) != 0) {
    return -1;
  }
  winsize size_80x25{};
  size_80x25.ws_row = 25;
  size_80x25.ws_col = 80;
  ioctl(master, TIOCSWINSZ, &size_80x25);
  return master;
}

// What the child sends its terminal, read and dropped until it is gone (the slave closed).
void drain(int master) {
  char bytes[4096];
  pollfd p{master, POLLIN, 0};
  while (poll(&p, 1, 1000) > 0 && read(master, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 1;
  const char* feed = nullptr;
  const char* lock_dir = nullptr;
  bool on_pty = false;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--pty") == 0) {
      on_pty = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    if (std::strcmp(argv[i], "--runs") == 0) {
      runs = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--cwd") == 0) {
      if (chdir(argv[++i]) != 0) {
        std::perror("spawn_probe: cwd");
        return 1;
      }
    } else if (std::strcmp(argv[i], "--feed") == 0) {
      feed = argv[++i];
    } else if (std::strcmp(argv[i], "--private-lock-dir") == 0) {
      lock_dir = argv[++i];
    } else {
      usage();
    }
  }
  std::vector<std::vector<char*>> commands;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      commands.emplace_back();
    } else {
      commands.back().push_back(argv[i]);
    }
  }
  if (commands.empty()) usage();
  if (lock_dir) {
    const LockNamespaceResult made = LockNamespace(lock_dir).enter();
    if (made != LockNamespaceResult::MADE) {
      std::fprintf(stderr, "spawn_probe: %s\n", lock_namespace_failure(made));
    }
    if (made == LockNamespaceResult::BROKEN) return 1;
  }
  for (auto& command : commands) {
    if (command.empty()) usage();
    command.push_back(nullptr);
  }

  for (long run = 0; run < runs; ++run) {
    for (size_t c = 0; c < commands.size(); ++c) {
      char slave[64] = "";
      const int master = on_pty ? open_pty(slave, sizeof slave) : -1;
      if (on_pty && master < 0) {
        std::perror("spawn_probe: pty");
        return 1;
      }
      int in = on_pty ? -1 : feed ? feed_pipe(feed) : open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (!on_pty && in < 0) {
        std::perror("spawn_probe: stdin");
        return 1;
      }
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawnattr_t attributes;
      posix_spawnattr_init(&attributes);
      if (on_pty) {
        // The session comes first, so the slave opened in it becomes its controlling terminal.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_addopen(&actions, 0, slave, O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
      } else {
        posix_spawn_file_actions_adddup2(&actions, in, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      }
      pid_t pid = -1;
      double start = now_us();
      int err =
          posix_spawn(&pid, commands[c][0], &actions, &attributes, commands[c].data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attributes);
      if (in >= 0) close(in);
      if (master >= 0 && err == 0) drain(master);
      if (err != 0) {
        std::fprintf(stderr, "spawn_probe: %s: %s\n", commands[c][0], std::strerror(err));
        return 1;
      }
      int status = 0;
      rusage usage{};
      if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("spawn_probe: wait4");
        return 1;
      }
      double wall = now_us() - start;
      if (master >= 0) close(master);
      std::printf("run %zu %.1f %ld %d\n", c, wall, usage.ru_maxrss, status);
    }
  }
  return 0;
}
