#!/usr/bin/env bash
# Builds dialward and runs `dialward init` against the stand-in modem, then shows what the
# modem received and when.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target dialward standin-modem >/dev/null

work=$(mktemp -d)
modem_pid=
# Called by the trap.
# shellcheck disable=SC2317
cleanup() {
  [ -n "$modem_pid" ] && kill "$modem_pid" 2>/dev/null && wait "$modem_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

./build/standin-modem --log "$work/modem.log" >"$work/modem.out" &
modem_pid=$!
for _ in $(seq 100); do [ -s "$work/modem.out" ] && break; sleep 0.05; done
port=$(head -n 1 "$work/modem.out")

# The default settings, with the stand-in's device as the port.
printf 'ATZ\r\n\r\n\r\n14400\r\nUnlocked\r\n%s\r\n' "$port" >"$work/dialward.dat"
echo "dialward init, port $port"
status=0
(cd "$work" && "$OLDPWD/build/dialward" init) || status=$?
echo "exit status $status"
sleep 0.2
kill "$modem_pid"
wait "$modem_pid" 2>/dev/null || true
modem_pid=
echo "the modem received (seconds since it started, bytes):"
cat "$work/modem.log"
exit "$status"
