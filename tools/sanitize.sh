#!/usr/bin/env bash
# Builds the whole project with clang, AddressSanitizer (LeakSanitizer included) and
# UndefinedBehaviorSanitizer (the asan preset), then runs the suite; any sanitizer report fails
# the run. SANITIZE_TARGETS="dialward dialward_tests" builds and runs only those targets' tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh clang

cmake --preset asan >/dev/null
exclude=()
if [ -n "${SANITIZE_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build --preset asan -j "$(nproc)" --target $SANITIZE_TARGETS
  # Test executables left unbuilt show up as *_NOT_BUILT placeholders.
  exclude=(-E '_NOT_BUILT$')
else
  cmake --build --preset asan -j "$(nproc)"
fi

# Reports go to files as well as failing the process, so one from a program run under a
# terminal by an end-to-end test (where stderr is the screen) is still seen.
logs=$PWD/build-asan/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:log_path=$logs/report
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$logs/report
status=0
ctest --preset asan -j "$(nproc)" "${exclude[@]}" || status=$?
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
