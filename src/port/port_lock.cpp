#include "port/port_lock.h"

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
#include <ctime>
#include <vector>

#include "core/fd.h"
#include "dos/dos_error.h"

namespace {

bool process_alive(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Who holds a port, by its lock file.
enum class Holder {
  NONE,   // no lock file
  STALE,  // a lock file no live process owns: taken over
  SELF,   // this process's own, from an earlier open
  OTHER,  // another program: the port is in use
};

// Within the grace either way: a clock set back at boot can leave a stale file dated ahead.
bool young(const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  long long age_ms = (static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) * 1000 +
                     (now.tv_nsec - st.st_mtim.tv_nsec) / 1000000;
  constexpr long long GRACE_MS = PortLock::EMPTY_LOCK_GRACE_S * 1000LL;
  return age_ms > -GRACE_MS && age_ms < GRACE_MS;
}

// Only a regular file is opened and read: opening a FIFO would block for ever and a device
// could act on the open. Anything else under the lock file's name (a FIFO, a directory, a
// socket, a device, a link) is another program's doing that dialward cannot read, so the
// port counts as in use and the entry is never removed.
Holder holder_of(const std::string& file) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) return Holder::NONE;
  if (!S_ISREG(st.st_mode)) return Holder::OTHER;
  char buf[64];
  ssize_t n = -1;
  {
    Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.is_open()) return errno == ENOENT ? Holder::NONE : Holder::OTHER;
    // Not swapped since the lstat.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Holder::OTHER;
    n = read(fd.get(), buf, sizeof buf);
  }
  if (n == 0) return young(st) ? Holder::OTHER : Holder::STALE;
  pid_t owner = n > 0 ? PortLock::owner_named_in({buf, static_cast<size_t>(n)}) : 0;
  if (owner == getpid()) return Holder::SELF;
  return process_alive(owner) ? Holder::OTHER : Holder::STALE;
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

pid_t PortLock::owner_named_in(std::string_view bytes) {
  int binary = 0;
  if (bytes.size() == sizeof binary && bytes.find_first_not_of(" 0123456789\n") != bytes.npos) {
    std::memcpy(&binary, bytes.data(), sizeof binary);
    return binary > 0 ? binary : 0;
  }
  size_t i = bytes.find_first_not_of(" \t\n\v\f\r");
  long pid = 0;
  for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
    pid = pid * 10 + (bytes[i] - '0');
    if (pid > INT_MAX) return 0;
  }
  return static_cast<pid_t>(pid);
}

std::string PortLock::lock_file_name(const std::string& device_path) {
  char resolved[PATH_MAX];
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
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? dos::ACCESS_DENIED : dos::code_for_io(errno);
  }
  std::string name = lock_file_name(path);
  std::vector<std::pair<dev_t, ino_t>> seen;
  std::string own_dir;
  for (const std::string& dir : lock_dirs_) {
    if (!distinct_dir(dir, seen)) continue;
    std::string file = dir + "/" + name;
    switch (holder_of(file)) {
      case Holder::NONE:
        break;
      case Holder::SELF:
        continue;
      case Holder::OTHER:
        return dos::ACCESS_DENIED;
      case Holder::STALE:
        unlink(file.c_str());
        break;
    }
    if (own_dir.empty() && access(dir.c_str(), W_OK) == 0) own_dir = dir;
  }
  if (own_dir.empty()) return 0;  // no lock directory we may write: flock alone guards it

  std::string file = own_dir + "/" + name;
  bool written = false;
  {
    Fd lock_fd(open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!lock_fd.is_open()) {
      // Another program made it just now.
      return errno == EEXIST ? dos::ACCESS_DENIED : 0;
    }
    char line[16];
    int len = std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(getpid()));
    written = write(lock_fd.get(), line, static_cast<size_t>(len)) == len;
  }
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
