#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer (LeakSanitizer included) and
# UndefinedBehaviorSanitizer, then runs the suite; any sanitizer report fails the run.
# SANITIZE_TARGETS="dialward dialward_tests" builds and runs only those targets' tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
if ! command -v clang++ >/dev/null; then
  echo "sanitize.sh needs clang: apt-get install clang" >&2
  exit 1
fi

build="build-asan"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# A tree configured with another compiler cannot switch in place.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' \
    "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
# AddressSanitizer cannot run a static program, so dialward links dynamically here, and the
# benchmarks (one of them static) stay out.
CXX=clang++ cmake -S . -B "$build" -DDIALWARD_TESTS=ON -DDIALWARD_BENCHMARKS=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DDIALWARD_STATIC=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null

# The install tests package a release build and the boot test runs a kernel: both belong to
# the plain build.
exclude=(-LE '^(install|boot)$')
if [ -n "${SANITIZE_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$build" -j "$(nproc)" --target $SANITIZE_TARGETS
  # Test executables left unbuilt show up as *_NOT_BUILT placeholders, and the package tests
  # would build everything.
  exclude+=(-E '_NOT_BUILT$')
else
  cmake --build "$build" -j "$(nproc)"
fi

# Reports go to files as well as failing the process, so one from a program run under a
# terminal by an end-to-end test (where stderr is the screen) is still seen.
logs=$PWD/$build/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:log_path=$logs/report
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$logs/report
status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 300 "${exclude[@]}") ||
  status=$?
reports=$(find "$logs" -type f | sort)
if [ -n "$reports" ]; then
  echo "sanitizer reports:" >&2
  for report in $reports; do
    echo "--- $report" >&2
    cat "$report" >&2
  done
  status=1
fi
exit "$status"
