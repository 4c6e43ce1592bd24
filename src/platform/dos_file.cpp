/*
 * Opens regular files for reading, and replaces a file by filling a temporary one beside it and
 * renaming that over the target. System errors become DOS codes where they occur, and 0 means
 * success, so callers pass a code up unchanged. In a replacement the target is touched by the
 * rename alone, after the new bytes have been flushed; a failure before that costs no more than
 * the temporary file.
 */
#include "platform/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/dos_error.h"

namespace dos {
namespace {

// "dialward.dat" gives ".", "/x" gives "/" and "cfg/x" gives "cfg".
std::string directory_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Where writing through the name would land: symbolic links followed, the link kept.
int follow_links(std::string& path) {
  // A name that cannot be examined also ends the walk with 0: it may be a file still to be
  // created, and the caller's own stat reports other errors. The limit of 40 ends a cycle of
  // links.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    char target[PATH_MAX];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return code_for_path(errno, path);
    std::string next(target, static_cast<size_t>(n));
    // A relative target counts from the link's own directory: cfg/a pointing to b becomes cfg/b.
    path = next.front() == '/' ? next : directory_of(path) + "/" + next;
  }
  return code_for_path(ELOOP, path);
}

// A write may take fewer bytes than offered, so the rest is offered again from done. A result of 0
// counts as an error, since retrying it could loop for ever.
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

// The mask can be read only by setting it, so it is put back at once. A mask of 022 gives 0644.
mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes the temporary file completely: bytes, permissions, flush, close.
int fill_temporary(int fd, std::string_view bytes, const struct stat* old) {
  int code = 0;
  if (fchmod(fd, old ? old->st_mode & 07777 : new_file_mode()) != 0) code = code_for_io(errno);
  if (old && geteuid() == 0) {
    // Best effort: the contents matter more than the owner.
    [[maybe_unused]] int ignored = fchown(fd, old->st_uid, old->st_gid);
  }
  if (!code) code = write_all(fd, bytes);
  if (!code && fsync(fd) != 0) code = code_for_io(errno);
  // The descriptor is closed even after a failure, and the earliest code is the one kept.
  if (close(fd) != 0 && !code) code = code_for_io(errno);
  return code;
}

}  // namespace

int open_for_reading(const std::string& path, int& fd, bool& no_file) {
  no_file = false;
  int opened;
  // An open is only interrupted by a signal, never failed by one; not blocking, so a FIFO
  // cannot hold it.
  do {
    opened = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    no_file = errno == ENOENT;
    return code_for_path(errno, path);
  }
  struct stat st {};
  if (fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
    no_file = S_ISDIR(st.st_mode);
    close(opened);
    return ACCESS_DENIED;
  }
  int flags = fcntl(opened, F_GETFL);
  if (flags >= 0) fcntl(opened, F_SETFL, flags & ~O_NONBLOCK);
  fd = opened;
  return 0;
}

int open_for_reading(const std::string& path, int& fd) {
  bool no_file = false;
  return open_for_reading(path, fd, no_file);
}

int replace_file(const std::string& path, std::string_view bytes) {
  std::string target = path;
  if (int code = follow_links(target)) return code;

  struct stat old {};
  bool exists = stat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) return ACCESS_DENIED;
  // A rename needs write permission on the directory, not on the file, so without this check a
  // read-only file would be replaced.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return code_for_path(errno, target);
  }
  if (!exists && errno != ENOENT) return code_for_path(errno, target);

  // A rename cannot cross file systems, so the temporary file must sit in the target's directory.
  std::string temporary = directory_of(target) + "/.dialward.XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return code_for_path(errno, temporary);
  int code = fill_temporary(fd, bytes, exists ? &old : nullptr);
  if (!code && rename(temporary.c_str(), target.c_str()) != 0) code = code_for_path(errno, target);
  if (code) {
    unlink(temporary.c_str());
    return code;
  }
  // The rename itself reaches the disk with the directory.
  int dir = open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}

}  // namespace dos
