// A private view of the lock directories for a process and what it starts: a mount namespace
// of its own in which /run/lock (and /var/lock, when that is a directory of its own rather
// than a link to /run/lock) is a given scratch directory. UUCP lock files made there never
// reach the host's lock directories, where other programs would see them.
#pragma once

#include <limits.h>

enum class LockNamespaceResult : char {
  MADE = 'y',              // the lock directories are the scratch directory
  NO_NAMESPACE = 'n',      // no mount namespace (or, not as root, no user namespace) could be made
  NOT_PRIVATE = 'p',       // the namespace's mounts could not be kept from the host's
  ROOT_NOT_MOUNTED = 'r',  // / is not a mount point, and the mount holding it may be shared
  NO_LOCK_DIR = 'd',       // neither /run/lock nor /var/lock is a directory here
  NOT_BOUND = 'b',         // the scratch directory could not be mounted over a lock directory
  BROKEN = 'x',  // a user namespace was entered but its ids could not be mapped: do not go on
};

// Why a namespace was not made, for a test's skip message; "" for MADE.
const char* lock_namespace_failure(LockNamespaceResult result);

class LockNamespace {
 public:
  // Laid out before a fork, so enter() needs no allocation or formatting. `dir` must outlive
  // this object.
  explicit LockNamespace(const char* dir);

  // Makes the calling process's namespace. Only async-signal-safe calls, so it may run in a
  // forked child; the process must be single-threaded. As root a mount namespace alone; as
  // any other user (or root without the right to one), a user namespace too, in which the
  // user's own ids map to themselves, so the program does not believe it runs as root. In a
  // chroot, where / is not a mount point, / is first bound over itself (when that cannot reach
  // the host) and becomes the process's root, in the same current directory.
  LockNamespaceResult enter() const;

 private:
  const char* dir_;
  char uid_map_[32];
  char gid_map_[32];
  char cwd_[PATH_MAX];
};
