#include "lock_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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

// Whether the mount holding / is known to share no mount events with another namespace:
// asked by its unique id (statx), from statmount, which a chroot may ask of a mount above its
// root. The kernel headers here may predate both, so their numbers are spelled out.
bool root_mount_unshared() {
  constexpr unsigned STATX_MNT_ID_UNIQUE_MASK = 0x4000U;
  constexpr long STATMOUNT_SYSCALL = 457;
  constexpr uint64_t STATMOUNT_MNT_BASIC_MASK = 0x2;
  struct MountIdRequest {
    uint32_t size;
    uint32_t spare;
    uint64_t mnt_id;
    uint64_t param;
  };
  // The start of struct statmount, in a buffer the size the kernel may fill.
  struct MountBasic {
    uint32_t size;
    uint32_t mnt_opts;
    uint64_t mask;
    uint32_t sb_dev_major, sb_dev_minor;
    uint64_t sb_magic;
    uint32_t sb_flags;
    uint32_t fs_type;
    uint64_t mnt_id;
    uint64_t mnt_parent_id;
    uint32_t mnt_id_old, mnt_parent_id_old;
    uint64_t mnt_attr;
    uint64_t mnt_propagation;
  };
  struct statx st {};
  if (statx(AT_FDCWD, "/", 0, STATX_MNT_ID_UNIQUE_MASK, &st) != 0 ||
      !(st.stx_mask & STATX_MNT_ID_UNIQUE_MASK)) {
    return false;
  }
  const MountIdRequest request{sizeof request, 0, st.stx_mnt_id, STATMOUNT_MNT_BASIC_MASK};
  alignas(8) static char buffer[4096];
  MountBasic basic{};
  if (syscall(STATMOUNT_SYSCALL, &request, buffer, sizeof buffer, 0) != 0) return false;
  std::memcpy(&basic, buffer, sizeof basic);
  return (basic.mask & STATMOUNT_MNT_BASIC_MASK) && !(basic.mnt_propagation & MS_SHARED);
}

}  // namespace

const char* lock_namespace_failure(LockNamespaceResult result) {
  switch (result) {
    case LockNamespaceResult::MADE:
      return "";
    case LockNamespaceResult::NO_NAMESPACE:
      return "no private /run/lock: no mount namespace may be made here (and not as root, no "
             "user namespace, which the kernel refuses in a chroot), and the host's lock "
             "directory is not to be written";
    case LockNamespaceResult::NOT_PRIVATE:
      return "no private /run/lock: the mounts of a new mount namespace could not be made "
             "private, so a mount over /run/lock would reach the host's";
    case LockNamespaceResult::ROOT_NOT_MOUNTED:
      return "no private /run/lock: / is not a mount point (a chroot), and the mount holding it "
             "is shared with the host's namespace (or this kernel cannot tell), so a mount over "
             "/run/lock would reach the host's";
    case LockNamespaceResult::NO_LOCK_DIR:
      return "no private /run/lock: neither /run/lock nor /var/lock is a directory here";
    case LockNamespaceResult::NOT_BOUND:
      return "no private /run/lock: the scratch directory could not be mounted over /run/lock";
    case LockNamespaceResult::BROKEN:
      return "no private /run/lock: a user namespace was made but its ids could not be mapped";
  }
  return "no private /run/lock";
}

LockNamespace::LockNamespace(const char* dir) : dir_(dir) {
  std::snprintf(uid_map_, sizeof uid_map_, "%u %u 1\n", geteuid(), geteuid());
  std::snprintf(gid_map_, sizeof gid_map_, "%u %u 1\n", getegid(), getegid());
  if (!getcwd(cwd_, sizeof cwd_)) cwd_[0] = '\0';
}

LockNamespaceResult LockNamespace::enter() const {
  bool entered = geteuid() == 0 && unshare(CLONE_NEWNS) == 0;
  if (!entered) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return LockNamespaceResult::NO_NAMESPACE;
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
    if (errno != EINVAL) return LockNamespaceResult::NOT_PRIVATE;
    // In a chroot / is not a mount point, and only a mount's root can be made private. / bound
    // over itself is one: ".." from the root steps onto it, and with it as the root its tree
    // is made private. The binding itself would reach the host's namespace were the mount
    // holding the chroot shared with it, so that is asked first.
    if (!root_mount_unshared()) return LockNamespaceResult::ROOT_NOT_MOUNTED;
    if (mount("/", "/", nullptr, MS_BIND | MS_REC, nullptr) != 0 || chdir("/..") != 0 ||
        chroot(".") != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return LockNamespaceResult::NOT_PRIVATE;
    }
    // The same directory, now on the new root.
    if (cwd_[0] == '\0' || chdir(cwd_) != 0) return LockNamespaceResult::NOT_PRIVATE;
  }
  int bound = 0;
  for (const char* lock_dir : {"/run/lock", "/var/lock"}) {
    if (!real_directory(lock_dir)) continue;
    if (mount(dir_, lock_dir, nullptr, MS_BIND, nullptr) != 0)
      return LockNamespaceResult::NOT_BOUND;
    ++bound;
  }
  return bound > 0 ? LockNamespaceResult::MADE : LockNamespaceResult::NO_LOCK_DIR;
}
