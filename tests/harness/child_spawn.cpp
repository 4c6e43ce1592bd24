/*
 * Starts a program with fork and exec under the conditions a test asks for. start() builds the
 * argument and environment arrays, then forks; the parent waits only for the child's word on its
 * lock namespace. The child sets up signals, session, terminal, descriptors and directory in that
 * order, then execs. A step that fails there writes its name to stderr and ends the child with
 * 127.
 */
#include "child_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "lock_namespace.h"

extern char** environ;

namespace {

[[noreturn]] void die(const char* what, const char* name) {
  // Only async-signal-safe calls here: this runs between fork and exec.
  const char* parts[] = {"child_spawn: ", what, " ", name, "\n"};
  for (const char* part : parts) (void)!write(2, part, strlen(part));
  // Unlike exit, _exit runs no atexit handlers and flushes no stdio buffers, both of which are
  // copies of the parent's.
  _exit(127);
}

// The pointers lead into the given strings, which must stay alive and unchanged until the exec.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

void put_fd(int from, int to) {
  if (from != to && dup2(from, to) < 0) die("dup2", "");
  // A descriptor already in its place is not duplicated, so its close-on-exec flag has to be
  // cleared here or exec would close it.
  fcntl(to, F_SETFD, 0);
}

}  // namespace

pid_t ChildSpawn::start() {
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> envp = c_strings(env);
  char** child_env = env.empty() ? environ : envp.data();
  std::optional<LockNamespace> lock_namespace;
  // The child says on this pipe how making its namespace went: a LockNamespaceResult.
  int told[2] = {-1, -1};
  if (!lock_dir.empty()) {
    lock_namespace.emplace(lock_dir.c_str());
    if (pipe2(told, O_CLOEXEC) != 0) return -1;
  }
  lock_dir_private = false;
  lock_dir_result = LockNamespaceResult::NO_NAMESPACE;

  pid_t pid = fork();
  if (pid != 0) {
    if (told[0] >= 0) {
      // With the parent's own write end still open, the read would never see end of file when the
      // child dies silently.
      close(told[1]);
      char answer = 0;
      while (pid > 0 && read(told[0], &answer, 1) < 0 && errno == EINTR) {
      }
      close(told[0]);
      // No answer: the child ended before it could give one.
      lock_dir_result =
          answer ? static_cast<LockNamespaceResult>(answer) : LockNamespaceResult::BROKEN;
      lock_dir_private = lock_dir_result == LockNamespaceResult::MADE;
    }
    return pid;
  }

  if (lock_namespace) {
    const LockNamespaceResult made = lock_namespace->enter();
    if (made == LockNamespaceResult::BROKEN) die("user namespace:", "ids not mapped");
    const char answer = static_cast<char>(made);
    (void)!write(told[1], &answer, 1);
    close(told[1]);
  }

  // Blocked and ignored signals survive exec, so the test process's settings would otherwise reach
  // the program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &action, nullptr);
  action.sa_handler = SIG_IGN;
  for (int sig : ignored_signals) sigaction(sig, &action, nullptr);

  // Only a session leader without a controlling terminal can take one, so setsid comes before
  // TIOCSCTTY.
  if (new_session && setsid() < 0) die("setsid", "");
  if (controlling_tty >= 0 && ioctl(controlling_tty, TIOCSCTTY, 0) < 0) die("TIOCSCTTY", "");
  int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
  if (in < 0) die("open", "/dev/null");
  put_fd(in, 0);
  if (stdout_fd >= 0) put_fd(stdout_fd, 1);
  if (stderr_fd >= 0) put_fd(stderr_fd, 2);
  // This follows the terminal and dup2 steps because it closes the descriptors they were given;
  // the loop stands in where close_range fails.
  if (close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < 4096; ++fd) close(fd);
  }
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) die("chdir", cwd.c_str());
  execve(args[0], args.data(), child_env);
  die("exec", args[0]);
}

// The key keeps its "=", so "TERM=vt100" replaces "TERM=linux" but leaves "TERMINFO=/x" alone.
void set_env_entry(std::vector<std::string>& env, const std::string& entry) {
  const std::string key = entry.substr(0, entry.find('=') + 1);
  for (std::string& existing : env) {
    if (existing.compare(0, key.size(), key) == 0) {
      existing = entry;
      return;
    }
  }
  env.push_back(entry);
}
