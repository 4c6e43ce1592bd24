#include "platform/signals.h"

#include <pthread.h>

#include "platform/run_end.h"

namespace {

volatile sig_atomic_t break_pending = 0;
volatile sig_atomic_t resize_pending = 0;
volatile sig_atomic_t termination_signal = 0;

void note_signal(int sig) {
  switch (sig) {
    case SIGINT:
      break_pending = 1;
      break;
    case SIGWINCH:
      resize_pending = 1;
      break;
    case SIGALRM:
      break;  // only interrupts a blocked port drain
    default:
      if (!termination_signal) termination_signal = sig;
  }
}

constexpr int CAUGHT[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGALRM};
constexpr int IGNORED[] = {SIGPIPE, SIGXFSZ};
struct sigaction saved[sizeof CAUGHT / sizeof *CAUGHT + sizeof IGNORED / sizeof *IGNORED];

bool installed = false;
sigset_t caught_set;  // the caught signals
sigset_t saved_mask;  // the mask before the handlers
sigset_t wait_mask;   // the saved mask with the caught signals let in

}  // namespace

SignalHandlers::SignalHandlers() {
  sigemptyset(&caught_set);
  for (int sig : CAUGHT) sigaddset(&caught_set, sig);
  pthread_sigmask(SIG_BLOCK, &caught_set, &saved_mask);
  wait_mask = saved_mask;
  for (int sig : CAUGHT) sigdelset(&wait_mask, sig);

  size_t n = 0;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait must return so the waiter sees the note.
  action.sa_handler = note_signal;
  for (int sig : CAUGHT) sigaction(sig, &action, &saved[n++]);
  action.sa_handler = SIG_IGN;
  for (int sig : IGNORED) sigaction(sig, &action, &saved[n++]);
  installed = true;
}

SignalHandlers::~SignalHandlers() {
  // Anything that arrived after the last wait is noted now, so main can still re-raise it.
  pthread_sigmask(SIG_UNBLOCK, &caught_set, nullptr);
  size_t n = 0;
  for (int sig : CAUGHT) sigaction(sig, &saved[n++], nullptr);
  for (int sig : IGNORED) sigaction(sig, &saved[n++], nullptr);
  pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  installed = false;
}

namespace signals {

int wait(pollfd* fds, nfds_t count, const timespec* timeout) {
  return ppoll(fds, count, timeout, installed ? &wait_mask : nullptr);
}

Unblocked::Unblocked() {
  pthread_sigmask(SIG_UNBLOCK, installed ? &caught_set : nullptr, &saved_);
}

Unblocked::~Unblocked() {
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

bool take_break() {
  if (!break_pending) return false;
  break_pending = 0;
  return true;
}

bool take_resize() {
  if (!resize_pending) return false;
  resize_pending = 0;
  return true;
}

int termination() {
  return termination_signal;
}

void end_run_if_terminated() {
  if (int sig = termination_signal) throw RunEnded{128 + sig, sig};
}

}  // namespace signals
