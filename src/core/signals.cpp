#include "core/signals.h"

#include <pthread.h>

#include <utility>
#include <vector>

#include "core/run_end.h"

namespace {

// The notes the handler writes: the only signal state outside SignalHandlers, since all a
// handler may safely touch is a static sig_atomic_t.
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

}  // namespace

SignalHandlers* SignalHandlers::live_ = nullptr;

void SignalHandlers::stop_here() {
  if (before_stop_) before_stop_();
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
  if (after_continue_) after_continue_();
}

SignalHandlers::SignalHandlers() {
  const std::vector<int> caught = caught_signals();
  sigemptyset(&caught_);
  for (int sig : caught) sigaddset(&caught_, sig);
  pthread_sigmask(SIG_BLOCK, &caught_, &saved_mask_);
  wait_mask_ = saved_mask_;
  for (int sig : caught) sigdelset(&wait_mask_, sig);

  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait must return so the waiter sees the note.
  action.sa_flags = SA_SIGINFO;
  action.sa_sigaction = note_signal;
  for (int sig : caught) {
    struct sigaction old {};
    sigaction(sig, &action, &old);
    saved_.emplace_back(sig, old);
  }
  struct sigaction ignore {};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  for (int sig : IGNORED) {
    struct sigaction old {};
    sigaction(sig, &ignore, &old);
    saved_.emplace_back(sig, old);
  }
  live_ = this;
}

SignalHandlers::~SignalHandlers() {
  // Anything that arrived after the last wait is noted now, so main can still re-raise it.
  pthread_sigmask(SIG_UNBLOCK, &caught_, nullptr);
  for (const auto& [sig, old] : saved_) sigaction(sig, &old, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  live_ = nullptr;
}

namespace signals {

int wait(pollfd* fds, nfds_t count, const timespec* timeout) {
  SignalHandlers* live = SignalHandlers::live_;
  return ppoll(fds, count, timeout, live ? &live->wait_mask_ : nullptr);
}

Unblocked::Unblocked() {
  SignalHandlers* live = SignalHandlers::live_;
  pthread_sigmask(SIG_UNBLOCK, live ? &live->caught_ : nullptr, &saved_);
}

Unblocked::~Unblocked() {
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void set_stop_actions(std::function<void()> before, std::function<void()> after) {
  if (SignalHandlers* live = SignalHandlers::live_) {
    live->before_stop_ = std::move(before);
    live->after_continue_ = std::move(after);
  }
}

void act_on_arrivals() {
  end_run_if_terminated();
  // A stop or a continue is noted only while the handlers live.
  if (SignalHandlers* live = SignalHandlers::live_) {
    if (stop_pending) {
      stop_pending = 0;
      live->stop_here();
    } else if (continued) {
      // Stopped from outside (SIGSTOP): the terminal may have been changed meanwhile.
      continued = 0;
      if (live->after_continue_) live->after_continue_();
    }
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
  if (int sig = termination_signal) throw RunEnded{128 + sig};
}

}  // namespace signals
