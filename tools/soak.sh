#!/usr/bin/env bash
# The soak: dialward init in a loop against the stand-in modem for a given time, every run's
# bytes, pauses, status, lock files, temporaries and processes checked, beside a setup session
# of thousands of edits and saves typed on a pseudo-terminal whose memory and descriptors are
# sampled. Builds in Release (build-bench/) and prints the table; exits non-zero on any fault.
#   bash tools/soak.sh [--bin DIR] [--minutes N | --seconds N] [--setup-edits N]
#                      [--sample-every N] [--memory-growth-kib N] [--late-ms N] [--busy-poll]
#                      [--seed N]
# --bin DIR runs the dialward, standin-modem, spawn_probe and dialward_soak found in DIR and
# builds nothing, so a long soak can go on while the tree is built again. Without --minutes
# or --seconds it runs 10 minutes. Run it as root: the runs get lock directories of their own
# through a mount namespace.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=
if [[ ${1:-} == --bin ]]; then
  bin=$(cd "${2:?--bin needs a directory}" && pwd)
  shift 2
fi
if [[ -z $bin ]]; then
  cd "$root"
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j4 --target dialward standin-modem spawn_probe dialward_soak >/dev/null
  bin=$root/build-bench
fi

echo "dialward soak, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "dialward: $(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)," \
  "$(sha256sum "$bin/dialward" | cut -c1-12)"
echo "machine: $(nproc) CPUs, $(uname -sr), load before:$(uptime | sed 's/.*load average://')"

status=0
"$bin/dialward_soak" "$bin/dialward" "$bin/standin-modem" "$bin/spawn_probe" "$@" || status=$?

echo
echo "load after:$(uptime | sed 's/.*load average://'), $(date -u '+%H:%M UTC')"
exit "$status"
