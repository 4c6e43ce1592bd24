// Port locking, so dialward never writes to a port another program is using. Two schemes are
// honoured, as serial programs on Linux do: flock on the open device, and UUCP lock files
// (/var/lock/LCK..NAME or /run/lock/LCK..NAME holding the owner's process id in ASCII). A
// lock file whose process is gone is stale and taken over.
#pragma once

#include <string>

class PortLock {
 public:
  PortLock() = default;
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

 private:
  std::string lock_file_;
};

// Removes the lock files of every port still locked, for a way out that skips destructors.
void release_port_locks();
