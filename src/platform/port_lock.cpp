/*
 * Guards an open port in two steps: acquire takes a flock on the descriptor, then searches the
 * distinct lock directories for a live owner before creating one lock file. Only a fully written
 * file is recorded in lock_file_, so release deletes nothing else. The flock is left to end when
 * the caller closes the descriptor.
 */
#include "platform/port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos_error.h"

namespace {

// The process id in a lock file: ASCII (the usual form) or a binary int (older programs).
pid_t lock_owner(const std::string& file) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  char buf[32] = {};
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  bool ascii = std::strspn(buf, " 0123456789\n") == static_cast<size_t>(n);
  if (!ascii) {
    int binary_pid = 0;
    if (n == sizeof binary_pid) std::memcpy(&binary_pid, buf, sizeof binary_pid);
    return binary_pid > 0 ? binary_pid : 0;
  }
  // strtol skips the padding, so "      1234\n" gives 1234.
  long pid = std::strtol(buf, nullptr, 10);
  return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

bool process_alive(pid_t pid) {
  // EPERM means the process exists but belongs to another user. Zero must be ruled out first,
  // since kill(0, 0) addresses our own process group and would succeed.
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// True when the directory exists and is not the same as one already seen (/var/lock is
// usually a link to /run/lock).
bool distinct_dir(const std::string& dir, std::vector<std::pair<dev_t, ino_t>>& seen) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  for (auto& [dev, ino] : seen) {
    if (dev == st.st_dev && ino == st.st_ino) return false;
  }
  seen.emplace_back(st.st_dev, st.st_ino);
  return true;
}

}  // namespace

std::string PortLock::lock_file_name(const std::string& device_path) {
  char resolved[PATH_MAX];
  // Links are followed so that every alias of a port yields one name: a link to /dev/ttyS0 gives
  // LCK..ttyS0, and /dev/pts/3 gives LCK..pts_3.
  std::string name = realpath(device_path.c_str(), resolved) ? resolved : device_path;
  if (name.rfind("/dev/", 0) == 0) {
    name.erase(0, 5);
  } else if (auto slash = name.find_last_of('/'); slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

int PortLock::acquire(int fd, const std::string& path) {
  // LOCK_NB makes a held port fail at once instead of waiting for its holder.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? dos::ACCESS_DENIED : dos::code_for_io(errno);
  }
  std::string name = lock_file_name(path);
  std::vector<std::pair<dev_t, ino_t>> seen;
  std::string own_dir;
  for (const std::string& dir : lock_dirs_) {
    if (!distinct_dir(dir, seen)) continue;
    std::string file = dir + "/" + name;
    pid_t owner = lock_owner(file);
    if (owner == getpid()) continue;
    if (process_alive(owner)) return dos::ACCESS_DENIED;
    if (owner || access(file.c_str(), F_OK) == 0) unlink(file.c_str());  // stale
    if (own_dir.empty() && access(dir.c_str(), W_OK) == 0) own_dir = dir;
  }
  if (own_dir.empty()) return 0;  // no lock directory we may write: flock alone guards it

  std::string file = own_dir + "/" + name;
  // O_EXCL lets only one of two programs that both passed the search create the file.
  int lock_fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (lock_fd < 0) {
    // Another program made it just now.
    return errno == EEXIST ? dos::ACCESS_DENIED : 0;
  }
  char line[16];
  // Ten digits hold the largest int, so the line is always 11 bytes and fits with its NUL.
  int len = std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(getpid()));
  bool written = write(lock_fd, line, static_cast<size_t>(len)) == len;
  close(lock_fd);
  if (!written) {
    unlink(file.c_str());
    return 0;
  }
  lock_file_ = file;
  return 0;
}

void PortLock::release() {
  if (lock_file_.empty()) return;
  unlink(lock_file_.c_str());
  lock_file_.clear();
}
