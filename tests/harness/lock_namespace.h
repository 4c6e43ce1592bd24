// A private view of the lock directories for a process and what it starts: a mount namespace
// of its own in which /run/lock (and /var/lock, when that is a directory of its own rather
// than a link to /run/lock) is a given scratch directory. UUCP lock files made there never
// reach the host's lock directories, where other programs would see them.
#pragma once

enum class LockNamespaceResult {
  MADE,      // the lock directories are the scratch directory
  NOT_MADE,  // no namespace could be made here; the process sees the host's directories
  BROKEN,    // a user namespace was entered but its ids could not be mapped: do not go on
};

class LockNamespace {
 public:
  // Laid out before a fork, so enter() needs no allocation or formatting. `dir` must outlive
  // this object.
  explicit LockNamespace(const char* dir);

  // Makes the calling process's namespace. Only async-signal-safe calls, so it may run in a
  // forked child; the process must be single-threaded. As root a mount namespace alone; as
  // any other user (or root without the right to one), a user namespace too, in which the
  // user's own ids map to themselves, so the program does not believe it runs as root.
  LockNamespaceResult enter() const;

 private:
  const char* dir_;
  char uid_map_[32];
  char gid_map_[32];
};
