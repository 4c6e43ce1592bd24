#include "dos/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "core/fd.h"
#include "dos/dos_error.h"
#include "dos/dos_names.h"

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
  Fd entry;           // O_PATH, the name itself, when it exists
  struct stat st {};  // the same
};

std::string joined(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Walks the path one name at a time, each opened without following it, so that every link
// met on the way, in the directories as at the end, is checked on the link itself (held
// open, so it cannot be swapped between the check and the reading of its target) before it
// is followed. Returns 0, or the errno of the step that failed, with r.path naming where.
int resolve(const std::string& path, Resolved& r) {
  r.protections = kernel_protections();
  const uid_t self = geteuid();
  r.path = path;
  if (path.empty()) return ENOENT;
  std::string walked = path.front() == '/' ? "/" : "";  // dir, as a path
  Fd dir(open_at(AT_FDCWD, walked.empty() ? "." : "/", O_PATH | O_DIRECTORY));
  if (!dir.is_open()) return errno;
  std::string rest = path;
  for (int hops = 0;;) {
    std::string name;
    const size_t begin = rest.find_first_not_of('/');
    if (begin == std::string::npos) {
      name = ".";  // the path ends in the directory itself
      rest.clear();
    } else {
      const size_t end = rest.find('/', begin);
      name = rest.substr(begin, end == std::string::npos ? end : end - begin);
      rest.erase(0, end == std::string::npos ? rest.size() : end);
    }
    const bool last = rest.find_first_not_of('/') == std::string::npos;

    struct stat dir_st {};
    if (fstat(dir.get(), &dir_st) != 0) return errno;
    Fd entry(open_at(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW));
    if (!entry.is_open()) {
      if (errno != ENOENT || !last) return errno;
      r.dir = std::move(dir);
      r.dir_st = dir_st;
      r.name = name;
      r.exists = false;
      return 0;
    }
    struct stat st {};
    if (fstat(entry.get(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
      if (++hops > MAX_LINKS) return ELOOP;
      if (!may_follow_link(r.protections, self, st.st_uid, dir_st)) return EACCES;
      char buffer[PATH_MAX];
      ssize_t n = readlinkat(entry.get(), "", buffer, sizeof buffer);
      if (n < 0) return errno;
      if (static_cast<size_t>(n) >= sizeof buffer) return ENAMETOOLONG;
      if (n == 0) return ENOENT;
      const std::string target(buffer, static_cast<size_t>(n));
      if (target.front() == '/') {
        dir.reset(open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
        if (!dir.is_open()) return errno;
        walked = "/";
      }
      r.path = (target.front() == '/' ? target : joined(walked, target)) + rest;
      rest = target + rest;
      continue;
    }
    if (last) {
      r.dir = std::move(dir);
      r.dir_st = dir_st;
      r.name = name;
      r.exists = true;
      r.entry = std::move(entry);
      r.st = st;
      return 0;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    dir = std::move(entry);
    walked = joined(walked, name);
  }
}

int write_all(int fd, std::string_view bytes, off_t offset = -1) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = offset < 0 ? write(fd, bytes.data() + done, bytes.size() - done)
                           : pwrite(fd, bytes.data() + done, bytes.size() - done,
                                    offset + static_cast<off_t>(done));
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

// A file's extended attributes (its ACL among them), names with values.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// Reads them all through list(buffer, size) and get(name, buffer, size), as listxattr and
// getxattr; false where any cannot be read. A file system without them has none.
template <typename List, typename Get>
bool read_attributes(List list, Get get, Attributes& out) {
  std::string names;
  for (int tries = 0;; ++tries) {
    ssize_t size = list(nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    names.resize(static_cast<size_t>(size));
    ssize_t got = size ? list(names.data(), names.size()) : 0;
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    // Grown between the two calls.
    if (errno != ERANGE || tries == 3) return false;
  }
  for (size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.empty()) continue;
    std::string value;
    for (int tries = 0;; ++tries) {
      ssize_t size = get(name.c_str(), nullptr, 0);
      if (size < 0) return false;
      value.resize(static_cast<size_t>(size));
      ssize_t got = size ? get(name.c_str(), value.data(), value.size()) : 0;
      if (got >= 0) {
        value.resize(static_cast<size_t>(got));
        break;
      }
      if (errno != ERANGE || tries == 3) return false;
    }
    out.emplace_back(name, std::move(value));
  }
  return true;
}

const std::string* value_of(const Attributes& attributes, const std::string& name) {
  for (const auto& [n, value] : attributes) {
    if (n == name) return &value;
  }
  return nullptr;
}

// Makes the new file what the old one is: owner and group, extended attributes (the ACL
// among them), mode. False where any of it cannot be done; the file is then not to replace
// the old one. After the bytes are written, as a write takes file capabilities away.
bool make_like(int fd, const Resolved& old) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  // Before the mode, as a change of owner clears the set-id bits.
  if ((st.st_uid != old.st.st_uid || st.st_gid != old.st.st_gid) &&
      fchown(fd, old.st.st_uid, old.st.st_gid) != 0) {
    return false;
  }
  // The old file by its O_PATH descriptor, which takes no read permission.
  const std::string old_path = "/proc/self/fd/" + std::to_string(old.entry.get());
  Attributes wanted, had;
  if (!read_attributes([&](char* b, size_t n) { return listxattr(old_path.c_str(), b, n); },
                       [&](const char* name, void* b, size_t n) {
                         return getxattr(old_path.c_str(), name, b, n);
                       },
                       wanted) ||
      !read_attributes(
          [&](char* b, size_t n) { return flistxattr(fd, b, n); },
          [&](const char* name, void* b, size_t n) { return fgetxattr(fd, name, b, n); }, had)) {
    return false;
  }
  // What the new file got by itself (an ACL from the directory's default) and the old lacks.
  for (const auto& [name, value] : had) {
    if (!value_of(wanted, name) && fremovexattr(fd, name.c_str()) != 0) return false;
  }
  for (const auto& [name, value] : wanted) {
    const std::string* present = value_of(had, name);
    if (present && *present == value) continue;
    if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  if (fchmod(fd, old.st.st_mode & 07777) != 0 || fstat(fd, &st) != 0) return false;
  // A set-group-id bit the kernel dropped, say.
  return st.st_uid == old.st.st_uid && st.st_gid == old.st.st_gid &&
         (st.st_mode & 07777) == (old.st.st_mode & 07777);
}

// What fill_temporary says when the new file cannot be made what the old one is.
constexpr int NOT_THE_SAME = -1;

// Writes the new file completely: permissions, bytes, what the old file is, flush. The caller
// names and closes it.
int fill_temporary(int fd, std::string_view bytes, const Resolved& r) {
  if (!r.exists && fchmod(fd, new_file_mode()) != 0) return code_for_io(errno);
  if (int code = write_all(fd, bytes)) return code;
  if (r.exists && !make_like(fd, r)) return NOT_THE_SAME;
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

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

// A save's new file, open and held (locked) until it has replaced the old one.
struct Temporary {
  Fd fd;
  std::string name;
};

// The new file, filled and flushed, under a fresh temporary name in dir. It is written
// unnamed where the file system can (O_TMPFILE) and named only now, so a kill leaves nothing
// behind except in the moment between the naming and the rename. NOT_THE_SAME, with nothing
// left, where it cannot be made what the old file is.
int write_temporary(const Resolved& r, std::string_view bytes, Temporary& t) {
  const int dir = r.dir.get();
  Fd unnamed(open_at(dir, ".", O_TMPFILE | O_WRONLY, 0600));
  if (unnamed.get() < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return code_for_path(errno, r.path);
  }
  if (unnamed.get() >= 0) {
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
      // No /proc and no right to link by descriptor: written again under a name, below.
      if (errno == ENOENT || errno == EPERM) break;
      return code_for_path(errno, r.path);
    }
    unnamed.reset();
  }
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

// A file with several names, or in a directory the user may not write, is written in place:
// a rename would part it from its other names, or cannot be done.
bool replaceable_by_rename(const Resolved& r) {
  return r.st.st_nlink == 1 && faccessat(r.dir.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

int flush(int fd) {
  return fsync(fd) == 0 ? 0 : code_for_io(errno);
}

int set_length(int fd, off_t length) {
  while (ftruncate(fd, length) != 0) {
    if (errno != EINTR) return code_for_io(errno);
  }
  return 0;
}

// A file's bytes and its length lie in different sectors, and a power loss can come between
// the two: the new bytes under the old length (the new text cut short, or followed by the
// zeros a truncation leaves) are neither file. So a length that changes is changed while the
// text reads as one of the two files by DOS's end-of-text mark (Ctrl-Z), each step flushed
// before the next: a longer file is first the old text with Ctrl-Z up to the new length (its
// bytes reach the disk before its length does: ext4's ordered data, FAT's flush of the data
// before the directory entry), then the new bytes over it; a shorter one is first the new text with
// Ctrl-Z for its last LF (the LF after a CR is no part of a line), then cut to its length, then the
// LF. A file of one length is one sector's write. Bytes that do not end in CR LF only have the
// plain sequence.
int write_over(int fd, std::string_view bytes) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return code_for_io(errno);
  const off_t old_length = st.st_size;
  const auto length = static_cast<off_t>(bytes.size());
  constexpr char END_OF_TEXT = 0x1A;
  if (length > old_length && bytes.ends_with("\r\n")) {
    const std::string marks(static_cast<size_t>(length - old_length), END_OF_TEXT);
    if (int code = write_all(fd, marks, old_length)) return code;
    if (int code = flush(fd)) return code;
  } else if (length < old_length && bytes.ends_with("\r\n")) {
    const std::string cut = std::string(bytes.substr(0, bytes.size() - 1)) + END_OF_TEXT;
    if (int code = write_all(fd, cut, 0)) return code;
    if (int code = flush(fd)) return code;
    if (int code = set_length(fd, length)) return code;
    if (int code = flush(fd)) return code;
    if (int code = write_all(fd, bytes.substr(bytes.size() - 1), length - 1)) return code;
    return flush(fd);
  }
  if (int code = write_all(fd, bytes, 0)) return code;
  if (int code = set_length(fd, length)) return code;
  return flush(fd);
}

// Writes the existing file in place, as careful editors do where a rename would not keep
// what the file is: over the old bytes, never empty, and at every moment the old file or the
// new one (write_over). `swapped`: the name no longer leads to the file resolved, and is to be
// looked at again.
int write_in_place(const Resolved& r, std::string_view bytes, bool& swapped) {
  swapped = false;
  // Not blocking, so a FIFO swapped in after the look cannot hold the open.
  Fd file(open_at(r.dir.get(), r.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!file.is_open()) {
    swapped = errno == ELOOP;
    return swapped ? 0 : code_for_path(errno, r.path);
  }
  struct stat st {};
  if (fstat(file.get(), &st) != 0) return code_for_io(errno);
  if (!same_file(st, r.st)) {
    swapped = true;
    return 0;
  }
  int flags = fcntl(file.get(), F_GETFL);
  if (flags >= 0) fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  if (int code = write_over(file.get(), bytes)) return code;
  if (file.close() != 0) return code_for_io(errno);
  return 0;
}

// New files cannot be renamed or removed in an append-only directory: a save there would
// leave its new file behind.
bool append_only(int dir) {
  int flags = 0;
  return ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

// Removes the new files of this user's saves that were killed before their rename: those
// that no process holds. Whose pid a name carries says nothing: it may be of another PID
// namespace, or of a process started since a reboot.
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
    if (same_dos_name(entry->d_name, name) && (found.empty() || entry->d_name < found)) {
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
  // A name swapped between the look and an open in place is looked at again.
  for (int tries = 0; tries <= MAX_LINKS; ++tries) {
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

    Temporary t;
    int code = r.exists && !replaceable_by_rename(r) ? NOT_THE_SAME : write_temporary(r, bytes, t);
    if (code == NOT_THE_SAME) {
      bool swapped = false;
      code = write_in_place(r, bytes, swapped);
      if (swapped) continue;
      return code;
    }
    if (code) return code;
    if (renameat(r.dir.get(), t.name.c_str(), r.dir.get(), r.name.c_str()) != 0) {
      code = code_for_path(errno, r.path);
      unlinkat(r.dir.get(), t.name.c_str(), 0);
      return code;
    }
    // On FAT the renamed file's directory entry is written with the file, not with the
    // directory: the file is flushed again under its new name, then the directory, for the
    // rename on other file systems. A file system that cannot flush directories at all says
    // EINVAL; any other failure is a failed save.
    if (fsync(t.fd.get()) != 0 || t.fd.close() != 0) return code_for_io(errno);
    // The old file's last hold, let go only now that the entry naming the new file is on disk:
    // its space is freed here (on FAT in the allocation table, which a directory's flush
    // writes), not at some later writeback, after which a power loss would leave the old
    // clusters for fsck to salvage as FSCKnnnn.REC beside the file.
    r.entry.reset();
    if (dir.get() >= 0 && fsync(dir.get()) != 0 && errno != EINVAL) return code_for_io(errno);
    return 0;
  }
  return code_for_path(ELOOP, path);
}

}  // namespace dos
