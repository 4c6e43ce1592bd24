#include "core/own_alarm.h"

#include <sys/time.h>

namespace {

// The own timer's signals carry this address, which no other sender knows.
char own_alarm_tag;
// Set while the interval timer is the own alarm: its signals come from the kernel
// (SI_KERNEL), which no other process can send.
volatile sig_atomic_t interval_timer_is_own = 0;

}  // namespace

OwnAlarm::OwnAlarm() {
  // A POSIX timer of its own rather than the interval timer, which a caller may have set
  // before exec and whose alarms are then the caller's.
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  event.sigev_value.sival_ptr = &own_alarm_tag;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0) {
    kind_ = Kind::POSIX_TIMER;
  } else if (itimerval inherited{};
             getitimer(ITIMER_REAL, &inherited) == 0 && !timerisset(&inherited.it_value)) {
    kind_ = Kind::INTERVAL_TIMER;
    interval_timer_is_own = 1;
  }
}

OwnAlarm::~OwnAlarm() {
  if (kind_ == Kind::POSIX_TIMER) timer_delete(timer_);
  interval_timer_is_own = 0;
}

void OwnAlarm::set_every(long ms) {
  const timespec tick{ms / 1000, ms % 1000 * 1000000L};
  const timeval interval{ms / 1000, ms % 1000 * 1000L};
  switch (kind_) {
    case Kind::POSIX_TIMER: {
      const itimerspec every{tick, tick};
      timer_settime(timer_, 0, &every, nullptr);
      break;
    }
    case Kind::INTERVAL_TIMER: {
      const itimerval every{interval, interval};
      setitimer(ITIMER_REAL, &every, nullptr);
      break;
    }
    case Kind::NONE:
      break;
  }
}

bool OwnAlarm::sent(const siginfo_t& info) {
  if (info.si_code == SI_TIMER && info.si_value.sival_ptr == &own_alarm_tag) return true;
  return info.si_code == SI_KERNEL && interval_timer_is_own;
}
