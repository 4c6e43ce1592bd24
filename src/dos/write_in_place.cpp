#include "dos/write_in_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/fd.h"
#include "dos/dos_error.h"
#include "dos/file_io.h"
#include "dos/file_lock.h"

namespace dos {
namespace {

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

}  // namespace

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
  // Alone on the file from before its length is looked at until its last flush, so a load
  // never reads it between two writes and another save in place never writes between them.
  // The lock is in memory alone: what reaches the disk, and in what order, is as without it.
  if (int code = lock_file(file.get(), FileLock::ALONE)) return code;
  // A save by rename may have replaced it while this one waited: the name is looked at again.
  struct stat named {};
  if (fstatat(r.dir.get(), r.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(named, st)) {
    swapped = true;
    return 0;
  }
  if (int code = write_over(file.get(), bytes)) return code;
  if (file.close() != 0) return code_for_io(errno);
  return 0;
}

}  // namespace dos
