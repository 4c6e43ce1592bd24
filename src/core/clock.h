// The pause clock. Pauses sleep to an absolute deadline on the monotonic clock, so a signal
// that interrupts the sleep neither shortens nor lengthens it. A pause is one of the waits
// where signals are let in and acted on: when, and how, is stated in core/signals.h.
#pragma once

#include <ctime>

class Clock {
 public:
  virtual ~Clock() = default;
  // The deadline n milliseconds from now.
  virtual timespec deadline_after_ms(int ms) = 0;
  // Sleeps until the deadline: true once it is reached. False when a signal that does not end
  // the run (a resize, a continue) came in first and was acted on: the caller may draw what it
  // changed, then sleep on to the same deadline, so the pause keeps its length.
  virtual bool sleep_until(const timespec& deadline) = 0;
  // Waits, within the sleep, until fd can take more output: true when it can, false when the
  // time to sleep has run out.
  virtual bool wait_writable(int fd, const timespec& deadline) = 0;
};

class MonotonicClock final : public Clock {
 public:
  timespec deadline_after_ms(int ms) override;
  bool sleep_until(const timespec& deadline) override;
  bool wait_writable(int fd, const timespec& deadline) override;
};
