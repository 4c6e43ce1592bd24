#!/bin/busybox sh
# busybox's ash, which shellcheck does not know by this path: checked as dash.
# shellcheck shell=dash
# /init of the power-loss boots (rdinit=/powerloss/init). /case/params names the file system
# (fs: ext4 or vfat), who saves (saver: root, or the user saver in a directory it may not
# write), whether the file gets a second name (link), the save to make first (first) and the
# mode:
#   loop    fsck the disk as a boot does (e2fsck -p, fsck.fat -a), mount it, report the file,
#           make save number `first`, report the file again, then save first+1, first+2, ...
#           until the host kills the machine;
#   final   the same without the loop, then power off;
#   replay  the file system on a dm-log-writes target (data /dev/vda, log /dev/vdb): saves
#           number `first` and the next, each between the marks before_N and after_N, then
#           power off; the host replays the log.
# Each save runs `dialward setup` with its keys as lines on a pipe and gives the first
# setting the save's own value; the file is made from /case/dialward.dat where there is none.
/bin/busybox --install -s /bin
export PATH=/sbin:/bin:/usr/sbin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1

# Everything goes to the host through the kernel's log: the kernel writes it to the serial
# console before the write returns, where a write to the console device may still wait in
# the tty's buffer when the machine is killed.
report() { echo "<3>@@ $*" >/dev/kmsg; }
# Each line of a command's output and complaints under a tag, then its status.
tagged() {
  tag=$1
  shift
  "$@" >/tmp/tagged 2>&1
  status=$?
  while IFS= read -r line; do report "$tag $line"; done </tmp/tagged
  report "${tag}_status $status"
  return $status
}
stop() {
  sync
  poweroff -f
}

fs=
saver=root
link=
first=1
mode=loop
# Written into the guest by the host.
# shellcheck source=/dev/null
. /case/params

while IFS= read -r module; do
  insmod "/powerloss/modules/$module.ko" 2>/tmp/insmod || report "insmod_failed $module $(cat /tmp/insmod)"
done </powerloss/modules/load-order
# The screens go to a text console nobody reads; the user may write it.
chmod 0666 /dev/tty1
report "kernel $(uname -r)"

# The value the first setting gets in save number n: its length changes from one save to the
# next, as a user's edits do.
value() {
  v="ATS7=$1"
  i=$(($1 % 3))
  while [ "$i" -gt 0 ]; do
    v="${v}Q0"
    i=$((i - 1))
  done
  echo "$v"
}

# One save: leave the title, edit the first setting, save (7), leave (8, y). Reports the
# save's number once dialward has ended having saved it.
save() {
  printf '\n1\n%s\n7\n8\ny\n' "$(value "$1")" >/tmp/keys
  if [ "$saver" = root ]; then
    (cd /mnt && dialward setup </tmp/keys >/dev/tty1 2>/tmp/setup.err)
  else
    su -s /bin/sh saver -c 'cd /mnt && exec dialward setup' </tmp/keys >/dev/tty1 2>/tmp/setup.err
  fi
  status=$?
  # Leaving after a save ends with 1.
  if [ "$status" -ne 1 ]; then
    report "save_failed $1 status $status"
    tagged save_stderr tail -n 3 /tmp/setup.err
    return 1
  fi
  report "saved $1"
}

# The file's bytes in hex, the directory's names, the file's link count and inode number.
report_file() {
  if [ -f /mnt/dialward.dat ]; then
    xxd -p /mnt/dialward.dat >/tmp/hex
    while IFS= read -r line; do report "${1}_hex $line"; done </tmp/hex
    report "${1}_stat $(stat -c '%h %i %s' /mnt/dialward.dat)"
  else
    report "${1}_missing"
  fi
  ls -A /mnt >/tmp/names
  while IFS= read -r name; do report "${1}_name $name"; done </tmp/names
  if [ -f /mnt/other.dat ]; then
    if cmp -s /mnt/dialward.dat /mnt/other.dat; then
      report "${1}_link same"
    else
      report "${1}_link differs"
    fi
  fi
}

# vfat keeps no owner or mode: the mount gives every file the saver's user, a directory the
# saver may not write (mode 0555) and a file it may (0644), so a save there must write in place.
case $fs in
  ext4) fs_options= ;;
  vfat) fs_options=$([ "$saver" = root ] || echo uid=1000,gid=1000,dmask=0222,fmask=0133) ;;
  *)
    report "no such file system: $fs"
    stop
    ;;
esac

mount_disk() {
  mkdir -p /mnt
  mount -t "$fs" ${fs_options:+-o "$fs_options"} "$1" /mnt || {
    report "mount_failed $1"
    stop
  }
  if [ ! -e /mnt/dialward.dat ]; then
    cp /case/dialward.dat /mnt/dialward.dat
    # A second name: a rename would part the two, so the saves go in place.
    if [ -n "$link" ]; then
      ln /mnt/dialward.dat /mnt/other.dat
    fi
    sync
    report "populated"
  fi
}

if [ "$mode" = replay ]; then
  # No udev here to wait for.
  export DM_DISABLE_UDEV=1
  if ! dmsetup targets 2>/dev/null | grep -q '^log-writes'; then
    report "no_log_writes $(dmsetup targets 2>&1 | tr '\n' ' ')"
    stop
  fi
  size=$(blockdev --getsz /dev/vda)
  tagged dmsetup dmsetup create lw --table "0 $size log-writes /dev/vda /dev/vdb" || stop
  # The kernel's own node of the device (dm-0), which devtmpfs makes.
  mount_disk "/dev/$(dmsetup info -c --noheadings -o blkdevname lw)"
  # A write is logged once a flush has covered it, and a sync on FAT flushes nothing: an
  # fsync of the file does, so that the file's making comes before the first mark.
  sync /mnt/dialward.dat
  report_file before
  for n in "$first" $((first + 1)); do
    dmsetup message lw 0 mark "before_$n"
    save "$n"
    dmsetup message lw 0 mark "after_$n"
  done
  report_file after
  umount /mnt
  tagged dmsetup_remove dmsetup remove lw
  report "done"
  stop
fi

case $fs in
  ext4) tagged fsck e2fsck -p /dev/vda ;;
  vfat) tagged fsck fsck.fat -a /dev/vda ;;
esac
mount_disk /dev/vda
report_file before
save "$first"
report_file after
if [ "$mode" = loop ]; then
  report "loop"
  n=$((first + 1))
  # Far more saves than fit before the host's kill, which stops the loop.
  while [ "$n" -lt $((first + 100000)) ]; do
    save "$n"
    n=$((n + 1))
  done
fi
umount /mnt
report "done"
stop
