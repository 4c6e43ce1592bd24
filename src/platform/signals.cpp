#include "platform/signals.h"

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
      break;  // only interrupts a blocked port call
    default:
      if (!termination_signal) termination_signal = sig;
  }
}

constexpr int CAUGHT[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGALRM};
constexpr int IGNORED[] = {SIGPIPE, SIGXFSZ};
struct sigaction saved[sizeof CAUGHT / sizeof *CAUGHT + sizeof IGNORED / sizeof *IGNORED];

}  // namespace

SignalHandlers::SignalHandlers() {
  size_t n = 0;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocked read, sleep or write must return so the waiter sees the note.
  action.sa_handler = note_signal;
  for (int sig : CAUGHT) sigaction(sig, &action, &saved[n++]);
  action.sa_handler = SIG_IGN;
  for (int sig : IGNORED) sigaction(sig, &action, &saved[n++]);
}

SignalHandlers::~SignalHandlers() {
  size_t n = 0;
  for (int sig : CAUGHT) sigaction(sig, &saved[n++], nullptr);
  for (int sig : IGNORED) sigaction(sig, &saved[n++], nullptr);
}

namespace signals {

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
