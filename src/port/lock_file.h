// UUCP lock files as other programs write them, and who they say holds a port.
#pragma once

#include <sys/stat.h>

#include <string>

// Who holds a port, by its lock file.
enum class Holder {
  NONE,   // no lock file
  STALE,  // a lock file no live process owns: taken over
  SELF,   // this process's own, from an earlier open
  OTHER,  // another program: the port is in use
};

// Who the lock file `file` says holds the port. Only a regular file is opened and read:
// opening a FIFO would block for ever and a device could act on the open. Anything else under
// the lock file's name (a FIFO, a directory, a socket, a device, a link) is another program's
// doing that dialward cannot read, so the port counts as in use and the entry is never
// removed.
Holder holder_of(const std::string& file);

// Whether a file was changed within an empty lock's grace (PortLock::EMPTY_LOCK_GRACE_S),
// either way: a clock set back at boot can leave a stale file dated ahead.
bool young(const struct stat& st);

// Writes this process's lock line, "%10d\n" as cu and lockdev write it.
bool write_own_line(int fd);

// LCK.. and a path's name under /dev, '/' as '_', or outside /dev its last part.
std::string lock_name_for(std::string name);
