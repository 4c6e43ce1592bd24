#!/usr/bin/env bash
# Builds the systemd boot's guest, the way a user installs dialward on Debian:
#   systemd_prepare.sh WORK_DIR BUILD_DIR
# The cached Debian root (systemd_root.sh), the project's package from BUILD_DIR (cpack -G
# DEB) installed in it with dpkg, dialward-init.service enabled offline, a serial getty on
# the console, the test's report unit and the USB drivers boot.prepare kept; packed whole as an
# initramfs in WORK_DIR/systemd/image. The kernel is boot.prepare's. Rebuilt every run, since
# it carries the package under test. Exits 77 (skipped) when the root cannot be built here.
set -euo pipefail

work=$(realpath "${1:?work dir}")
build=$(realpath "${2:?build dir}")
here=$(cd "$(dirname "$0")" && pwd)
cache=$work/cache
out=$work/systemd
image=$out/image
root=$out/root
say() { echo "systemd prepare: $*"; }

mkdir -p "$image"
# No image from an earlier run is left for the boots when this one fails or is skipped.
rm -f "$image/base.cpio"
started=$(date +%s)
bash "$here/systemd_root.sh" "$cache" || exit $?
root_done=$(date +%s)

vmlinuz=$(find "$cache/kernel/boot" -name 'vmlinuz-*' 2>/dev/null | head -n1)
busybox=$cache/busybox/bin/busybox
if [ ! -f "$vmlinuz" ] || [ ! -x "$busybox" ]; then
  say "kernel or busybox missing in $cache (boot.prepare fetches them)"
  exit 1
fi

# As install.debian_package does: a generator without a "preinstall" step, so cpack packs the
# tree as built instead of building everything again under the tests running alongside.
rm -rf "$out/deb"
mkdir -p "$out/deb"
(cd "$build" && cpack -G DEB -B "$out/deb" -D CPACK_CMAKE_GENERATOR=Ninja >"$out/deb/cpack.log" 2>&1) || {
  cat "$out/deb/cpack.log"
  say "cpack failed"
  exit 1
}
debs=("$out/deb"/*.deb)
{ [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ]; } || { say "expected one .deb: ${debs[*]}"; exit 1; }

rm -rf "$root"
mkdir -p "$root"
tar --numeric-owner -xpf "$cache/systemd-root.tar" -C "$root"
dpkg --root="$root" --force-unsafe-io -i "${debs[0]}"
say "installed $(dpkg-query --root="$root" -W -f='${binary:Package} ${Version}' dialward)"
# A fixed machine id: an empty one makes this a first boot, with presets applied and units
# changed behind the test's back.
echo 6469616c776172642d626f6f742d3031 >"$root/etc/machine-id"
echo dialward-guest >"$root/etc/hostname"
install -m 0755 "$here/systemd/dialward-boot-report" "$root/usr/local/sbin/dialward-boot-report"
install -m 0644 "$here/systemd/dialward-boot-report.service" "$root/etc/systemd/system/"
install -m 0755 "$here/systemd/dialward-lock-watch" "$root/usr/local/sbin/dialward-lock-watch"
install -m 0644 "$here/systemd/dialward-lock-watch.service" "$root/etc/systemd/system/"
# Installed, not enabled: the Linux text console case pulls it in from the kernel command line.
install -m 0755 "$here/systemd/dialward-vt-case" "$root/usr/local/sbin/dialward-vt-case"
install -m 0644 "$here/systemd/dialward-vt-case.service" "$root/etc/systemd/system/"
# The serial gadget case's, pulled in the same way.
install -m 0755 "$here/systemd/dialward-gadget-relay" "$root/usr/local/sbin/dialward-gadget-relay"
install -m 0644 "$here/systemd/dialward-gadget-relay.service" "$root/etc/systemd/system/"
# The USB adapter case's: its unit, pulled in the same way, and the drivers of QEMU's USB
# controller and FTDI adapter and of the USB serial gadget (kept by boot.prepare), indexed by
# the guest's own depmod so that udev loads them when the devices appear.
install -m 0755 "$here/systemd/dialward-usb-case" "$root/usr/local/sbin/dialward-usb-case"
install -m 0644 "$here/systemd/dialward-usb-case.service" "$root/etc/systemd/system/"
usb=$cache/kernel/usb-modules
[ -s "$usb/version" ] || { say "no USB modules in $cache (boot.prepare keeps them)"; exit 1; }
version=$(cat "$usb/version")
mkdir -p "$root/usr/lib/modules/$version/kernel"
cp "$usb"/*.ko "$root/usr/lib/modules/$version/kernel/"
cp "$usb"/modules.{order,builtin,builtin.modinfo} "$root/usr/lib/modules/$version/"
chroot "$root" depmod -a "$version"
# The guest's own systemctl, offline in a chroot: the host need not have systemd.
chroot "$root" systemctl enable dialward-init.service dialward-boot-report.service \
  dialward-lock-watch.service serial-getty@ttyS0.service
chroot "$root" systemctl set-default multi-user.target
# Timers that would only add work to a short boot.
chroot "$root" systemctl disable apt-daily.timer apt-daily-upgrade.timer dpkg-db-backup.timer \
  e2scrub_all.timer fstrim.timer e2scrub_reap.service 2>/dev/null || true

# The whole root is the initramfs, left uncompressed so the emulated kernel does not inflate it.
(cd "$root" && find . -mindepth 1 | LC_ALL=C sort | "$busybox" cpio -o -H newc 2>/dev/null) \
  >"$image/base.cpio.new"
mv "$image/base.cpio.new" "$image/base.cpio"
rm -rf "$root"
ln -sf "$vmlinuz" "$image/vmlinuz"
ln -sf "$busybox" "$image/busybox"
say "initramfs of $(stat -c %s "$image/base.cpio") bytes; root $((root_done - started)) s," \
  "the rest $(($(date +%s) - root_done)) s"
