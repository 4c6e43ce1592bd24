#include "core/clock.h"

#include <poll.h>

#include <cerrno>

#include "core/signals.h"

timespec MonotonicClock::deadline_after_ms(int ms) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

namespace {

// The kernel may wake a sleeper a millisecond or more late, so the last millisecond
// before a deadline is waited out awake: pacing the modem's lines is what this tool is for.
constexpr long AWAKE_NS = 1000000;

long nanos_until(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (deadline.tv_sec - now.tv_sec) * 1000000000L + (deadline.tv_nsec - now.tv_nsec);
}

}  // namespace

bool MonotonicClock::wait_writable(int fd, const timespec& deadline) {
  for (;;) {
    long asleep_ns = nanos_until(deadline) - AWAKE_NS;
    if (asleep_ns <= 0) return false;
    const timespec left{asleep_ns / 1000000000L, asleep_ns % 1000000000L};
    pollfd p{fd, POLLOUT, 0};
    int ready = signals::wait(&p, 1, &left);
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) signals::act_on_arrivals();
  }
}

bool MonotonicClock::sleep_until(const timespec& deadline) {
  for (;;) {
    long asleep_ns = nanos_until(deadline) - AWAKE_NS;
    if (asleep_ns <= 0) break;
    // The kernel lets a poll timeout fire up to 0.5% late (0.1% unless niced): aim that much
    // short, and the loop closes in on the deadline in a few steps.
    long step_ns = asleep_ns - asleep_ns / 201;
    const timespec left{step_ns / 1000000000L, step_ns % 1000000000L};
    if (signals::wait(nullptr, 0, &left) < 0 && errno == EINTR) {
      signals::act_on_arrivals();
      return false;
    }
  }
  while (nanos_until(deadline) > 0) {
  }
  return true;
}
