// How late dialward's pause clock wakes, against the plain way of sleeping: each iteration
// pauses for the given milliseconds and the overshoot past the deadline is reported in
// microseconds (mean, median, 90th percentile and worst).
// pause_overshoot is dialward's own clock (MonotonicClock::sleep_until, as the init sequence
// uses it); pause_plain_sleep, the peer, is a clock_nanosleep to the same absolute deadline
// with the same timer slack and nothing else, as a program that does not wait out the last
// stretch awake would pause. Both run in this one process, in turns.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "core/clock.h"
#include "micros_past.h"

namespace {

void report(benchmark::State& state, std::vector<double>& late) {
  std::sort(late.begin(), late.end());
  double total = 0;
  for (double l : late) total += l;
  state.counters["mean_late_us"] = total / static_cast<double>(late.size());
  state.counters["median_late_us"] = late[late.size() / 2];
  state.counters["p90_late_us"] = late[late.size() * 9 / 10];
  state.counters["worst_late_us"] = late.back();
}

void pause_overshoot(benchmark::State& state) {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // as dialward runs
  MonotonicClock clock;
  const int ms = static_cast<int>(state.range(0));
  std::vector<double> late;
  for (auto _ : state) {
    timespec deadline = clock.deadline_after_ms(ms);
    clock.sleep_until(deadline);
    late.push_back(micros_past(deadline));
  }
  report(state, late);
}

void pause_plain_sleep(benchmark::State& state) {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  MonotonicClock clock;
  const int ms = static_cast<int>(state.range(0));
  std::vector<double> late;
  for (auto _ : state) {
    timespec deadline = clock.deadline_after_ms(ms);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    late.push_back(micros_past(deadline));
  }
  report(state, late);
}

BENCHMARK(pause_overshoot)->Arg(5)->Arg(50)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(pause_plain_sleep)->Arg(5)->Arg(50)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
