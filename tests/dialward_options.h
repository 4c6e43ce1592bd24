// How the end-to-end tests start the real dialward: the built binary (DIALWARD_BIN, defined
// for each test executable) with the given words, in the given directory as drive C:, with
// lock directories of its own so no run leaves or finds lock files on the host.
#pragma once

#include <string>
#include <vector>

#include "pty_process.h"
#include "temp_dir.h"

inline PtyProcess::Options dialward(
    const std::string& cwd, const std::vector<std::string>& args,
    PtyProcess::Options::Stdin stdin_mode = PtyProcess::Options::Stdin::Pty) {
  PtyProcess::Options options;
  options.argv = {DIALWARD_BIN};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = cwd;
  options.stdin_mode = stdin_mode;
  options.private_lock_dir = true;
  return options;
}

inline PtyProcess::Options dialward(
    const TempDir& dir, const std::vector<std::string>& args,
    PtyProcess::Options::Stdin stdin_mode = PtyProcess::Options::Stdin::Pty) {
  return dialward(dir.path(), args, stdin_mode);
}

// dialward started by a shell that first runs `shell_prefix` (a limit, say); the shell becomes
// dialward, so the pid is dialward's.
inline PtyProcess::Options dialward_after(
    const TempDir& dir, const std::string& shell_prefix, const std::vector<std::string>& args,
    PtyProcess::Options::Stdin stdin_mode = PtyProcess::Options::Stdin::Pty) {
  PtyProcess::Options options = dialward(dir, {}, stdin_mode);
  options.argv = {"/bin/sh", "-c", shell_prefix + "; exec \"$0\" \"$@\"", DIALWARD_BIN};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return options;
}
