#!/usr/bin/env bash
# Builds dialward with its tests and runs the whole suite (the boot, install and large tests,
# which need root-installed tools or hundreds of MB, are the ci preset's: see .ci/run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
ctest --preset default -j "$(nproc)"
