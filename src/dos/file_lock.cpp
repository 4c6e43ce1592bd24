#include "dos/file_lock.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/deadline.h"
#include "core/signals.h"
#include "dos/dos_error.h"

namespace dos {
namespace {

// Whether the lock was refused because another description holds it.
bool held_by_another(int err) {
  return err == EAGAIN || err == EACCES;
}

}  // namespace

int lock_file(int fd, FileLock kind) {
  struct flock lock {};
  lock.l_type = kind == FileLock::ALONE ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  // Asked without blocking, between waits that let the caught signals in: a blocking
  // request would keep a termination signal out for as long as the holder takes, and has no
  // bound of its own. A save in place holds the file for milliseconds, so the first look
  // comes soon, and the later ones at least as often as a deadline looks.
  Deadline deadline(FILE_LOCK_BOUND_MS);
  long pause_ms = 1;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno == EINTR) continue;
    if (!held_by_another(errno)) return 0;  // no such locks here (ENOLCK, EINVAL, ...)
    const long left = deadline.left_ms();
    if (left <= 0) return ACCESS_DENIED;
    const long ms = std::min(pause_ms, left);
    const timespec pause{ms / 1000, (ms % 1000) * 1000000};
    signals::wait(nullptr, 0, &pause);
    signals::end_run_if_terminated();
    pause_ms = std::min(pause_ms * 2, Deadline::LOOK_EVERY_MS);
  }
}

}  // namespace dos
