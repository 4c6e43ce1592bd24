#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The boot unit's exposure by systemd's own measure is at most 1.5 ("OK"):
#   unit_security_test.sh UNIT_FILE
set -euo pipefail
unit=${1:?usage: unit_security_test.sh UNIT_FILE}
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is missing (Debian package systemd)"
  exit 77
fi
# --offline and --threshold came with systemd 250.
version=$(systemd-analyze --version | sed -n 's/^systemd \([0-9]*\).*/\1/p')
if [ "${version:-0}" -lt 250 ]; then
  echo "SKIP: systemd-analyze $version has no security --offline (250 or later has)"
  exit 77
fi
status=0
report=$(systemd-analyze security --offline=yes --threshold=15 "$unit" 2>&1) || status=$?
echo "$report" | grep -E 'Overall exposure|✗' || true
if [ "$status" -ne 0 ]; then
  echo "FAIL: the exposure of $unit is over 1.5 (status $status)" >&2
  exit 1
fi
