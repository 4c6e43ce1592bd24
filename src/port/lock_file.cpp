/*
 * Reads who owns a lock file and works out the names a device is locked under. holder_of checks
 * the file's type, has owner_named_in turn its first bytes into a pid, and asks the kernel whether
 * that process exists. Pid 0 stands for no owner throughout.
 */
#include "port/lock_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "core/fd.h"
#include "port/port_lock.h"

namespace {

// Signal 0 only tests for the process, and EPERM means it exists under another user. Pids below 1
// would make kill address process groups.
bool process_alive(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

bool young(const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The nanosecond part may be negative: from 10.9 s to 11.1 s is 1000 - 800 = 200 ms.
  long long age_ms = (static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) * 1000 +
                     (now.tv_nsec - st.st_mtim.tv_nsec) / 1000000;
  constexpr long long GRACE_MS = PortLock::EMPTY_LOCK_GRACE_S * 1000LL;
  return age_ms > -GRACE_MS && age_ms < GRACE_MS;
}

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
  // A program may have created its lock and not yet written its pid, so an empty file counts as in
  // use while young.
  if (n == 0) return young(st) ? Holder::OTHER : Holder::STALE;
  pid_t owner = n > 0 ? PortLock::owner_named_in({buf, static_cast<size_t>(n)}) : 0;
  if (owner == getpid()) return Holder::SELF;
  return process_alive(owner) ? Holder::OTHER : Holder::STALE;
}

std::string lock_name_for(std::string name) {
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

bool write_own_line(int fd) {
  char line[16];
  const int len = std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(getpid()));
  return write(fd, line, static_cast<size_t>(len)) == len;
}

pid_t PortLock::owner_named_in(std::string_view bytes) {
  int binary = 0;
  // Four bytes are a binary int only if one of them is outside this text set, so "4242" is read as
  // digits.
  if (bytes.size() == sizeof binary && bytes.find_first_not_of(" +0123456789\n") != bytes.npos) {
    std::memcpy(&binary, bytes.data(), sizeof binary);
    return binary > 0 ? binary : 0;
  }
  size_t i = bytes.find_first_not_of(" \t\n\v\f\r");
  if (i < bytes.size() && bytes[i] == '+') ++i;
  long pid = 0;
  for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
    pid = pid * 10 + (bytes[i] - '0');
    // Tested at each digit, so a long number is refused before it can overflow a 64-bit long.
    if (pid > INT_MAX) return 0;
  }
  return static_cast<pid_t>(pid);
}

std::string PortLock::lock_file_name(const std::string& device_path) {
  char resolved[PATH_MAX];
  return lock_name_for(realpath(device_path.c_str(), resolved) ? resolved : device_path);
}

std::vector<std::string> PortLock::lock_file_names(const std::string& device_path) {
  std::vector<std::string> names = {lock_file_name(device_path)};
  // A link /dev/modem to /dev/ttyS1 gives LCK..ttyS1, then LCK..modem. If realpath fails, both
  // names are equal and one is returned.
  if (std::string given = lock_name_for(device_path); given != names[0]) names.push_back(given);
  return names;
}
