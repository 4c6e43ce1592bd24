#include "dos/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

#include "core/fd.h"
#include "dos/dos_error.h"

namespace dos {
namespace {

// As the kernel counts them before it gives up with ELOOP.
constexpr int MAX_LINKS = 40;
constexpr std::string_view TEMPORARY_PREFIX = ".dialward.";
constexpr size_t TEMPORARY_SUFFIX_LEN = 6;

// An open is only interrupted by a signal, never failed by one.
int open_at(int dir, const char* name, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = openat(dir, name, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

std::string directory_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int read_sysctl(const char* path, int fallback) {
  FILE* f = std::fopen(path, "re");
  if (!f) return fallback;
  int value = fallback;
  if (std::fscanf(f, "%d", &value) != 1) value = fallback;
  std::fclose(f);
  return value;
}

// Where a name leads once its symbolic links are followed: a name in a directory that is not
// a link, or that does not exist.
struct Resolved {
  Protections protections;
  Fd dir;  // O_PATH
  struct stat dir_st {};
  std::string name;  // in dir
  std::string path;  // the same as a path, for the failure codes
  bool exists = false;
  struct stat st {};  // the name itself, when it exists
};

// Follows the links one at a time, each checked on the link itself (held open, so it cannot
// be swapped between the check and the reading of its target). Returns 0, or the errno of the
// step that failed, with r.path naming where.
int resolve(const std::string& path, Resolved& r) {
  r.protections = kernel_protections();
  const uid_t self = geteuid();
  std::string target = path;
  r.path = path;
  for (int hops = 0;; ++hops) {
    auto slash = target.find_last_of('/');
    std::string dir_part = slash == std::string::npos ? "." : target.substr(0, slash);
    if (dir_part.empty()) dir_part = "/";
    r.name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (r.name.empty()) r.name = ".";
    Fd dir(
        open_at(r.dir.get() >= 0 ? r.dir.get() : AT_FDCWD, dir_part.c_str(), O_PATH | O_DIRECTORY));
    if (dir.get() < 0) return errno;
    r.dir = std::move(dir);
    if (fstat(r.dir.get(), &r.dir_st) != 0) return errno;

    Fd entry(open_at(r.dir.get(), r.name.c_str(), O_PATH | O_NOFOLLOW));
    if (entry.get() < 0) {
      if (errno != ENOENT) return errno;
      r.exists = false;
      return 0;
    }
    if (fstat(entry.get(), &r.st) != 0) return errno;
    if (!S_ISLNK(r.st.st_mode)) {
      r.exists = true;
      return 0;
    }
    if (hops == MAX_LINKS) return ELOOP;
    if (!may_follow_link(r.protections, self, r.st.st_uid, r.dir_st)) return EACCES;
    char buffer[PATH_MAX];
    ssize_t n = readlinkat(entry.get(), "", buffer, sizeof buffer);
    if (n < 0) return errno;
    if (static_cast<size_t>(n) >= sizeof buffer) return ENAMETOOLONG;
    target.assign(buffer, static_cast<size_t>(n));
    r.path = target.front() == '/' ? target : directory_of(r.path) + "/" + target;
  }
}

int write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return code_for_io(errno);
    if (n == 0) return DISK_WRITE_ERROR;
    done += static_cast<size_t>(n);
  }
  return 0;
}

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes the new file completely: permissions, bytes, flush. The caller names and closes it.
int fill_temporary(int fd, std::string_view bytes, const struct stat* old) {
  if (fchmod(fd, old ? old->st_mode & 07777 : new_file_mode()) != 0) return code_for_io(errno);
  if (old && geteuid() == 0) {
    // Best effort: the contents matter more than the owner.
    [[maybe_unused]] int ignored = fchown(fd, old->st_uid, old->st_gid);
  }
  if (int code = write_all(fd, bytes)) return code;
  if (fsync(fd) != 0) return code_for_io(errno);
  return 0;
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

// The new file, filled and flushed, under a fresh temporary name in dir. It is written
// unnamed where the file system can (O_TMPFILE) and named only now, so a kill leaves nothing
// behind except in the moment between the naming and the rename.
int write_temporary(int dir, std::string_view bytes, const struct stat* old,
                    const std::string& where, std::string& name) {
  Fd unnamed(open_at(dir, ".", O_TMPFILE | O_WRONLY, 0600));
  if (unnamed.get() < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return code_for_path(errno, where);
  }
  if (unnamed.get() >= 0) {
    if (int code = fill_temporary(unnamed.get(), bytes, old)) return code;
    const std::string proc = "/proc/self/fd/" + std::to_string(unnamed.get());
    for (int tries = 0; tries < 100; ++tries) {
      name = temporary_name(getpid(), random_suffix());
      if (linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          (errno == ENOENT && linkat(unnamed.get(), "", dir, name.c_str(), AT_EMPTY_PATH) == 0)) {
        if (unnamed.close() == 0) return 0;
        int code = code_for_io(errno);
        unlinkat(dir, name.c_str(), 0);
        return code;
      }
      if (errno == EEXIST) continue;
      // No /proc and no right to link by descriptor: written again under a name, below.
      if (errno == ENOENT || errno == EPERM) break;
      return code_for_path(errno, where);
    }
    unnamed.reset();
  }
  for (int tries = 0; tries < 100; ++tries) {
    name = temporary_name(getpid(), random_suffix());
    Fd named(open_at(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (named.get() < 0 && errno == EEXIST) continue;
    if (named.get() < 0) return code_for_path(errno, where);
    int code = fill_temporary(named.get(), bytes, old);
    if (named.close() != 0 && !code) code = code_for_io(errno);
    if (code) unlinkat(dir, name.c_str(), 0);
    return code;
  }
  return code_for_path(EEXIST, where);
}

// New files cannot be renamed or removed in an append-only directory: a save there would
// leave its new file behind.
bool append_only(int dir) {
  int flags = 0;
  return ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

// Removes the new files of this user's saves that were killed before their rename: those
// whose writer is no longer running.
void remove_stale_temporaries(int dir) {
  Fd listing(fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!listing.is_open()) return;
  std::unique_ptr<DIR, int (*)(DIR*)> d(fdopendir(listing.get()), closedir);
  if (!d) return;
  listing.release();  // closedir closes it from here on
  while (dirent* entry = readdir(d.get())) {
    pid_t writer = temporary_writer(entry->d_name);
    if (writer <= 0 || writer == getpid()) continue;
    struct stat st {};
    if (fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid()) {
      continue;
    }
    if (kill(writer, 0) != 0 && errno == ESRCH) unlinkat(dir, entry->d_name, 0);
  }
}

}  // namespace

Protections kernel_protections() {
  // Where they cannot be read, the protective settings most systems run with.
  return {read_sysctl("/proc/sys/fs/protected_symlinks", 1),
          read_sysctl("/proc/sys/fs/protected_regular", 1)};
}

bool may_follow_link(const Protections& protections, uid_t follower, uid_t link_owner,
                     const struct stat& dir) {
  if (link_owner != follower && link_owner != 0) return false;
  if (!protections.symlinks || link_owner == follower) return true;
  const bool sticky_world_writable = (dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return !sticky_world_writable || dir.st_uid == link_owner;
}

bool may_write_in_place(const Protections& protections, uid_t writer, uid_t file_owner,
                        const struct stat& dir) {
  if (!(dir.st_mode & S_ISVTX) || !protections.regular) return true;
  if (file_owner == dir.st_uid || file_owner == writer) return true;
  if (dir.st_mode & S_IWOTH) return false;
  return !((dir.st_mode & S_IWGRP) && protections.regular >= 2);
}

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

std::string find_file_any_case(const std::string& name) {
  struct stat st {};
  if (lstat(name.c_str(), &st) == 0) return name;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("."), closedir);
  if (!dir) return name;
  std::string found;
  while (dirent* entry = readdir(dir.get())) {
    // Of several spellings, the first in byte order, so the choice never depends on the disk.
    if (strcasecmp(entry->d_name, name.c_str()) == 0 && (found.empty() || entry->d_name < found)) {
      found = entry->d_name;
    }
  }
  return found.empty() ? name : found;
}

int open_for_reading(const std::string& path, int& fd, bool& no_file) {
  no_file = false;
  // A name swapped for a link between the look and the open is looked at again.
  for (int tries = 0; tries <= MAX_LINKS; ++tries) {
    Resolved r;
    int err = resolve(path, r);
    if (!err && !r.exists) err = ENOENT;
    if (err) {
      no_file = err == ENOENT;
      return code_for_path(err, path);
    }
    if (!S_ISREG(r.st.st_mode)) {
      no_file = S_ISDIR(r.st.st_mode);
      return ACCESS_DENIED;
    }
    // Not blocking, so a FIFO swapped in after the look cannot hold the open.
    Fd opened(open_at(r.dir.get(), r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (opened.get() < 0 && errno == ELOOP) continue;
    if (opened.get() < 0) {
      no_file = errno == ENOENT;
      return code_for_path(errno, path);
    }
    struct stat st {};
    if (fstat(opened.get(), &st) != 0) return code_for_io(errno);
    if (!S_ISREG(st.st_mode)) return ACCESS_DENIED;
    int flags = fcntl(opened.get(), F_GETFL);
    if (flags >= 0) fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK);
    fd = opened.release();
    return 0;
  }
  return code_for_path(ELOOP, path);
}

int open_for_reading(const std::string& path, int& fd) {
  bool no_file = false;
  return open_for_reading(path, fd, no_file);
}

int replace_file(const std::string& path, std::string_view bytes) {
  Resolved r;
  if (int err = resolve(path, r)) return code_for_path(err, r.path);
  if (r.exists) {
    if (!S_ISREG(r.st.st_mode)) return ACCESS_DENIED;
    if (faccessat(r.dir.get(), r.name.c_str(), W_OK, AT_EACCESS) != 0) {
      return code_for_path(errno, r.path);
    }
    if (!may_write_in_place(r.protections, geteuid(), r.st.st_uid, r.dir_st)) {
      return ACCESS_DENIED;
    }
  }

  // Read access to the directory, for its flags, its listing and flushing it. A directory
  // that may be written but not read goes without them.
  Fd dir(open_at(r.dir.get(), ".", O_RDONLY | O_DIRECTORY));
  if (dir.get() >= 0) {
    if (append_only(dir.get())) return ACCESS_DENIED;
    remove_stale_temporaries(dir.get());
  }

  std::string temporary;
  if (int code =
          write_temporary(r.dir.get(), bytes, r.exists ? &r.st : nullptr, r.path, temporary)) {
    return code;
  }
  if (renameat(r.dir.get(), temporary.c_str(), r.dir.get(), r.name.c_str()) != 0) {
    int code = code_for_path(errno, r.path);
    unlinkat(r.dir.get(), temporary.c_str(), 0);
    return code;
  }
  // The rename reaches the disk with the directory. A file system that cannot flush
  // directories at all says EINVAL; any other failure is a failed save.
  if (dir.get() >= 0 && fsync(dir.get()) != 0 && errno != EINVAL) return code_for_io(errno);
  return 0;
}

}  // namespace dos
