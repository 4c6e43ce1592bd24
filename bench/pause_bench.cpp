// How late the pause clock wakes: each iteration pauses for the given milliseconds and the
// overshoot past the deadline is reported in microseconds (mean, median, 90th percentile and
// worst).
// pause_overshoot is dialward's own clock; raw_sleep shows the kernel's wake-up latency with
// no awake wait, and awake_window the same sleep waited out awake for the last N
// microseconds, to show what window this machine needs. cpu_taken shows how long a runnable
// process goes without its CPU, which no way of sleeping can mend.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "micros_past.h"
#include "platform/clock.h"

namespace {

timespec shifted(timespec t, long ns) {
  t.tv_nsec += ns;
  while (t.tv_nsec < 0) {
    t.tv_nsec += 1000000000L;
    t.tv_sec -= 1;
  }
  while (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    t.tv_sec += 1;
  }
  return t;
}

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

// range(0): pause in ms; range(1): the final stretch waited out awake, in microseconds.
void awake_window(benchmark::State& state) {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  MonotonicClock clock;
  const int ms = static_cast<int>(state.range(0));
  const long window_ns = static_cast<long>(state.range(1)) * 1000;
  std::vector<double> late;
  for (auto _ : state) {
    timespec deadline = clock.deadline_after_ms(ms);
    timespec early = shifted(deadline, -window_ns);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &early, nullptr);
    while (micros_past(deadline) < 0) {
    }
    late.push_back(micros_past(deadline));
  }
  report(state, late);
}

long involuntary_switches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nivcsw;
}

// range(0): a sleep in ms before each spin (0: spin on without sleeping); range(1): the spin, in
// microseconds. Reports the longest stretch between two clock readings in a spin, how many
// stretches were over 500 us, and how many times this system's scheduler switched the process
// out meanwhile: stretches without a switch are time the host took the virtual CPU away.
void cpu_taken(benchmark::State& state) {
  const long sleep_ns = state.range(0) * 1000000L;
  const double spin_us = static_cast<double>(state.range(1));
  double longest_us = 0;
  long over_500us = 0;
  const long switches_before = involuntary_switches();
  for (auto _ : state) {
    if (sleep_ns) {
      timespec pause{0, sleep_ns};
      nanosleep(&pause, nullptr);
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (double previous_us = 0, now_us = 0; now_us < spin_us; previous_us = now_us) {
      now_us = micros_past(start);
      longest_us = std::max(longest_us, now_us - previous_us);
      if (now_us - previous_us > 500) ++over_500us;
    }
  }
  state.counters["longest_off_cpu_us"] = longest_us;
  state.counters["over_500us"] = static_cast<double>(over_500us);
  state.counters["switched_out"] = static_cast<double>(involuntary_switches() - switches_before);
}

BENCHMARK(pause_overshoot)->Arg(5)->Arg(50)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(awake_window)
    ->ArgNames({"ms", "awake_us"})
    ->Args({50, 0})
    ->Args({50, 200})
    ->Args({50, 1000})
    ->Args({50, 2000})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(cpu_taken)
    ->ArgNames({"sleep_ms", "spin_us"})
    ->Args({50, 3000})
    ->Args({0, 3000})
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
