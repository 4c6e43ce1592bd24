#include "core/signals.h"

#include <pthread.h>

#include <utility>

namespace {

// Stops the process by SIGTSTP, with the stop actions around the stop.
void stop_here(const SignalWaitState& live) {
  if (live.before_stop) live.before_stop();
  // Stopped as the shell expects: by SIGTSTP with its default action.
  struct sigaction ours {};
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  raise(SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);  // stops here until SIGCONT
  pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  // The SIGCONT that woke us is answered here, not again at the next wait.
  sigset_t cont;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  const timespec now{};
  sigtimedwait(&cont, nullptr, &now);
  signals::note_continue();
  signals::take_continue();
  if (live.after_continue) live.after_continue();
}

}  // namespace

namespace signals {

int wait(pollfd* fds, nfds_t count, const timespec* timeout) {
  const SignalWaitState* live = SignalHandlers::live();
  return ppoll(fds, count, timeout, live ? &live->wait_mask : nullptr);
}

Unblocked::Unblocked() {
  const SignalWaitState* live = SignalHandlers::live();
  pthread_sigmask(SIG_UNBLOCK, live ? &live->caught : nullptr, &saved_);
}

Unblocked::~Unblocked() {
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

Interruptible::Interruptible() {
  if (SignalWaitState* live = SignalHandlers::live()) live->alarm.set_every(TICK_MS);
}

Interruptible::~Interruptible() {
  if (SignalWaitState* live = SignalHandlers::live()) live->alarm.set_every(0);
}

void set_stop_actions(std::function<void()> before, std::function<void()> after) {
  if (SignalWaitState* live = SignalHandlers::live()) {
    live->before_stop = std::move(before);
    live->after_continue = std::move(after);
  }
}

void act_on_arrivals() {
  end_run_if_terminated();
  // A stop or a continue is noted only while the handlers live.
  if (const SignalWaitState* live = SignalHandlers::live()) {
    if (take_stop()) {
      stop_here(*live);
    } else if (take_continue()) {
      // Stopped from outside (SIGSTOP): the terminal may have been changed meanwhile.
      if (live->after_continue) live->after_continue();
    }
  }
  end_run_if_terminated();
}

}  // namespace signals
