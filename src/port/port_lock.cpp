#include "port/port_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.h"
#include "dos/dos_error.h"

namespace {

bool process_alive(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Who holds a port, by its lock file.
enum class Holder {
  NONE,   // no lock file
  STALE,  // a lock file no live process owns: taken over
  SELF,   // this process's own, from an earlier open
  OTHER,  // another program: the port is in use
};

// Within the grace either way: a clock set back at boot can leave a stale file dated ahead.
bool young(const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  long long age_ms = (static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) * 1000 +
                     (now.tv_nsec - st.st_mtim.tv_nsec) / 1000000;
  constexpr long long GRACE_MS = PortLock::EMPTY_LOCK_GRACE_S * 1000LL;
  return age_ms > -GRACE_MS && age_ms < GRACE_MS;
}

// Only a regular file is opened and read: opening a FIFO would block for ever and a device
// could act on the open. Anything else under the lock file's name (a FIFO, a directory, a
// socket, a device, a link) is another program's doing that dialward cannot read, so the
// port counts as in use and the entry is never removed.
Holder holder_of(const std::string& file) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) return Holder::NONE;
  if (!S_ISREG(st.st_mode)) return Holder::OTHER;
  char buf[64];
  ssize_t n = -1;
  {
    Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.is_open()) return errno == ENOENT ? Holder::NONE : Holder::OTHER;
    // Not swapped since the lstat.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Holder::OTHER;
    n = read(fd.get(), buf, sizeof buf);
  }
  if (n == 0) return young(st) ? Holder::OTHER : Holder::STALE;
  pid_t owner = n > 0 ? PortLock::owner_named_in({buf, static_cast<size_t>(n)}) : 0;
  if (owner == getpid()) return Holder::SELF;
  return process_alive(owner) ? Holder::OTHER : Holder::STALE;
}

// True when the directory exists and is not the same as one already seen (/var/lock is
// usually a link to /run/lock).
bool distinct_dir(const std::string& dir, std::vector<std::pair<dev_t, ino_t>>& seen) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  for (auto& [dev, ino] : seen) {
    if (dev == st.st_dev && ino == st.st_ino) return false;
  }
  seen.emplace_back(st.st_dev, st.st_ino);
  return true;
}

std::string dir_of(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

// LCK.. and a path's name under /dev, '/' as '_', or outside /dev its last part.
std::string lock_name_for(std::string name) {
  if (name.rfind("/dev/", 0) == 0) {
    name.erase(0, 5);
  } else if (auto slash = name.find_last_of('/'); slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

bool write_own_line(int fd) {
  char line[16];
  const int len = std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(getpid()));
  return write(fd, line, static_cast<size_t>(len)) == len;
}

// A file of ours in a lock directory under a name no program takes for a lock (LTMP., as
// UUCP names its temporaries, then our pid and a serial): our lock line, or only the name, to
// be swapped with a lock file. Removed with this object unless kept. While it lives it is
// held with an open file description lock, so that the clean-up of scratch files a killed
// run left (remove_leftover_scratches) knows a live one without trusting a pid.
class Scratch {
 public:
  Scratch(const std::string& dir, bool with_line) {
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::string path =
          dir + "/" + SCRATCH_PREFIX + std::to_string(getpid()) + "." + std::to_string(serial++);
      Fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
      if (!fd.is_open()) {
        if (errno == EEXIST) continue;  // a leftover, or a namesake in another PID namespace
        return;
      }
      path_ = std::move(path);
      struct stat st {};
      if (!hold(fd.get()) || (with_line && !write_own_line(fd.get())) ||
          fstat(fd.get(), &st) != 0) {
        unlink(path_.c_str());
        path_.clear();
        return;
      }
      dev_ = st.st_dev;
      ino_ = st.st_ino;
      fd_ = std::move(fd);
      return;
    }
  }
  ~Scratch() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  static constexpr const char* SCRATCH_PREFIX = "LTMP.";

  // Whether a file may be held (an open file description lock over the whole of it), which
  // no other holder of it allows.
  static bool hold(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &whole) == 0;
  }

  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  dev_t dev() const { return dev_; }
  ino_t ino() const { return ino_; }
  // Whether the name still holds the file made here.
  bool still_ours() const {
    struct stat st {};
    return lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
  }
  // Leaves whatever is under the name now where it is.
  void keep() { path_.clear(); }
  // The file made here, open; the scratch name no longer stands for it.
  Fd take_file() { return std::move(fd_); }

 private:
  std::string path_;
  Fd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Whether a name is one Scratch makes: LTMP., digits, '.', digits. UUCP's own temporaries
// (LTMP.pid) are another program's and never match.
bool scratch_name(std::string_view name) {
  const std::string_view prefix = Scratch::SCRATCH_PREFIX;
  if (name.substr(0, prefix.size()) != prefix) return false;
  name.remove_prefix(prefix.size());
  const size_t dot = name.find('.');
  auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == part.npos;
  };
  return dot != name.npos && digits(name.substr(0, dot)) && digits(name.substr(dot + 1));
}

// Removes the scratch files a killed run left in a lock directory: one of this user's that no
// process holds, older than an empty lock's grace, whose bytes name no live process (a stale
// lock that was being taken over, or our own line). A live lock of another program that sits
// under a scratch name for a moment, being judged, names its live owner and stays; another
// user's files are theirs to clear, whatever their names.
void remove_leftover_scratches(const std::string& dir) {
  DIR* listing = opendir(dir.c_str());
  if (!listing) return;
  while (const dirent* entry = readdir(listing)) {
    if (!scratch_name(entry->d_name)) continue;
    const std::string file = dir + "/" + entry->d_name;
    struct stat before {};
    if (lstat(file.c_str(), &before) != 0 || !S_ISREG(before.st_mode) ||
        before.st_uid != geteuid() || young(before)) {
      continue;
    }
    Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd.is_open() || fstat(fd.get(), &st) != 0 || st.st_ino != before.st_ino ||
        st.st_dev != before.st_dev) {
      continue;
    }
    struct flock whole {};
    whole.l_type = F_RDLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd.get(), F_OFD_SETLK, &whole) != 0) continue;  // a live run's
    const Holder holder = holder_of(file);
    if (holder != Holder::STALE && holder != Holder::NONE) continue;
    // Removed only while the name is still the file judged.
    struct stat now {};
    if (lstat(file.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev) {
      unlink(file.c_str());
    }
  }
  closedir(listing);
}

// Puts an entry moved aside back under its name, without replacing anything put there since.
// Left where it is when that cannot be done: it may be another program's live lock.
void put_back(Scratch& aside, const std::string& file) {
  if (renameat2(AT_FDCWD, aside.path().c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0 ||
      (errno != EINVAL && errno != ENOSYS)) {
    aside.keep();  // back in place, or (the name taken since) not ours to remove
    return;
  }
  // No RENAME_NOREPLACE here either: a second link needs no free name to fail safely.
  if (link(aside.path().c_str(), file.c_str()) == 0) return;  // the aside name is removed
  aside.keep();
}

}  // namespace

pid_t PortLock::owner_named_in(std::string_view bytes) {
  int binary = 0;
  if (bytes.size() == sizeof binary && bytes.find_first_not_of(" +0123456789\n") != bytes.npos) {
    std::memcpy(&binary, bytes.data(), sizeof binary);
    return binary > 0 ? binary : 0;
  }
  size_t i = bytes.find_first_not_of(" \t\n\v\f\r");
  if (i < bytes.size() && bytes[i] == '+') ++i;
  long pid = 0;
  for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
    pid = pid * 10 + (bytes[i] - '0');
    if (pid > INT_MAX) return 0;
  }
  return static_cast<pid_t>(pid);
}

std::string PortLock::lock_file_name(const std::string& device_path) {
  char resolved[PATH_MAX];
  return lock_name_for(realpath(device_path.c_str(), resolved) ? resolved : device_path);
}

std::vector<std::string> PortLock::lock_file_names(const std::string& device_path) {
  std::vector<std::string> names = {lock_file_name(device_path)};
  if (std::string given = lock_name_for(device_path); given != names[0]) names.push_back(given);
  return names;
}

PortLock::Taken PortLock::take(const std::string& file) {
  const std::string dir = dir_of(file);
  switch (holder_of(file)) {
    case Holder::SELF:
      return Taken::ALREADY_OURS;
    case Holder::OTHER:
      return Taken::IN_USE;
    case Holder::NONE:
      break;
    case Holder::STALE: {
      Scratch ours(dir, true);
      if (!ours.made()) return Taken::NOT_MADE;
      if (renameat2(AT_FDCWD, ours.path().c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) == 0) {
        // Our lock is under the name; what was there is under the scratch name, judged again:
        // another program may have put its own lock there since it was read.
        const Holder was = holder_of(ours.path());
        if (was == Holder::STALE || was == Holder::NONE) {
          held_.push_back({file, ours.dev(), ours.ino(), ours.take_file()});
          return Taken::HELD;  // the stale one goes with the scratch name
        }
        if (renameat2(AT_FDCWD, ours.path().c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) !=
            0) {
          put_back(ours, file);  // our lock under the name is gone already
        } else if (!ours.still_ours()) {
          ours.keep();  // what came back is not the file we made
        }
        return was == Holder::SELF ? Taken::ALREADY_OURS : Taken::IN_USE;
      }
      if (errno == ENOENT) break;  // gone since it was read: the name is free
      if (errno != EINVAL && errno != ENOSYS) return Taken::NOT_MADE;
      // This file system cannot swap: the entry is moved aside, over a name of our own, and
      // judged there.
      Scratch aside(dir, false);
      if (!aside.made()) return Taken::NOT_MADE;
      if (rename(file.c_str(), aside.path().c_str()) != 0) {
        if (errno == ENOENT) break;
        return holder_of(file) == Holder::OTHER ? Taken::IN_USE : Taken::NOT_MADE;
      }
      const Holder was = holder_of(aside.path());
      if (was != Holder::STALE && was != Holder::NONE) {
        put_back(aside, file);
        return was == Holder::SELF ? Taken::ALREADY_OURS : Taken::IN_USE;
      }
      break;  // the stale one goes with the aside name; the name is free
    }
  }

  Fd lock_fd(open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!lock_fd.is_open()) {
    // Another program made it just now.
    return errno == EEXIST ? Taken::IN_USE : Taken::NOT_MADE;
  }
  struct stat st {};
  if (!write_own_line(lock_fd.get()) || fstat(lock_fd.get(), &st) != 0) {
    unlink(file.c_str());
    return Taken::NOT_MADE;
  }
  held_.push_back({file, st.st_dev, st.st_ino, std::move(lock_fd)});
  return Taken::HELD;
}

int PortLock::acquire(int fd, const std::string& path) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? dos::ACCESS_DENIED : dos::code_for_io(errno);
  }
  const std::vector<std::string> names = lock_file_names(path);
  std::vector<std::pair<dev_t, ino_t>> seen;
  std::vector<std::string> dirs;
  std::string own_dir;  // where our lock files go
  for (const std::string& dir : lock_dirs_) {
    if (!distinct_dir(dir, seen)) continue;
    dirs.push_back(dir);
    if (access(dir.c_str(), W_OK) == 0) {
      if (own_dir.empty()) own_dir = dir;
      remove_leftover_scratches(dir);
    }
  }
  // Every name in every directory is looked at before anything is changed, so a port in use
  // under one name is refused without touching the others.
  std::vector<std::string> stale, ours_already;
  for (const std::string& name : names) {
    for (const std::string& dir : dirs) {
      const std::string file = dir + "/" + name;
      switch (holder_of(file)) {
        case Holder::OTHER:
          return dos::ACCESS_DENIED;
        case Holder::SELF:
          ours_already.push_back(name);
          break;
        case Holder::STALE:
          stale.push_back(file);
          break;
        case Holder::NONE:
          break;
      }
    }
  }
  for (const std::string& name : names) {
    if (std::find(ours_already.begin(), ours_already.end(), name) != ours_already.end()) continue;
    // A stale file is taken over where it is; the name is held in our own directory too.
    std::vector<std::string> files;
    for (const std::string& dir : dirs) {
      const std::string file = dir + "/" + name;
      if (dir == own_dir || std::find(stale.begin(), stale.end(), file) != stale.end()) {
        files.push_back(file);
      }
    }
    for (const std::string& file : files) {
      if (take(file) == Taken::IN_USE) {
        release();
        return dos::ACCESS_DENIED;
      }
    }
  }
  return 0;
}

bool PortLock::under_its_name(const Held& held) {
  struct stat st {};
  return lstat(held.file.c_str(), &st) == 0 && st.st_dev == held.dev && st.st_ino == held.ino;
}

void PortLock::release() {
  for (const Held& held : held_) {
    if (under_its_name(held)) unlink(held.file.c_str());
  }
  held_.clear();
}

bool PortLock::still_held() const {
  return std::all_of(held_.begin(), held_.end(), under_its_name);
}
