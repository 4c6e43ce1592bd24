#include "core/deadline.h"

#include <algorithm>
#include <ctime>

#include "core/signal_notes.h"
#include "core/signals.h"

long monotonic_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

Deadline::Deadline(long ms_from_now)
    : at_ms_(monotonic_ms() + ms_from_now),
      looked_ms_(at_ms_ - ms_from_now),
      continues_(signals::continues().count) {}

long Deadline::left_ms() {
  {
    // A continue that came while the caught signals were blocked (the stop landed outside a
    // wait) is let in first, so this look sees it rather than the look after the next wait.
    const signals::Unblocked let_in;
  }
  const signals::Continues seen = signals::continues();
  const long now = monotonic_ms();
  if (seen.count != continues_) {
    continues_ = seen.count;
    at_ms_ += std::max(0L, seen.last_ms - looked_ms_);  // stopped in between
  }
  looked_ms_ = now;
  return at_ms_ - now;
}
