/*
 * Retry loops around opening and writing, and a comparison of file identity.
 */
#include "dos/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "dos/dos_error.h"

namespace dos {

int open_at(int dir, const char* name, int flags, mode_t mode) {
  for (;;) {
    int fd = openat(dir, name, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int write_all(int fd, std::string_view bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    // pwrite does not move the file position, so the progress is added by hand: after 30 bytes at
    // offset 100 the next call starts at 130.
    ssize_t n = offset < 0 ? write(fd, bytes.data() + done, bytes.size() - done)
                           : pwrite(fd, bytes.data() + done, bytes.size() - done,
                                    offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return code_for_io(errno);
    // Without this a write that takes nothing would repeat for ever, as done would not grow.
    if (n == 0) return DISK_WRITE_ERROR;
    done += static_cast<size_t>(n);
  }
  return 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
  // Inode numbers are unique only within one device, so both must match.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace dos
