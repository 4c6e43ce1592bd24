// Processes as the tests look at them: a pid that has ended, whether one still runs, the CPU
// time it has used, and whether it sleeps. Header-only, for the unit tests too.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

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

// The process's state from /proc/PID/stat: 'S' while it sleeps in a wait, 'R' while it runs or
// waits for a CPU; 0 when it cannot be read.
inline char process_state(pid_t pid) {
  const std::string text = read_bytes("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const size_t name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return 0;
  return text[name_end + 2];
}

// How many times the process has been given a CPU so far: each wake-up from a wait and each
// time the scheduler took the CPU from it (/proc/PID/status); -1 when it cannot be read. Unlike
// CPU time, a sleeping process's count does not grow with how busy the machine is.
inline long context_switches(pid_t pid) {
  std::istringstream status(read_bytes("/proc/" + std::to_string(pid) + "/status").value_or(""));
  long total = 0;
  int found = 0;
  for (std::string line; std::getline(status, line);) {
    for (const std::string key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      if (line.rfind(key, 0) == 0) {
        total += std::stol(line.substr(key.size()));
        ++found;
      }
    }
  }
  return found == 2 ? total : -1;
}

// Waits until the process sleeps in a wait, as one waiting for a key does; a process that spins
// never does. The bound only keeps a spinning program from hanging the test.
inline bool wait_until_asleep(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (process_state(pid) != 'S') {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
