#include "port/lock_scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "port/lock_file.h"

namespace {

// Whether a file may be held (an open file description lock over the whole of it), which no
// other holder of it allows.
bool hold(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

}  // namespace

LockScratch::LockScratch(const std::string& dir, bool with_line) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string path = dir + "/" + SCRATCH_PREFIX + std::to_string(getpid()) + "." +
                       std::to_string(next_serial_++);
    Fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.is_open()) {
      if (errno == EEXIST) continue;  // a leftover, or a namesake in another PID namespace
      return;
    }
    path_ = std::move(path);
    struct stat st {};
    if (!hold(fd.get()) || (with_line && !write_own_line(fd.get())) || fstat(fd.get(), &st) != 0) {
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

LockScratch::~LockScratch() {
  if (!path_.empty()) unlink(path_.c_str());
}

bool LockScratch::still_ours() const {
  struct stat st {};
  return lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

bool scratch_name(std::string_view name) {
  const std::string_view prefix = LockScratch::SCRATCH_PREFIX;
  if (name.substr(0, prefix.size()) != prefix) return false;
  name.remove_prefix(prefix.size());
  const size_t dot = name.find('.');
  auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == part.npos;
  };
  return dot != name.npos && digits(name.substr(0, dot)) && digits(name.substr(dot + 1));
}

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

void put_back(LockScratch& aside, const std::string& file) {
  if (renameat2(AT_FDCWD, aside.path().c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0 ||
      (errno != EINVAL && errno != ENOSYS)) {
    aside.keep();  // back in place, or (the name taken since) not ours to remove
    return;
  }
  // No RENAME_NOREPLACE here either: a second link needs no free name to fail safely.
  if (link(aside.path().c_str(), file.c_str()) == 0) return;  // the aside name is removed
  aside.keep();
}
