#include "core/signal_handlers.h"

#include <pthread.h>

#include <iterator>

#include "core/fault_handback.h"
#include "core/signal_notes.h"

namespace {

bool ignored(const struct sigaction& action) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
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
constexpr int PLAIN_ERRORS[] = {SIGPIPE, SIGXFSZ};
constexpr int FAULTS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
alignas(16) char fault_stack[64 * 1024];

struct sigaction old_action(int sig) {
  struct sigaction old {};
  sigaction(sig, nullptr, &old);
  return old;
}

}  // namespace

SignalHandlers* SignalHandlers::live_ = nullptr;

SignalHandlers::SignalHandlers() {
  catch_signals();
  ignore_plain_errors();
  catch_faults();
  // The fourth job, the own alarm, is waits_.alarm's: made with it, and deleted with it once
  // the destructor below has given everything else back (the alarm is never left going).
  live_ = this;
}

SignalHandlers::~SignalHandlers() {
  // Anything that arrived after the last wait is noted now, so main can still re-raise it.
  pthread_sigmask(SIG_UNBLOCK, &waits_.caught, nullptr);
  for (const auto& [sig, old] : saved_) sigaction(sig, &old, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  sigaltstack(&saved_stack_, nullptr);
  signals::drop_foreign_alarms(false);
  live_ = nullptr;
}

SignalWaitState* SignalHandlers::live() {
  return live_ ? &live_->waits_ : nullptr;
}

void SignalHandlers::set_action(int sig, const struct sigaction& action) {
  struct sigaction old {};
  sigaction(sig, &action, &old);
  saved_.emplace_back(sig, old);
}

void SignalHandlers::catch_signals() {
  // What the caller left ignored stays so (as shells and daemons leave it), apart from the
  // signals that, ignored or not, end and stop nothing, and the alarm the own alarm needs.
  std::vector<int> caught;
  for (int sig : caught_signals()) {
    const bool keep_ignored = ignored(old_action(sig)) && sig != SIGCONT && sig != SIGWINCH;
    if (sig == SIGALRM) {
      signals::drop_foreign_alarms(keep_ignored);
    } else if (keep_ignored) {
      continue;
    }
    caught.push_back(sig);
  }
  sigemptyset(&waits_.caught);
  for (int sig : caught) sigaddset(&waits_.caught, sig);
  pthread_sigmask(SIG_BLOCK, &waits_.caught, &saved_mask_);
  waits_.wait_mask = saved_mask_;
  for (int sig : caught) sigdelset(&waits_.wait_mask, sig);

  struct sigaction note {};
  sigemptyset(&note.sa_mask);
  // No SA_RESTART: a wait must return so the waiter sees the note.
  note.sa_flags = SA_SIGINFO;
  note.sa_sigaction = signals::note_signal;
  // One block for every action given back, made once (the faults' and the plain errors' too).
  saved_.reserve(caught.size() + std::size(PLAIN_ERRORS) + std::size(FAULTS));
  for (int sig : caught) set_action(sig, note);
}

void SignalHandlers::ignore_plain_errors() {
  struct sigaction ignore {};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  for (int sig : PLAIN_ERRORS) set_action(sig, ignore);
}

void SignalHandlers::catch_faults() {
  stack_t stack{};
  stack.ss_sp = fault_stack;
  stack.ss_size = sizeof fault_stack;
  sigaltstack(&stack, &saved_stack_);
  struct sigaction fault {};
  sigemptyset(&fault.sa_mask);
  fault.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  fault.sa_handler = signals::on_fault;
  // A fault the caller ignored stays ignored.
  for (int sig : FAULTS) {
    if (!ignored(old_action(sig))) set_action(sig, fault);
  }
}
