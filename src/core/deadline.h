// Deadlines on the time the process runs, for waits on a device that may stall: time spent
// stopped is not the device's.
#pragma once

// The monotonic clock in milliseconds.
long monotonic_ms();

// A deadline on the time the process runs: time spent stopped (SIGSTOP, or SIGTSTP, until the
// continue) is not the device's, so the deadline moves on by it. Only the continue is told to
// the process, not when the stop began: at each look after a continue the deadline moves on
// by the time from the look before to the continue, which is the stop and at most the wait
// between two looks, so a waiter looks at least every LOOK_EVERY_MS.
class Deadline {
 public:
  static constexpr long LOOK_EVERY_MS = 50;
  explicit Deadline(long ms_from_now);
  // The time left in ms: 0 or less once it has passed.
  long left_ms();

 private:
  long at_ms_;
  long looked_ms_;
  unsigned long continues_;
};
