// The signal handlers of the process and all that goes with them: at most one SignalHandlers
// lives at a time (the run's). The handler itself writes only the notes of what arrived
// (core/signal_notes.h); everything else is this object's. The waits (core/signals.h) reach
// it only through SignalHandlers::live(), which gives them the part that is theirs; while
// none lives they leave the mask as it is and keep no stop actions.
#pragma once

#include <csignal>
#include <functional>
#include <utility>
#include <vector>

#include "core/own_alarm.h"

// What the waits use of the live handlers, and all they use.
struct SignalWaitState {
  sigset_t caught;     // the caught signals
  sigset_t wait_mask;  // the mask before the handlers, with the caught signals let in
  OwnAlarm alarm;      // the tick of signals::Interruptible
  std::function<void()> before_stop, after_continue;  // signals::set_stop_actions
};

class SignalHandlers {
 public:
  // Catches Ctrl-C, every signal whose default is to end the process (termination, hang-up,
  // quit, the user signals, timers, CPU limit, power failure, the real-time signals, ...),
  // the stop and continue signals, resize and the process's own alarm, and blocks them
  // outside the waits; broken pipes and file-size limits become plain errors. A signal
  // ignored when the run starts stays ignored, apart from the continue and resize signals
  // (ignored or not, neither ends or stops anything) and the alarm, which the own alarm needs:
  // any other SIGALRM is then dropped. The faults get a handler of their own, on a stack of
  // their own so that a stack overflow still reaches it.
  SignalHandlers();
  // Notes what is still pending, then gives back the old dispositions, mask and stack, and
  // deletes the own alarm's timer.
  ~SignalHandlers();
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

  // The waits' one way in: the live handlers' state for them, or null while none lives.
  static SignalWaitState* live();

 private:
  // One job each, in the order the constructor does them.
  void catch_signals();
  void ignore_plain_errors();
  void catch_faults();
  // Sets sig's action, keeping the old one to give back.
  void set_action(int sig, const struct sigaction& action);

  static SignalHandlers* live_;

  std::vector<std::pair<int, struct sigaction>> saved_;  // each changed signal's old action
  sigset_t saved_mask_;                                  // the mask before the handlers
  stack_t saved_stack_{};
  SignalWaitState waits_;
};
