// Port locking, so dialward never writes to a port another program is using. Two schemes are
// honoured, as serial programs on Linux do: flock on the open device, and UUCP lock files
// (LCK..NAME in /run/lock or /var/lock holding the owner's process id in ASCII). A
// lock file whose process is gone is stale and taken over.
#pragma once

#include <string>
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

 private:
  std::vector<std::string> lock_dirs_;
  std::string lock_file_;
};
