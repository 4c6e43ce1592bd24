// Port locking, so dialward never writes to a port another program is using. Two schemes are
// honoured, as serial programs on Linux do: flock on the open device, and UUCP lock files
// (LCK..NAME in /run/lock or /var/lock holding the owner's process id). A lock file whose
// process is gone is stale and taken over. A UUCP lock names a process by its id, so a holder
// in another PID namespace (a container sharing the lock directory) cannot be seen through
// it; flock on the device sees such a holder where it uses flock.
//
// Lock files are written in more than one way: "%10d\n" (cu, lockdev), "%10ld minicom USER\n"
// (minicom), or the pid as a binary int (older programs). The owner is the leading number
// after blanks, with an optional '+', whatever follows it, as sscanf("%d") and atoi read it
// in the programs that check these files; a file of exactly four bytes that is not plain
// text digits is the binary form. A file naming no process is stale. An empty lock file is
// another program between creating and writing it, so it is in use while young
// (EMPTY_LOCK_GRACE_S by its modification time) and stale after. Lock files are opened
// without blocking and read only when they are regular files; anything else under the name
// (a FIFO, a directory, a socket, a device, a symbolic link) means the port is in use, and
// is never removed.
//
// A device may be locked under more than one name: its own (the resolved device's name under
// /dev) and the name it was given, as minicom makes it for /dev/serial/by-id/... Both are
// looked for and both are held.
//
// A stale lock is taken over without ever removing a lock another program has put in its
// place meanwhile: a complete lock file of ours is swapped with it in one step (rename with
// RENAME_EXCHANGE), and what came out is judged again; if it is not stale after all it is
// swapped back. Where a file system cannot swap, the stale entry is moved aside and judged
// there, and put back when it is not stale. On the way out a lock file is removed only while
// the name is still the file this lock made. The files made for the swap (LTMP.pid.n) are held
// with an open file description lock while they live; one a killed run left is removed by the
// next run that writes the directory, once no process holds it, it is past the grace and its
// bytes name no live process.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.h"

class PortLock {
 public:
  // lock_dirs: where lock files are looked for, in order; the first writable one gets ours.
  explicit PortLock(std::vector<std::string> lock_dirs) : lock_dirs_(std::move(lock_dirs)) {}
  // /run/lock and /var/lock, as serial programs on Linux use them.
  static std::vector<std::string> system_lock_dirs() { return {"/run/lock", "/var/lock"}; }
  // Removes the lock files this lock made.
  ~PortLock() { release(); }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  // Locks the open terminal device at path. Returns 0, or the failure code (5 when another
  // program holds the port).
  int acquire(int fd, const std::string& path);
  // Removes each lock file this lock made, while the name is still that file.
  void release();
  // Whether every lock file this lock made is still under its name. One gone or replaced was
  // taken by another program (minicom removes by name a lock it judged stale a second
  // earlier, then writes its own), which may be using the port now.
  bool still_held() const;

  // The lock file name for a device: LCK.. and the device's name under /dev (links
  // followed), '/' as '_'; outside /dev, the last part of the name.
  static std::string lock_file_name(const std::string& device_path);
  // Every name the device may be locked under: lock_file_name, then the name as given
  // (without following links), when that differs.
  static std::vector<std::string> lock_file_names(const std::string& device_path);

  // The process id a lock file's bytes name, or 0 when they name none.
  static pid_t owner_named_in(std::string_view bytes);

  // How long an empty lock file is taken for one another program is still writing.
  static constexpr int EMPTY_LOCK_GRACE_S = 5;

 private:
  // What taking one lock file name comes to.
  enum class Taken {
    HELD,          // a lock file of ours is under the name now
    ALREADY_OURS,  // the name holds this process's own lock from before: left as it is
    IN_USE,        // another program holds it
    NOT_MADE,      // no lock file could be made here (the directory is not ours to write)
  };
  // Takes the lock file `file` (a lock directory's path and a lock file name), whatever is
  // there: made when free, taken over when stale. Judges the entry afresh, so it is safe to
  // call on a file found stale a moment ago that another program has since replaced.
  Taken take(const std::string& file);
  // The two ways of taking a stale lock file over, without ever removing a lock another
  // program has put in its place meanwhile. Each returns what taking the name came to, or
  // nothing where the name is free now for a lock file made afresh (make_lock_file).
  // By exchange: a complete lock file of ours is swapped with the stale one in one step, and
  // what came out is judged again; where the file system cannot swap, by moving aside.
  std::optional<Taken> take_over_by_exchange(const std::string& file);
  // By moving aside: the stale entry is renamed over a name of our own and judged there, and
  // put back when it is not stale after all.
  std::optional<Taken> take_over_by_moving_aside(const std::string& file);
  // Makes a lock file of ours under the free name.
  Taken make_lock_file(const std::string& file);

  // A lock file this lock made, known by its inode so that one put in its place by another
  // program is never removed. It is kept open: a file system such as ext4 gives a removed
  // file's inode number to the next file made, and another program's lock made just after
  // ours was removed would otherwise pass for ours.
  struct Held {
    std::string file;
    dev_t dev;
    ino_t ino;
    Fd fd;
  };
  static bool under_its_name(const Held& held);
  std::vector<std::string> lock_dirs_;
  std::vector<Held> held_;
};
