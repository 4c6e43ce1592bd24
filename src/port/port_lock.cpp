#include "port/port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/fd.h"
#include "dos/dos_error.h"
#include "port/lock_file.h"
#include "port/lock_scratch.h"

namespace {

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

}  // namespace

PortLock::Taken PortLock::take(const std::string& file) {
  switch (holder_of(file)) {
    case Holder::SELF:
      return Taken::ALREADY_OURS;
    case Holder::OTHER:
      return Taken::IN_USE;
    case Holder::STALE:
      if (std::optional<Taken> taken = take_over_by_exchange(file)) return *taken;
      break;
    case Holder::NONE:
      break;
  }
  return make_lock_file(file);
}

std::optional<PortLock::Taken> PortLock::take_over_by_exchange(const std::string& file) {
  LockScratch ours(dir_of(file), true);
  if (!ours.made()) return Taken::NOT_MADE;
  if (renameat2(AT_FDCWD, ours.path().c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno == ENOENT) return std::nullopt;  // gone since it was read: the name is free
    if (errno != EINVAL && errno != ENOSYS) return Taken::NOT_MADE;
    return take_over_by_moving_aside(file);  // ours is removed once that is done
  }
  // Our lock is under the name; what was there is under the scratch name, judged again:
  // another program may have put its own lock there since it was read.
  const Holder was = holder_of(ours.path());
  if (was == Holder::STALE || was == Holder::NONE) {
    held_.push_back({file, ours.dev(), ours.ino(), ours.take_file()});
    return Taken::HELD;  // the stale one goes with the scratch name
  }
  if (renameat2(AT_FDCWD, ours.path().c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) != 0) {
    put_back(ours, file);  // our lock under the name is gone already
  } else if (!ours.still_ours()) {
    ours.keep();  // what came back is not the file we made
  }
  return was == Holder::SELF ? Taken::ALREADY_OURS : Taken::IN_USE;
}

std::optional<PortLock::Taken> PortLock::take_over_by_moving_aside(const std::string& file) {
  LockScratch aside(dir_of(file), false);
  if (!aside.made()) return Taken::NOT_MADE;
  if (rename(file.c_str(), aside.path().c_str()) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return holder_of(file) == Holder::OTHER ? Taken::IN_USE : Taken::NOT_MADE;
  }
  const Holder was = holder_of(aside.path());
  if (was != Holder::STALE && was != Holder::NONE) {
    put_back(aside, file);
    return was == Holder::SELF ? Taken::ALREADY_OURS : Taken::IN_USE;
  }
  return std::nullopt;  // the stale one goes with the aside name; the name is free
}

PortLock::Taken PortLock::make_lock_file(const std::string& file) {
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
