// Signals. The handlers only note what arrived. The caught signals stay blocked except inside
// the waits, which unblock them atomically (ppoll), so a signal is seen the moment it arrives
// in a wait and can never slip in between a check and the wait that follows it. The code that
// waits then checks the notes and acts: no work is done inside a handler.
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
#include <termios.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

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
// where neither timer is free, there is no alarm.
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

// The continues (SIGCONT) seen so far, and the monotonic time in ms of the last one: time
// spent stopped lies before it (see core/write_within.h).
struct Continues {
  unsigned long count;
  long last_ms;
};
Continues continues();

// What a fault still hands back in its handler, with only what is safe there: the keyboard's
// terminal its own modes (tcsetattr), then the display its closing bytes (the colours reset,
// the cursor shown; at most FAULT_BYTES_MAX, else none). Each owner keeps its part in static
// storage while it holds the terminal and drops it once it has handed back itself.
constexpr size_t FAULT_BYTES_MAX = 256;
void keep_modes_for_fault(int fd, const termios& modes);
void drop_modes_for_fault();
void keep_bytes_for_fault(int fd, std::string_view bytes);
void drop_bytes_for_fault();

// What a stop (SIGTSTP) does around the stop itself: before it the terminal is handed back,
// after SIGCONT it is taken again. Set by the console for its own life (empty ones do
// nothing); without SignalHandlers nothing is caught and nothing is kept.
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

// The signal handlers of the process and all that goes with them: at most one lives at a
// time (the run's). The handler itself writes only the notes of what arrived, which are
// static; everything else is this object's. The functions in signals reach it through the
// one static pointer live_, set by the constructor and cleared by the destructor; while none
// lives they leave the mask as it is and keep no stop actions.
class SignalHandlers {
 public:
  // Catches Ctrl-C, every signal whose default is to end the process (termination, hang-up,
  // quit, the user signals, timers, CPU limit, power failure, the real-time signals, ...),
  // the stop and continue signals, resize and the process's own alarm, and blocks them
  // outside the waits; broken pipes and file-size limits become plain errors. A signal
  // ignored when the run starts stays ignored, apart from the continue and resize signals
  // (ignored or not, neither ends or stops anything) and the alarm, which the own timer needs:
  // any other SIGALRM is then dropped. The faults get a handler of their own, on a stack of
  // their own so that a stack overflow still reaches it.
  SignalHandlers();
  // Notes what is still pending, then gives back the old dispositions, mask and stack, and
  // deletes the own timer.
  ~SignalHandlers();
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

 private:
  friend int signals::wait(pollfd*, nfds_t, const timespec*);
  friend class signals::Unblocked;
  friend void signals::set_stop_actions(std::function<void()>, std::function<void()>);
  friend void signals::act_on_arrivals();
  friend class signals::Interruptible;

  // Stops the process by SIGTSTP, with the stop actions around the stop.
  void stop_here();
  // Sets the own alarm going every every_ms, or stops it (0).
  void set_alarm(long every_ms);

  static SignalHandlers* live_;

  std::vector<std::pair<int, struct sigaction>> saved_;  // each changed signal's old action
  sigset_t caught_;                                      // the caught signals
  sigset_t saved_mask_;                                  // the mask before the handlers
  sigset_t wait_mask_;  // the saved mask with the caught signals let in
  // The own alarm (see signals::Interruptible): a POSIX timer, or where none can be made
  // (the caller's limit on pending signals is spent, a filter refuses the call) the interval
  // timer, when the caller left it unset.
  enum class Alarm { NONE, POSIX_TIMER, INTERVAL_TIMER };
  Alarm alarm_kind_ = Alarm::NONE;
  timer_t alarm_{};
  stack_t saved_stack_{};
  std::function<void()> before_stop_, after_continue_;
};
