// What may sit under a port's UUCP lock file name, what each means and what is left of it: one
// table, run in-process against PortLock (src/port/port_lock_test.cpp), through run_init
// (src/init/init_test.cpp) and against the real binary (tests/faults_port_e2e_test.cpp).
// Header-only, so the unit tests can use it without the end-to-end harness.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace lock_cases {

// What is made under the lock file's name.
enum class Entry {
  FILE,  // a regular file holding `contents`
  FIFO,  // opening it to read would wait for a writer for ever
  DIRECTORY,
  SOCKET,
  DEVICE,             // /dev/null's node; only root may make one
  LINK_TO_LOCK_FILE,  // a symbolic link to a regular file elsewhere holding `contents`
  LINK_TO_FIFO,       // a symbolic link to a FIFO elsewhere
  LINK_TO_NOTHING,    // a dangling symbolic link
};

// How a lock file's bytes are written, as the programs that write them do.
enum class Contents {
  NONE,       // not a file, or empty
  CU,         // cu, lockdev: "%10d\n"
  MINICOM,    // minicom: "%10d minicom root\n"
  BARE,       // the pid and a line end, no padding
  BINARY,     // older programs: the pid as four bytes
  PLUS_SIGN,  // "+%d\n": a sign before the digits, which sscanf("%d") and atoi read as the pid
  NO_NUMBER,  // "minicom root\n": names no process at all
};

// Whose pid the contents name.
enum class Owner {
  NOBODY,
  LIVE,  // a process alive throughout that is not the one locking
  DEAD,  // a process that has ended
  OURS,  // the process that locks, as if from an earlier open
};

// What the entry means to the one locking.
enum class Means {
  IN_USE,      // another program holds the port: status 5, not a byte sent
  TAKEN_OVER,  // stale: removed, replaced by a lock file of the locker's while it holds the port
  OURS,        // the locker's own already: the port is used, nothing is written
};

// What is under the name once the locker has let the port go.
enum class Left {
  AS_MADE,  // the same kind of entry, and for a file the same bytes
  NOTHING,  // the name is free
};

struct LockCase {
  const char* name;
  Entry entry;
  Contents contents;
  Owner owner;
  int age_s;  // how long ago the file was last written
  Means means;
  Left left;
};

// The pids the owners stand for where a table runs.
struct Pids {
  pid_t live;
  pid_t dead;
  pid_t ours;
};

inline const std::vector<LockCase>& all() {
  using enum Entry;
  using enum Contents;
  using enum Owner;
  static const std::vector<LockCase> cases = {
      // Lock files as other programs write them.
      {"cu: a live pid", FILE, CU, LIVE, 0, Means::IN_USE, Left::AS_MADE},
      {"minicom: a live pid, the program and the user", FILE, MINICOM, LIVE, 0, Means::IN_USE,
       Left::AS_MADE},
      {"minicom: a live pid, written long ago", FILE, MINICOM, LIVE, 3600, Means::IN_USE,
       Left::AS_MADE},
      {"the binary form: a live pid", FILE, BINARY, LIVE, 0, Means::IN_USE, Left::AS_MADE},
      {"a plus sign before a live pid", FILE, PLUS_SIGN, LIVE, 0, Means::IN_USE, Left::AS_MADE},
      // Another program between creating the file and writing its pid.
      {"empty, just made", FILE, NONE, NOBODY, 0, Means::IN_USE, Left::AS_MADE},
      {"empty, made a minute ago", FILE, NONE, NOBODY, 60, Means::TAKEN_OVER, Left::NOTHING},
      {"cu: the process gone", FILE, CU, DEAD, 0, Means::TAKEN_OVER, Left::NOTHING},
      {"minicom: the process gone", FILE, MINICOM, DEAD, 0, Means::TAKEN_OVER, Left::NOTHING},
      {"a bare pid, the process gone", FILE, BARE, DEAD, 0, Means::TAKEN_OVER, Left::NOTHING},
      {"a plus sign, the process gone", FILE, PLUS_SIGN, DEAD, 0, Means::TAKEN_OVER, Left::NOTHING},
      {"no number in it", FILE, NO_NUMBER, NOBODY, 0, Means::TAKEN_OVER, Left::NOTHING},
      {"cu: the locker's own pid", FILE, CU, OURS, 0, Means::OURS, Left::AS_MADE},
      // Things that are not lock files: in use, and never removed.
      {"a FIFO", FIFO, NONE, NOBODY, 0, Means::IN_USE, Left::AS_MADE},
      {"a directory", DIRECTORY, NONE, NOBODY, 0, Means::IN_USE, Left::AS_MADE},
      {"a socket", SOCKET, NONE, NOBODY, 0, Means::IN_USE, Left::AS_MADE},
      {"a device node (/dev/null's)", DEVICE, NONE, NOBODY, 0, Means::IN_USE, Left::AS_MADE},
      {"a link to a lock file naming a live process", LINK_TO_LOCK_FILE, CU, LIVE, 0, Means::IN_USE,
       Left::AS_MADE},
      {"a link to a lock file naming a dead process", LINK_TO_LOCK_FILE, CU, DEAD, 0, Means::IN_USE,
       Left::AS_MADE},
      {"a link to a FIFO", LINK_TO_FIFO, NONE, NOBODY, 0, Means::IN_USE, Left::AS_MADE},
      {"a link to nothing", LINK_TO_NOTHING, NONE, NOBODY, 0, Means::IN_USE, Left::AS_MADE},
  };
  return cases;
}

inline pid_t owner_pid(const LockCase& c, const Pids& pids) {
  switch (c.owner) {
    case Owner::LIVE:
      return pids.live;
    case Owner::DEAD:
      return pids.dead;
    case Owner::OURS:
      return pids.ours;
    case Owner::NOBODY:
      break;
  }
  return 0;
}

// The bytes of the case's lock file (or of the file its link leads to).
inline std::string contents(const LockCase& c, const Pids& pids) {
  const long pid = owner_pid(c, pids);
  char line[64];
  switch (c.contents) {
    case Contents::NONE:
      return "";
    case Contents::CU:
      std::snprintf(line, sizeof line, "%10ld\n", pid);
      return line;
    case Contents::MINICOM:
      std::snprintf(line, sizeof line, "%10ld minicom root\n", pid);
      return line;
    case Contents::BARE:
      std::snprintf(line, sizeof line, "%ld\n", pid);
      return line;
    case Contents::PLUS_SIGN:
      std::snprintf(line, sizeof line, "+%ld\n", pid);
      return line;
    case Contents::BINARY: {
      const int value = static_cast<int>(pid);
      return std::string(reinterpret_cast<const char*>(&value), sizeof value);
    }
    case Contents::NO_NUMBER:
      return "minicom root\n";
  }
  return "";
}

// The file type at `path` while the case's entry is there (as lstat tells it).
inline mode_t kind(const LockCase& c) {
  switch (c.entry) {
    case Entry::FILE:
      return S_IFREG;
    case Entry::FIFO:
      return S_IFIFO;
    case Entry::DIRECTORY:
      return S_IFDIR;
    case Entry::SOCKET:
      return S_IFSOCK;
    case Entry::DEVICE:
      return S_IFCHR;
    case Entry::LINK_TO_LOCK_FILE:
    case Entry::LINK_TO_FIFO:
    case Entry::LINK_TO_NOTHING:
      break;
  }
  return S_IFLNK;
}

// Whether this process may make the case's entry here.
inline bool can_make(const LockCase& c) {
  return c.entry != Entry::DEVICE || geteuid() == 0;
}

namespace detail {

inline bool write_file(const std::string& path, const std::string& bytes, int age_s) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  if (!written) return false;
  if (age_s == 0) return true;
  const timespec when{time(nullptr) - age_s, 0};
  const timespec times[2] = {when, when};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace detail

// Makes the case's entry at `path`; `elsewhere` is a free name outside the lock directory for
// what a link leads to. False, with errno set, when it cannot be made.
inline bool make(const LockCase& c, const Pids& pids, const std::string& path,
                 const std::string& elsewhere) {
  switch (c.entry) {
    case Entry::FILE:
      return detail::write_file(path, contents(c, pids), c.age_s);
    case Entry::FIFO:
      return mkfifo(path.c_str(), 0644) == 0;
    case Entry::DIRECTORY:
      return mkdir(path.c_str(), 0755) == 0;
    case Entry::SOCKET:
      return mknod(path.c_str(), S_IFSOCK | 0644, 0) == 0;
    case Entry::DEVICE:
      return mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    case Entry::LINK_TO_LOCK_FILE:
      return detail::write_file(elsewhere, contents(c, pids), c.age_s) &&
             symlink(elsewhere.c_str(), path.c_str()) == 0;
    case Entry::LINK_TO_FIFO:
      return mkfifo(elsewhere.c_str(), 0644) == 0 && symlink(elsewhere.c_str(), path.c_str()) == 0;
    case Entry::LINK_TO_NOTHING:
      return symlink("/nonexistent/lock", path.c_str()) == 0;
  }
  errno = EINVAL;
  return false;
}

// What is at `path` without following a link: its file type, or 0 when there is nothing.
inline mode_t kind_at(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

}  // namespace lock_cases
