#include "platform/clock.h"

#include <cerrno>

#include "platform/signals.h"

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

void MonotonicClock::sleep_until(const timespec& deadline) {
  timespec early = deadline;
  early.tv_nsec -= AWAKE_NS;
  if (early.tv_nsec < 0) {
    early.tv_sec -= 1;
    early.tv_nsec += 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &early, nullptr) == EINTR) {
    signals::end_run_if_terminated();
  }
  while (nanos_until(deadline) > 0) {
  }
}
