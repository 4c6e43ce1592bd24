#include "core/signals.h"

#include <pthread.h>

#include <utility>
#include <vector>

#include "core/run_end.h"

namespace {

volatile sig_atomic_t break_pending = 0;
volatile sig_atomic_t resize_pending = 0;
volatile sig_atomic_t stop_pending = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t termination_signal = 0;

void note_signal(int sig, siginfo_t* info, void*) {
  switch (sig) {
    case SIGINT:
      break_pending = 1;
      return;
    case SIGWINCH:
      resize_pending = 1;
      return;
    case SIGTSTP:
      stop_pending = 1;
      return;
    case SIGCONT:
      continued = 1;
      return;
    case SIGALRM:
      // The port's own timer only interrupts a drain; one sent by somebody ends the run.
      if (info->si_code == SI_KERNEL) return;
      break;
  }
  if (!termination_signal) termination_signal = sig;
}

// Every signal whose default action ends the process and that can be caught, apart from
// the ones only a fault in the program itself raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGABRT), and the two that are plain errors here.
std::vector<int> caught_signals() {
  std::vector<int> sigs = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                           SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,
                           SIGSYS,  SIGSTKFLT, SIGTSTP, SIGCONT, SIGWINCH};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigs.push_back(sig);
  return sigs;
}
constexpr int IGNORED[] = {SIGPIPE, SIGXFSZ};

bool installed = false;
std::vector<std::pair<int, struct sigaction>> saved;  // each changed signal's old action
sigset_t caught_set;                                  // the caught signals
sigset_t saved_mask;                                  // the mask before the handlers
sigset_t wait_mask;                                   // the saved mask, caught signals let in

std::function<void()> before_stop, after_continue;

void stop_here() {
  if (before_stop) before_stop();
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
  continued = 0;
  if (after_continue) after_continue();
}

}  // namespace

SignalHandlers::SignalHandlers() {
  const std::vector<int> caught = caught_signals();
  sigemptyset(&caught_set);
  for (int sig : caught) sigaddset(&caught_set, sig);
  pthread_sigmask(SIG_BLOCK, &caught_set, &saved_mask);
  wait_mask = saved_mask;
  for (int sig : caught) sigdelset(&wait_mask, sig);

  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait must return so the waiter sees the note.
  action.sa_flags = SA_SIGINFO;
  action.sa_sigaction = note_signal;
  for (int sig : caught) {
    struct sigaction old {};
    sigaction(sig, &action, &old);
    saved.emplace_back(sig, old);
  }
  struct sigaction ignore {};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  for (int sig : IGNORED) {
    struct sigaction old {};
    sigaction(sig, &ignore, &old);
    saved.emplace_back(sig, old);
  }
  installed = true;
}

SignalHandlers::~SignalHandlers() {
  // Anything that arrived after the last wait is noted now, so main can still re-raise it.
  pthread_sigmask(SIG_UNBLOCK, &caught_set, nullptr);
  for (const auto& [sig, old] : saved) sigaction(sig, &old, nullptr);
  saved.clear();
  pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  installed = false;
  before_stop = after_continue = nullptr;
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

void set_stop_actions(std::function<void()> before, std::function<void()> after) {
  before_stop = std::move(before);
  after_continue = std::move(after);
}

void act_on_arrivals() {
  end_run_if_terminated();
  if (stop_pending) {
    stop_pending = 0;
    stop_here();
  } else if (continued) {
    // Stopped from outside (SIGSTOP): the terminal may have been changed meanwhile.
    continued = 0;
    if (after_continue) after_continue();
  }
  end_run_if_terminated();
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
