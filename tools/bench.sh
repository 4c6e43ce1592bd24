#!/usr/bin/env bash
# Builds dialward and its benchmarks in Release (build-bench/) and prints the table of what
# the program costs: pacing, footprint, terminal traffic and frame sizes against ncurses, idle
# CPU and settings loading, each
# target with PASS or FAIL. Exits non-zero when a target fails. Takes about three minutes.
#   bash tools/bench.sh [--quick]     --quick: 3 init runs instead of 10, 20 MB files
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
runs=10
size_mb=200
if [[ ${1:-} == --quick ]]; then
  runs=3
  size_mb=20
fi

# tio is the peer for pacing, and with picocom for memory on a terminal; each is only compared
# where it can be had.
for peer in tio picocom; do
  if ! command -v "$peer" >/dev/null && [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    apt-get install -y -qq "$peer" >/dev/null 2>&1 || true
  fi
done

cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench -j4 --target dialward standin-modem spawn_probe bare_sender dialward_bench \
  settings_bench pause_bench >/dev/null

echo "dialward benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) CPUs, $(uname -sr), load before:$(uptime | sed 's/.*load average://')"
echo "tio: $(command -v tio >/dev/null && tio --version | head -1 || echo 'not installed')"

status=0
"$build/dialward_bench" "$build/dialward" "$build/standin-modem" "$build/spawn_probe" \
  --runs "$runs" || status=1

echo
echo "Pause clock in-process (Google Benchmark; microseconds past each deadline)"
"$build/pause_bench" --benchmark_color=false 2>&1 | grep -E '^pause'

echo
echo "4a. Settings load throughput (Google Benchmark, ${size_mb} MB files, page cache warm)"
"$build/settings_bench" --size-mb "$size_mb" --benchmark_color=false 2>&1 |
  grep -vE '^(-+|Benchmark .*|Run on|Running |[0-9]{4}-[0-9]{2}-|CPU Caches|  L[123]|Load Average|[*]{3}|files:|4a\.|$)' ||
  status=1

echo
echo "load after:$(uptime | sed 's/.*load average://')"
exit "$status"
