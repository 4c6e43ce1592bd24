// Processes as the tests look at them: a pid that has ended, whether one still runs, and the
// CPU time it has used. Header-only, for the unit tests too.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "files.h"

// The pid of a process that has already ended (and been reaped), for lock files and
// temporaries whose owner is gone. Only _exit runs in the child, so a test with threads may
// call it.
inline pid_t ended_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return pid;
}

// True while the child runs; looks without reaping it, so its exit is still there to be read.
inline bool still_running(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return false;
  }
  return info.si_pid == 0;
}

// CPU time the process has used so far, from /proc/PID/stat (user and system time); -1 when
// it cannot be read.
inline double cpu_seconds(pid_t pid) {
  const std::string text = read_bytes("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(text.substr(name_end + 1));
  std::string field;
  // After the name: state, then ten fields, then user and system time.
  for (int i = 0; i < 11; ++i) fields >> field;
  long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
