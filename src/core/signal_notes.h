// The notes of what arrived: the handler of every caught signal only writes them, and the
// code that waits takes them (core/signals.h says where and what it does with each). They
// are the only signal state outside SignalHandlers, since all a handler may safely touch is
// a static sig_atomic_t or lock-free atomic.
#pragma once

#include <csignal>

namespace signals {

// The continues (SIGCONT) seen so far, and the monotonic time in ms of the last one: time
// spent stopped lies before it (see core/deadline.h).
struct Continues {
  unsigned long count;
  long last_ms;
};
Continues continues();

// True once per Ctrl-C (SIGINT) received.
bool take_break();
// True once per terminal resize.
bool take_resize();
// The first termination signal received (SIGTERM, SIGHUP, SIGQUIT, ...), or 0.
int termination();
// Ends the run when a termination signal has arrived: the status is 128 plus the signal, and
// main re-raises it once everything is handed back.
void end_run_if_terminated();

// For the waits and the handlers' owner, in core alone:
// True once per stop request (SIGTSTP) received.
bool take_stop();
// True once per continue (SIGCONT) not yet answered.
bool take_continue();
// Counts a continue answered where it arrived (the one that ends a stop of our own).
void note_continue();
// Whether a SIGALRM from anyone but the own alarm is dropped: the caller ignored SIGALRM.
void drop_foreign_alarms(bool drop);
// The handler of every caught signal: notes it, and nothing more.
void note_signal(int sig, siginfo_t* info, void*);

}  // namespace signals
