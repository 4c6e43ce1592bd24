#include "core/signal_notes.h"

#include <atomic>
#include <ctime>

#include "core/own_alarm.h"
#include "core/run_end.h"

namespace {

volatile sig_atomic_t break_pending = 0;
volatile sig_atomic_t resize_pending = 0;
volatile sig_atomic_t stop_pending = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t termination_signal = 0;
std::atomic<unsigned long> continue_count{0};
std::atomic<long> last_continue_ms{0};
static_assert(std::atomic<unsigned long>::is_always_lock_free);
static_assert(std::atomic<long>::is_always_lock_free);
volatile sig_atomic_t foreign_alarm_ignored = 0;

long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);  // safe in a handler
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Taken once: true when the note was set, which is then cleared.
bool take(volatile sig_atomic_t& note) {
  if (!note) return false;
  note = 0;
  return true;
}

}  // namespace

namespace signals {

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
      // The own alarm only interrupts a call; any other alarm ends the run, as by default.
      if (OwnAlarm::sent(*info) || foreign_alarm_ignored) return;
      break;
  }
  if (!termination_signal) termination_signal = sig;
}

void drop_foreign_alarms(bool drop) {
  foreign_alarm_ignored = drop;
}

Continues continues() {
  // The count first, the time after: the handler writes them the other way round, so a
  // continue that lands in between shows in the next call's count, never lost.
  const unsigned long count = continue_count.load();
  return {count, last_continue_ms.load()};
}

bool take_break() {
  return take(break_pending);
}

bool take_resize() {
  return take(resize_pending);
}

bool take_stop() {
  return take(stop_pending);
}

bool take_continue() {
  return take(continued);
}

int termination() {
  return termination_signal;
}

void end_run_if_terminated() {
  if (int sig = termination_signal) throw RunEnded{128 + sig};
}

}  // namespace signals
