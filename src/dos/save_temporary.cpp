#include "dos/save_temporary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <utility>

#include "dos/dos_error.h"
#include "dos/file_attributes.h"
#include "dos/file_io.h"

namespace dos {
namespace {

constexpr std::string_view TEMPORARY_PREFIX = ".dialward.";
constexpr size_t TEMPORARY_SUFFIX_LEN = 6;

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes the new file completely: permissions, the old file's flags, bytes, what the old file
// is, flush. The caller names and closes it.
int fill_temporary(int fd, std::string_view bytes, const Resolved& r) {
  if (!r.exists && fchmod(fd, new_file_mode()) != 0) return code_for_io(errno);
  if (r.exists && !carry_flags(fd, r.entry.get())) return NOT_THE_SAME;
  if (int code = write_all(fd, bytes)) return code;
  if (r.exists && !make_like(fd, r.entry.get(), r.st)) return NOT_THE_SAME;
  if (fsync(fd) != 0) return code_for_io(errno);
  return 0;
}

// An open file description lock on the whole file, held while the description is open: a
// temporary nobody holds is a killed save's leftover, whatever its name says, in whatever
// PID namespace its writer ran. Returns 0, or the errno.
int hold(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool held_by_another(int err) {
  return err == EAGAIN || err == EACCES;
}

// Whether name in dir is still the file open as fd.
bool still_named(int dir, const std::string& name, int fd) {
  struct stat named {
  }, open{};
  return fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &open) == 0 &&
         same_file(named, open);
}

std::string random_suffix() {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[TEMPORARY_SUFFIX_LEN] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    for (size_t i = 0; i < sizeof random; ++i) {
      random[i] = static_cast<unsigned char>((now.tv_nsec >> (5 * i)) ^ (getpid() >> i));
    }
  }
  std::string suffix;
  for (unsigned char c : random) suffix += ALPHABET[c % (sizeof ALPHABET - 1)];
  return suffix;
}

}  // namespace

std::string temporary_name(pid_t writer, std::string_view suffix) {
  std::string name(TEMPORARY_PREFIX);
  name += std::to_string(writer);
  name += '.';
  name += suffix;
  return name;
}

pid_t temporary_writer(std::string_view name) {
  if (!name.starts_with(TEMPORARY_PREFIX)) return 0;
  name.remove_prefix(TEMPORARY_PREFIX.size());
  auto dot = name.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 9) return 0;
  if (name.size() - dot - 1 != TEMPORARY_SUFFIX_LEN) return 0;
  pid_t pid = 0;
  for (char c : name.substr(0, dot)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  for (char c : name.substr(dot + 1)) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return 0;
  }
  return pid;
}

// left, where it cannot be made what the old file is.
namespace {

// What write_unnamed says where the file system cannot make an unnamed file or give it a
// name: the new file is written under a name from the start instead.
constexpr int NO_UNNAMED = -2;

// Writes the new file unnamed (O_TMPFILE) and names it only now.
int write_unnamed(const Resolved& r, std::string_view bytes, Temporary& t) {
  const int dir = r.dir.get();
  Fd unnamed(open_at(dir, ".", O_TMPFILE | O_WRONLY, 0600));
  if (unnamed.get() < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return NO_UNNAMED;
    return code_for_path(errno, r.path);
  }
  // Held before it has a name, so no clean-up can take it for a leftover. A file system
  // without such locks still saves.
  hold(unnamed.get());
  if (int code = fill_temporary(unnamed.get(), bytes, r)) return code;
  const std::string proc = "/proc/self/fd/" + std::to_string(unnamed.get());
  for (int tries = 0; tries < 100; ++tries) {
    t.name = temporary_name(getpid(), random_suffix());
    if (linkat(AT_FDCWD, proc.c_str(), dir, t.name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        (errno == ENOENT && linkat(unnamed.get(), "", dir, t.name.c_str(), AT_EMPTY_PATH) == 0)) {
      t.fd = std::move(unnamed);
      return 0;
    }
    if (errno == EEXIST) continue;
    // No /proc and no right to link by descriptor: written again under a name.
    if (errno == ENOENT || errno == EPERM) break;
    return code_for_path(errno, r.path);
  }
  return NO_UNNAMED;
}

// Writes the new file under a fresh name, held from just after it is made.
int write_named(const Resolved& r, std::string_view bytes, Temporary& t) {
  const int dir = r.dir.get();
  for (int tries = 0; tries < 100; ++tries) {
    t.name = temporary_name(getpid(), random_suffix());
    Fd named(open_at(dir, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (named.get() < 0 && errno == EEXIST) continue;
    if (named.get() < 0) return code_for_path(errno, r.path);
    // A clean-up that took it between the creation and the lock removes it: another name.
    if (held_by_another(hold(named.get())) || !still_named(dir, t.name, named.get())) continue;
    int code = fill_temporary(named.get(), bytes, r);
    if (code) {
      unlinkat(dir, t.name.c_str(), 0);
      return code;
    }
    t.fd = std::move(named);
    return 0;
  }
  return code_for_path(EEXIST, r.path);
}

}  // namespace

int write_temporary(const Resolved& r, std::string_view bytes, Temporary& t) {
  const int code = write_unnamed(r, bytes, t);
  return code == NO_UNNAMED ? write_named(r, bytes, t) : code;
}

void remove_stale_temporaries(int dir) {
  Fd listing(fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!listing.is_open()) return;
  std::unique_ptr<DIR, int (*)(DIR*)> d(fdopendir(listing.get()), closedir);
  if (!d) return;
  listing.release();  // closedir closes it from here on
  const uid_t self = geteuid();
  while (dirent* entry = readdir(d.get())) {
    if (temporary_writer(entry->d_name) <= 0) continue;
    struct stat st {};
    if (fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != self) {
      continue;
    }
    Fd candidate(open_at(dir, entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat opened {};
    if (!candidate.is_open() || fstat(candidate.get(), &opened) != 0 || !same_file(opened, st) ||
        hold(candidate.get()) != 0) {
      continue;
    }
    // Ours now; removed only while the name is still the file locked.
    if (still_named(dir, entry->d_name, candidate.get())) unlinkat(dir, entry->d_name, 0);
  }
}

}  // namespace dos
