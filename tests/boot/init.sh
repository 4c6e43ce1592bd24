#!/bin/busybox sh
# busybox's ash, which shellcheck does not know by this path: checked as dash.
# shellcheck shell=dash
# /init of the boot test's guest. Runs `dialward init` the way the boot service does
# (cd /etc/dialward, no terminal: stdin /dev/null, output to a log as the journal takes it),
# then reports on the console (ttyS0) between markers and powers off. The case's overlay
# archive supplies /case/setup.sh (run first) and, if the case has one, /case/dialward.dat.
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1

modem_port=/dev/ttyS1
say() { echo "@@ $*"; }
# Every line of a command's output, tagged so the host can pick it out of the console; its
# complaints go under TAG_stderr.
tagged() {
  tag=$1
  shift
  "$@" 2>/tmp/stderr | sed "s/^/@@ $tag /"
  sed "s/^/@@ ${tag}_stderr /" /tmp/stderr
}
uptime_s() { cut -d' ' -f1 /proc/uptime; }

# Where UUCP lock files go on a booted system.
mkdir -p /etc/dialward /run/lock
# Written into the guest by the case.
# shellcheck source=/dev/null
. /case/setup.sh
if [ -f /case/dialward.dat ]; then cp /case/dialward.dat /etc/dialward/dialward.dat; fi

echo "==== dialward boot evidence begin ===="
say "case $(cat /case/name)"
say "kernel $(uname -r)"
tagged serial cat /proc/tty/driver/serial
tagged stty_before stty -a -F "$modem_port"
if setsid sh -c 'exec 3</dev/tty' 2>/dev/null; then say "ctty present"; else say "ctty none"; fi
case_probe 2>&1 | sed 's/^/@@ probe /'

start=$(uptime_s)
# As the unit runs it; timeout only keeps a hang from stalling the boot (143 if it fires).
(cd /etc/dialward && timeout 120 setsid /usr/bin/dialward init </dev/null >/tmp/dialward.log 2>/tmp/dialward.err)
status=$?
end=$(uptime_s)
say "status $status"
say "elapsed $start $end"
tagged serial_after cat /proc/tty/driver/serial
tagged locks_after ls -A /run/lock
tagged stty_after stty -a -F "$modem_port"
# In hex, so no byte of it can act on the console or run into the next line.
tagged output_hex xxd -p /tmp/dialward.log
tagged journal_hex xxd -p /tmp/dialward.err
tagged files ls -A /etc/dialward
if [ -f /case/dialward.dat ]; then
  if cmp -s /case/dialward.dat /etc/dialward/dialward.dat; then
    say "settings unchanged"
  else
    say "settings changed"
  fi
fi
echo "==== dialward boot evidence end ===="
sync
poweroff -f
