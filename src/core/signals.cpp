#include "core/signals.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "core/run_end.h"

namespace {

// The notes the handler writes: the only signal state outside SignalHandlers, since all a
// handler may safely touch is a static sig_atomic_t or lock-free atomic.
volatile sig_atomic_t break_pending = 0;
volatile sig_atomic_t resize_pending = 0;
volatile sig_atomic_t stop_pending = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t termination_signal = 0;
std::atomic<unsigned long> continue_count{0};
std::atomic<long> last_continue_ms{0};
static_assert(std::atomic<unsigned long>::is_always_lock_free);
static_assert(std::atomic<long>::is_always_lock_free);
// Whether a SIGALRM from anyone but the own timer is dropped: the caller ignored SIGALRM.
volatile sig_atomic_t foreign_alarm_ignored = 0;
// The own timer's signals carry this address, which no other sender knows.
char own_alarm_tag;
// Set while the interval timer is the own alarm: its signals come from the kernel
// (SI_KERNEL), which no other process can send.
volatile sig_atomic_t interval_timer_is_own = 0;

long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);  // safe in a handler
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

void note_continue() {
  last_continue_ms.store(now_ms());
  continue_count.fetch_add(1);
}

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
      note_continue();
      continued = 1;
      return;
    case SIGALRM:
      // The own timer only interrupts a call; any other alarm ends the run, as by default.
      if (info->si_code == SI_TIMER && info->si_value.sival_ptr == &own_alarm_tag) return;
      if (info->si_code == SI_KERNEL && interval_timer_is_own) return;
      if (foreign_alarm_ignored) return;
      break;
  }
  if (!termination_signal) termination_signal = sig;
}

// What a fault hands back: written by the owners outside any handler, the descriptor last,
// so the handler sees either none or the whole.
volatile sig_atomic_t fault_modes_fd = -1;
termios fault_modes;
volatile sig_atomic_t fault_bytes_fd = -1;
char fault_bytes[signals::FAULT_BYTES_MAX];
volatile sig_atomic_t fault_bytes_len = 0;

// Whether fd's terminal is ours to change: from the background, a change would stop the
// process (SIGTTOU) instead of ending it.
bool in_foreground(int fd) {
  return tcgetpgrp(fd) == getpgrp();
}

void on_fault(int sig) {
  const int saved_errno = errno;
  if (int fd = fault_bytes_fd; fd >= 0 && in_foreground(fd)) {
    (void)!write(fd, fault_bytes, static_cast<size_t>(fault_bytes_len));
  }
  if (int fd = fault_modes_fd; fd >= 0 && in_foreground(fd)) {
    tcsetattr(fd, TCSANOW, &fault_modes);
  }
  errno = saved_errno;
  // The handler was reset on entry (SA_RESETHAND) and the signal is not held (SA_NODEFER):
  // the process now ends by it as it would have.
  raise(sig);
}

constexpr int FAULTS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
alignas(16) char fault_stack[64 * 1024];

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
  note_continue();
  continued = 0;
  if (after_continue_) after_continue_();
}

void SignalHandlers::set_alarm(long every_ms) {
  const timespec tick{every_ms / 1000, every_ms % 1000 * 1000000L};
  const timeval interval{every_ms / 1000, every_ms % 1000 * 1000L};
  switch (alarm_kind_) {
    case Alarm::POSIX_TIMER: {
      const itimerspec every{tick, tick};
      timer_settime(alarm_, 0, &every, nullptr);
      break;
    }
    case Alarm::INTERVAL_TIMER: {
      const itimerval every{interval, interval};
      setitimer(ITIMER_REAL, &every, nullptr);
      break;
    }
    case Alarm::NONE:
      break;
  }
}

SignalHandlers::SignalHandlers() {
  // What the caller left ignored stays so (as shells and daemons leave it), apart from the
  // signals that, ignored or not, end and stop nothing, and the alarm the own timer needs.
  std::vector<int> caught;
  for (int sig : caught_signals()) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    const bool keep_ignored = ignored(old) && sig != SIGCONT && sig != SIGWINCH;
    if (sig == SIGALRM) {
      foreign_alarm_ignored = keep_ignored;
    } else if (keep_ignored) {
      continue;
    }
    caught.push_back(sig);
  }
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

  stack_t stack{};
  stack.ss_sp = fault_stack;
  stack.ss_size = sizeof fault_stack;
  sigaltstack(&stack, &saved_stack_);
  struct sigaction fault {};
  sigemptyset(&fault.sa_mask);
  fault.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  fault.sa_handler = on_fault;
  for (int sig : FAULTS) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (ignored(old)) continue;
    sigaction(sig, &fault, &old);
    saved_.emplace_back(sig, old);
  }

  // A POSIX timer of its own rather than the interval timer, which a caller may have set
  // before exec and whose alarms are then the caller's.
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  event.sigev_value.sival_ptr = &own_alarm_tag;
  if (timer_create(CLOCK_MONOTONIC, &event, &alarm_) == 0) {
    alarm_kind_ = Alarm::POSIX_TIMER;
  } else if (itimerval inherited{};
             getitimer(ITIMER_REAL, &inherited) == 0 && !timerisset(&inherited.it_value)) {
    alarm_kind_ = Alarm::INTERVAL_TIMER;
    interval_timer_is_own = 1;
  }
  live_ = this;
}

SignalHandlers::~SignalHandlers() {
  if (alarm_kind_ == Alarm::POSIX_TIMER) timer_delete(alarm_);
  // Anything that arrived after the last wait is noted now, so main can still re-raise it.
  pthread_sigmask(SIG_UNBLOCK, &caught_, nullptr);
  for (const auto& [sig, old] : saved_) sigaction(sig, &old, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  sigaltstack(&saved_stack_, nullptr);
  foreign_alarm_ignored = 0;
  interval_timer_is_own = 0;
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

Interruptible::Interruptible() {
  if (SignalHandlers* live = SignalHandlers::live_) live->set_alarm(TICK_MS);
}

Interruptible::~Interruptible() {
  if (SignalHandlers* live = SignalHandlers::live_) live->set_alarm(0);
}

Continues continues() {
  // The count first, the time after: the handler writes them the other way round, so a
  // continue that lands in between shows in the next call's count, never lost.
  const unsigned long count = continue_count.load();
  return {count, last_continue_ms.load()};
}

void keep_modes_for_fault(int fd, const termios& modes) {
  fault_modes_fd = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fault_modes = modes;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fault_modes_fd = fd;
}

void drop_modes_for_fault() {
  fault_modes_fd = -1;
}

void keep_bytes_for_fault(int fd, std::string_view bytes) {
  fault_bytes_fd = -1;
  if (bytes.size() > FAULT_BYTES_MAX) return;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(fault_bytes, bytes.data(), bytes.size());
  fault_bytes_len = static_cast<sig_atomic_t>(bytes.size());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fault_bytes_fd = fd;
}

void drop_bytes_for_fault() {
  fault_bytes_fd = -1;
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
