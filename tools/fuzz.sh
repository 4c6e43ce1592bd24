#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) and runs each for SECONDS_PER_TARGET seconds (default
# 20) on a copy of its seed corpus, so the committed corpus never grows. Fails on any crash,
# leak, sanitizer report or hang; the input that caused it is kept under fuzz/crashes/.
# A long local run: bash tools/fuzz.sh 3600
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
targets=(fuzz_settings_reader fuzz_screen_write fuzz_key_decoder fuzz_terminfo_caps)

bash tools/deps.sh clang
if [ ! -e "$(clang++ -print-runtime-dir)/libclang_rt.fuzzer-x86_64.a" ]; then
  echo "fuzz.sh needs clang with libFuzzer: apt-get install clang libclang-rt-dev" >&2
  exit 1
fi

build="build-fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
crashes=$PWD/fuzz/crashes
mkdir -p "$crashes"

# The targets run side by side, each with its own log.
declare -A pids
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  cp fuzz/corpus/"$target"/* "$work/$target/"
  "$build/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$crashes/$target-" "$work/$target" >"$work/$target.log" 2>&1 &
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  status=0
  wait "${pids[$target]}" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log" | tail -1)
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "FAILED $target (exit $status after ${runs:-?} executions):"
    grep -E -A40 '==[0-9]+==(ERROR|WARNING)|runtime error|ALARM|deadly signal' \
      "$work/$target.log" | head -80
    grep -E 'Test unit written to' "$work/$target.log" || true
  else
    echo "ok     $target: ${runs:-?} executions in ${seconds}s"
  fi
done
exit "$failed"
