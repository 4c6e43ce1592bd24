// Signals, and the waits that let them in. The handlers only note what arrived
// (core/signal_notes.h). The caught signals stay blocked except inside the waits, which
// unblock them atomically (ppoll), so a signal is seen the moment it arrives in a wait and can
// never slip in between a check and the wait that follows it. The code that waits then checks
// the notes and acts: no work is done inside a handler. What is caught and ignored, and how
// it is given back: core/signal_handlers.h; what a fault hands back: core/fault_handback.h;
// the tick that interrupts a blocking call: core/own_alarm.h. This header brings them all.
//
// When a signal is acted on (the one statement of it; the other headers point here):
// - The waits that let signals in: the key read (and after every read, since a poll that
//   finds input ready lets nothing in), the pauses, the port's writes and drains, a frame the
//   terminal is slow to take, a held terminal of plain lines that holds the run, the runtime
//   error line on a stalled standard output, and the settings load between its reads. The
//   terminfo load lets them in as well, so that an entry whose open blocks is given up; what
//   arrived there is acted on at the next wait.
// - Ctrl-C (the SIGINT signal or the typed byte) is Ctrl-Break: it is acted on at the next
//   key read or screen write (write_text, write_line, read_line), where the run ends with "^C"
//   and status 255. One that arrives in a pause is acted on after the pause.
// - A resize is drawn at the next frame; one that arrives in a pause is drawn at once, and the
//   pause goes on to its deadline.
// - A termination signal (SIGTERM, SIGHUP, SIGQUIT, and every other one whose default is to
//   end the process) is acted on at once in every wait and at the next screen write: the run
//   ends, and main re-raises the signal once everything is handed back.
// - A stop (SIGTSTP from outside) is acted on at the next key read, pause or screen write: the
//   terminal is handed back, the process stops, and once continued the keys are taken again
//   and the screen repainted in full. A continue after a stop from outside (SIGSTOP) takes
//   the terminal again at the same places.
// - A signal the caller left ignored (nohup's hang-up, Ctrl-C in a background job) stays
//   ignored and is never acted on.
// - A fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) gives the terminal its modes back in the
//   handler itself, then ends the process by that signal.
#pragma once

#include <poll.h>

#include <ctime>
#include <functional>

#include "core/fault_handback.h"
#include "core/signal_handlers.h"
#include "core/signal_notes.h"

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

// As Unblocked, and the process's own alarm interrupts the call every TICK_MS, so that one
// that may block for ever (tcdrain on a held port, the open of a FIFO) returns with EINTR to
// have the bound and the notes looked at: a signal that lands just before the call is seen at
// the next tick. The alarm is told apart from any other SIGALRM (a caller's interval timer,
// kill), which ends the run as every termination signal does. Without SignalHandlers, or
// where neither timer is free, there is no alarm (core/own_alarm.h).
class Interruptible {
 public:
  static constexpr long TICK_MS = 50;
  Interruptible();
  ~Interruptible();
  Interruptible(const Interruptible&) = delete;
  Interruptible& operator=(const Interruptible&) = delete;

 private:
  Unblocked unblocked_;
};

// What a stop (SIGTSTP) does around the stop itself: before it the terminal is handed back,
// after SIGCONT it is taken again. Set by the console for its own life (empty ones do
// nothing); without SignalHandlers nothing is caught and nothing is kept.
void set_stop_actions(std::function<void()> before_stop, std::function<void()> after_continue);

// Acts on what arrived, for a wait that was interrupted: a stop request stops the process
// there (with the stop actions around it), a continue after a stop from outside takes the
// terminal again, and a termination signal ends the run.
void act_on_arrivals();

}  // namespace signals
