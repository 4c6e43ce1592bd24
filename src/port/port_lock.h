// Port locking, so dialward never writes to a port another program is using. Two schemes are
// honoured, as serial programs on Linux do: flock on the open device, and UUCP lock files
// (LCK..NAME in /run/lock or /var/lock holding the owner's process id). A lock file whose
// process is gone is stale and taken over.
//
// Lock files are written in more than one way: "%10d\n" (cu, lockdev), "%10ld minicom USER\n"
// (minicom), or the pid as a binary int (older programs). The owner is the leading number
// after blanks, whatever follows it; a file of exactly four bytes that is not plain digits is
// the binary form. An empty lock file is another program between creating and writing it,
// so it is in use while young (EMPTY_LOCK_GRACE_S by its modification time) and stale after.
// Lock files are opened without blocking and read only when they are regular files; anything
// else under the name (a FIFO, a directory, a socket, a device, a symbolic link) means the
// port is in use, and is never removed.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

class PortLock {
 public:
  // lock_dirs: where lock files are looked for, in order; the first writable one gets ours.
  explicit PortLock(std::vector<std::string> lock_dirs) : lock_dirs_(std::move(lock_dirs)) {}
  // /run/lock and /var/lock, as serial programs on Linux use them.
  static std::vector<std::string> system_lock_dirs() { return {"/run/lock", "/var/lock"}; }
  // Removes the lock file, if this lock made one.
  ~PortLock() { release(); }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  // Locks the open terminal device at path. Returns 0, or the failure code (5 when another
  // program holds the port).
  int acquire(int fd, const std::string& path);
  void release();

  // The lock file name for a device: LCK.. and the device's name under /dev, '/' as '_'.
  static std::string lock_file_name(const std::string& device_path);

  // The process id a lock file's bytes name, or 0 when they name none.
  static pid_t owner_named_in(std::string_view bytes);

  // How long an empty lock file is taken for one another program is still writing.
  static constexpr int EMPTY_LOCK_GRACE_S = 5;

 private:
  std::vector<std::string> lock_dirs_;
  std::string lock_file_;
};
