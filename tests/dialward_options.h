// How the end-to-end tests start the real dialward: the built binary (DIALWARD_BIN, defined
// for each test executable) with the given words, in the given directory as drive C:.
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
  return options;
}

inline PtyProcess::Options dialward(
    const TempDir& dir, const std::vector<std::string>& args,
    PtyProcess::Options::Stdin stdin_mode = PtyProcess::Options::Stdin::Pty) {
  return dialward(dir.path(), args, stdin_mode);
}
