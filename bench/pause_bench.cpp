// How late the pause clock wakes: each iteration pauses for the given milliseconds and the
// overshoot past the deadline is reported in microseconds (mean and worst).
#include <benchmark/benchmark.h>
#include <sys/prctl.h>

#include <algorithm>
#include <ctime>

#include "platform/clock.h"

namespace {

double micros_past(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - deadline.tv_sec) * 1e6 +
         static_cast<double>(now.tv_nsec - deadline.tv_nsec) / 1e3;
}

void pause_overshoot(benchmark::State& state) {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // as dialward runs
  MonotonicClock clock;
  const int ms = static_cast<int>(state.range(0));
  double total = 0, worst = 0;
  for (auto _ : state) {
    timespec deadline = clock.deadline_after_ms(ms);
    clock.sleep_until(deadline);
    double late = micros_past(deadline);
    total += late;
    worst = std::max(worst, late);
  }
  state.counters["mean_late_us"] = total / static_cast<double>(state.iterations());
  state.counters["worst_late_us"] = worst;
}

BENCHMARK(pause_overshoot)->Arg(5)->Arg(50)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
