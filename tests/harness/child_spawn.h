// fork and exec for the harness: everything the child needs is laid out before the fork, since
// a test process with threads may only make async-signal-safe calls in the child.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "lock_namespace.h"

struct ChildSpawn {
  std::vector<std::string> argv;  // argv[0] is the path of the binary
  std::vector<std::string> env;   // "K=V"; empty: the test's own environment
  std::string cwd;                // empty: the test's own
  std::vector<int> ignored_signals;
  bool new_session = false;
  int controlling_tty = -1;  // a terminal fd to make the controlling terminal, or -1
  int stdin_fd = -1;         // -1: /dev/null
  int stdout_fd = -1;        // -1: the test's own
  int stderr_fd = -1;        // -1: the test's own
  // Non-empty: the child runs in a mount namespace of its own in which the lock directories
  // are this directory (see lock_namespace.h); when none can be made here it runs as it is.
  std::string lock_dir;

  // Set by start(): whether the child's lock directories are `lock_dir`, and if not, why.
  bool lock_dir_private = false;
  LockNamespaceResult lock_dir_result = LockNamespaceResult::NO_NAMESPACE;

  // The child's pid, or -1 when fork fails. A failed exec ends the child with status 127.
  pid_t start();
};

// Sets "K=V" in env, replacing an entry for the same K.
void set_env_entry(std::vector<std::string>& env, const std::string& entry);
