// Microseconds from a time on the monotonic clock until now: how late a deadline was met, or
// how long something took since it started.
#pragma once

#include <ctime>

inline double micros_past(const timespec& then) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - then.tv_sec) * 1e6 +
         static_cast<double>(now.tv_nsec - then.tv_nsec) / 1e3;
}
