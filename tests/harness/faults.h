// What the fault tests share: strace to watch or fail system calls, another user to run as,
// links and directories laid with an owner, and the script of one save.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "pty_process.h"

namespace file_faults {

using namespace std::chrono_literals;

constexpr uid_t OTHER_UID = 65534;  // nobody, of group nogroup (65534)
constexpr const char* STRACE = "/usr/bin/strace";
constexpr const char* SETPRIV = "/usr/bin/setpriv";

// Enter at the title, a new first string, save, leave: status 1 when the save worked.
inline const std::string SAVE_AND_LEAVE = "\n1\nNEW VALUE\n7\n8\ny\n";

// Runs a program to its end and tells whether it ended with status 0.
inline bool runs(const std::vector<std::string>& argv) {
  PtyProcess::Options options;
  options.argv = argv;
  options.stdin_mode = PtyProcess::Options::Stdin::DevNull;
  options.controlling_tty = false;
  PtyProcess p(options);
  const PtyProcess::Exit exit = p.wait_exit(10s);
  return exit.exited && exit.status == 0;
}

// strace can trace here (it is installed and ptrace is allowed).
inline bool strace_works() {
  static const bool works =
      access(STRACE, X_OK) == 0 && runs({STRACE, "-qq", "-o", "/dev/null", "/bin/true"});
  return works;
}

// The program under strace with the given filters, injections and output.
inline PtyProcess::Options under_strace(PtyProcess::Options options,
                                        const std::vector<std::string>& strace_args) {
  std::vector<std::string> argv = {STRACE, "-f", "-qq"};
  argv.insert(argv.end(), strace_args.begin(), strace_args.end());
  argv.insert(argv.end(), options.argv.begin(), options.argv.end());
  options.argv = argv;
  // LeakSanitizer cannot work under a tracer, and would fail a sanitized build's every run.
  options.extra_env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return options;
}

// As root, setpriv can run a program as another user.
inline bool can_run_as_other_user() {
  static const bool can =
      geteuid() == 0 && access(SETPRIV, X_OK) == 0 &&
      runs({SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/true"});
  return can;
}

// The program as user and group `id`, with no other groups.
inline PtyProcess::Options as_user(PtyProcess::Options options, uid_t id) {
  const std::string n = std::to_string(id);
  std::vector<std::string> argv = {SETPRIV, "--reuid=" + n, "--regid=" + n, "--clear-groups"};
  argv.insert(argv.end(), options.argv.begin(), options.argv.end());
  options.argv = argv;
  return options;
}

// A program found on PATH, or empty.
inline std::string program(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    const std::string path = dir + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

inline std::string make_dir(const std::string& path, mode_t mode, uid_t owner = 0) {
  if (mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + path);
  if (chown(path.c_str(), owner, owner) != 0 || chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot set up " + path);
  }
  return path;
}

// A symbolic link owned by `owner`.
inline void make_link(const std::string& target, const std::string& path, uid_t owner) {
  if (symlink(target.c_str(), path.c_str()) != 0 || lchown(path.c_str(), owner, owner) != 0) {
    throw std::runtime_error("cannot make the link " + path);
  }
}

}  // namespace file_faults
