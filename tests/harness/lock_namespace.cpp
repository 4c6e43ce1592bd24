#include "lock_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

bool write_whole(const char* path, const char* text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const size_t len = strlen(text);
  const bool ok = write(fd, text, len) == static_cast<ssize_t>(len);
  close(fd);
  return ok;
}

// A directory of its own: /var/lock is usually a link to /run/lock, which the bind mount over
// /run/lock already covers.
bool real_directory(const char* path) {
  struct stat st {};
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

LockNamespace::LockNamespace(const char* dir) : dir_(dir) {
  std::snprintf(uid_map_, sizeof uid_map_, "%u %u 1\n", geteuid(), geteuid());
  std::snprintf(gid_map_, sizeof gid_map_, "%u %u 1\n", getegid(), getegid());
}

LockNamespaceResult LockNamespace::enter() const {
  bool entered = geteuid() == 0 && unshare(CLONE_NEWNS) == 0;
  if (!entered) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return LockNamespaceResult::NOT_MADE;
    // An unprivileged user namespace may map only the user's own ids, and its groups only
    // once setgroups is denied.
    if (!write_whole("/proc/self/setgroups", "deny") ||
        !write_whole("/proc/self/uid_map", uid_map_) ||
        !write_whole("/proc/self/gid_map", gid_map_)) {
      return LockNamespaceResult::BROKEN;
    }
  }
  // Nothing mounted from here on may propagate back to the host's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return LockNamespaceResult::NOT_MADE;
  }
  int bound = 0;
  for (const char* lock_dir : {"/run/lock", "/var/lock"}) {
    if (!real_directory(lock_dir)) continue;
    if (mount(dir_, lock_dir, nullptr, MS_BIND, nullptr) != 0) return LockNamespaceResult::NOT_MADE;
    ++bound;
  }
  return bound > 0 ? LockNamespaceResult::MADE : LockNamespaceResult::NOT_MADE;
}
