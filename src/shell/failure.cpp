#include "shell/failure.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/run_end.h"
#include "core/signals.h"
#include "port/modem_port.h"
#include "shell/console.h"
#include "shell/run.h"

namespace {

long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Standard output may be a pipe nobody reads (a stalled journal): the line waits for room no
// longer than a line waits for the port, and is then given up so the run still ends with its
// code. The descriptor is shared with other processes, so it stays blocking; each write is
// made only once poll says there is room, and is at most PIPE_BUF bytes, which a pipe with
// room takes without blocking.
void write_within_bound(int fd, const std::string& bytes) {
  const long deadline = now_ms() + ModemPort::SEND_BOUND_MS;
  size_t done = 0;
  while (done < bytes.size()) {
    long left = deadline - now_ms();
    if (left <= 0) return;
    pollfd p{fd, POLLOUT, 0};
    const timespec wait_for{left / 1000, (left % 1000) * 1000000L};
    int ready = signals::wait(&p, 1, &wait_for);
    if (ready < 0 && errno != EINTR) return;
    signals::end_run_if_terminated();
    if (ready <= 0) continue;
    if (!(p.revents & POLLOUT)) return;  // closed, or nobody will ever read it
    size_t chunk = std::min(bytes.size() - done, static_cast<size_t>(PIPE_BUF));
    ssize_t n = write(fd, bytes.data() + done, chunk);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return;
    }
  }
}

}  // namespace

std::string runtime_error_line(int code, std::string_view place) {
  char number[8];
  std::snprintf(number, sizeof number, "%03d", code);
  std::string line = "Runtime error ";
  line += number;
  line += " at ";
  line += place;
  line += ".";
  return line;
}

void runtime_error(int code, std::string_view place) {
  std::string line = runtime_error_line(code, place);
  if (Run::exists() && Run::current().console().stdout_is_display()) {
    Screen& screen = Run::current().console().screen();
    screen.write(line);
    screen.new_line();
  } else {
    line += '\n';
    write_within_bound(STDOUT_FILENO, line);
  }
  end_run(code);
}
