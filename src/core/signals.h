// Signals. The handlers only note what arrived. The caught signals stay blocked except inside
// the waits (the key read, the pauses, the port's writes and drains, the terminal's frame
// writes), which unblock them atomically (ppoll), so a signal is seen the moment it arrives in
// a wait and can never slip in between a check and the wait that follows it. The code that
// waits then checks the notes and acts: no work is done inside a handler.
#pragma once

#include <poll.h>

#include <csignal>
#include <ctime>
#include <functional>

class SignalHandlers {
 public:
  // Catches Ctrl-C, every signal whose default is to end the process (termination, hang-up,
  // quit, the user signals, timers, CPU limit, power failure, the real-time signals, ...),
  // the stop and continue signals, resize and the port's write alarm, and blocks them outside
  // the waits; broken pipes and file-size limits become plain errors.
  SignalHandlers();
  // Notes what is still pending, then gives back the old dispositions and mask.
  ~SignalHandlers();
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;
};

namespace signals {

// poll() that lets the caught signals in while it waits: -1 with EINTR when one arrived.
// A null timeout waits without end. Without SignalHandlers the mask is left as it is.
int wait(pollfd* fds, nfds_t count, const timespec* timeout);

// Lets the caught signals in for the life of the object, around a call that cannot wait
// through wait() (tcdrain, a write to a descriptor that may block).
class Unblocked {
 public:
  Unblocked();
  ~Unblocked();
  Unblocked(const Unblocked&) = delete;
  Unblocked& operator=(const Unblocked&) = delete;

 private:
  sigset_t saved_;
};

// What a stop (SIGTSTP) does around the stop itself: before it the terminal is handed back,
// after SIGCONT it is taken again. Set by the run's owner; empty ones do nothing.
void set_stop_actions(std::function<void()> before_stop, std::function<void()> after_continue);

// Acts on what arrived, for a wait that was interrupted: a stop request stops the process
// there (with the stop actions around it), a continue after a stop from outside takes the
// terminal again, and a termination signal ends the run.
void act_on_arrivals();

// True once per Ctrl-C (SIGINT) received.
bool take_break();
// True once per terminal resize.
bool take_resize();
// The first termination signal received (SIGTERM, SIGHUP, SIGQUIT, ...), or 0.
int termination();
// Ends the run when a termination signal has arrived: the status is 128 plus the signal, and
// main re-raises it once everything is handed back.
void end_run_if_terminated();

}  // namespace signals
