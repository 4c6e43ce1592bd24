#include "core/write_within.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/signals.h"

WriteOutcome write_within(int fd, std::string_view bytes, Deadline& deadline) {
  size_t done = 0;
  while (done < bytes.size()) {
    const long left = deadline.left_ms();
    if (left <= 0) return {WriteOutcome::TIMED_OUT};
    pollfd p{fd, POLLOUT, 0};
    const long slice = std::min(left, Deadline::LOOK_EVERY_MS);
    const timespec wait_for{slice / 1000, (slice % 1000) * 1000000L};
    const int ready = signals::wait(&p, 1, &wait_for);
    if (ready < 0 && errno != EINTR) return {WriteOutcome::FAILED, errno};
    signals::end_run_if_terminated();
    // Timed-out slices and interrupted waits both come here, and the time left is worked out
    // afresh.
    if (ready <= 0) continue;
    // Without room, poll answers only with POLLERR, POLLHUP or POLLNVAL.
    if (!(p.revents & POLLOUT)) return {WriteOutcome::GONE};
    const size_t chunk = std::min(bytes.size() - done, static_cast<size_t>(PIPE_BUF));
    const ssize_t n = write(fd, bytes.data() + done, chunk);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      return {WriteOutcome::GONE};  // room, yet nothing taken: it never will be
    } else if (errno != EINTR && errno != EAGAIN) {
      return {WriteOutcome::FAILED, errno};
    }
  }
  return {WriteOutcome::WRITTEN};
}
