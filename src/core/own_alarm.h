// The process's own alarm: the tick that interrupts a call which may block for ever, so that
// its bound and the signal notes are looked at (signals::Interruptible). Its signals are told
// apart from any other SIGALRM (a caller's interval timer, kill), which is the caller's.
#pragma once

#include <csignal>
#include <ctime>

class OwnAlarm {
 public:
  // A POSIX timer of its own, or where none can be made (the caller's limit on pending
  // signals is spent, a filter refuses the call) the interval timer, when the caller left it
  // unset; otherwise none, and set_every does nothing.
  OwnAlarm();
  // Deletes the POSIX timer; the interval timer is the caller's again.
  ~OwnAlarm();
  OwnAlarm(const OwnAlarm&) = delete;
  OwnAlarm& operator=(const OwnAlarm&) = delete;

  // Ticks every ms milliseconds from now on, or stops (0).
  void set_every(long ms);
  // Whether a SIGALRM came from the own alarm; safe in a signal handler.
  static bool sent(const siginfo_t& info);

 private:
  enum class Kind { NONE, POSIX_TIMER, INTERVAL_TIMER };
  Kind kind_ = Kind::NONE;
  timer_t timer_{};
};
