#!/usr/bin/env bash
# Gets the kernel modules the USB adapter case's guest needs, once, into the cache:
#   usb_modules.sh CACHE_DIR
# The kernel boot.prepare fetched (its package named in CACHE_DIR/kernel.done) has USB, the
# xHCI controller and the FTDI serial driver as modules, and boot.prepare keeps only its
# /boot. The same package, at the same version, is fetched again with apt-get download and
# only those modules and depmod's inputs are kept, in CACHE_DIR/usb-modules/lib/modules/VERSION;
# the stamp beside them names the package they came from.
set -euo pipefail

cache=$(realpath "${1:?cache dir}")
out=$cache/usb-modules
stamp=$cache/usb-modules.done
say() { echo "usb modules: $*"; }

[ -s "$cache/kernel.done" ] || { say "no $cache/kernel.done (boot.prepare fetches the kernel)"; exit 1; }
deb=$(cat "$cache/kernel.done")
if [ -d "$out" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$deb" ]; then
  say "reusing $out"
  exit 0
fi
rm -rf "$out" "$stamp"

# linux-image-6.1.0-59-amd64_6.1.195-1_amd64.deb: the package, its version.
name=${deb%%_*}
rest=${deb#*_}
version=${rest%%_*}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fetch() { (cd "$tmp" && apt-get download -q "$name=$version" 2>&1 | grep -v '^W: .* unsandboxed') || true; }
fetch
if ! ls "$tmp"/*.deb >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq
  fetch
fi
debs=("$tmp"/*.deb)
[ -f "${debs[0]}" ] || {
  say "could not download $name=$version; remove $cache/kernel.done to fetch the current kernel"
  exit 1
}

# USB itself, the xHCI controller QEMU's qemu-xhci is, the USB serial core and the FTDI driver
# of QEMU's usb-serial, with what depmod reads to index them.
mkdir -p "$tmp/x"
dpkg-deb --fsys-tarfile "${debs[0]}" | tar -x -C "$tmp/x" --wildcards \
  './lib/modules/*/kernel/drivers/usb/common/usb-common.ko' \
  './lib/modules/*/kernel/drivers/usb/core/usbcore.ko' \
  './lib/modules/*/kernel/drivers/usb/host/xhci-hcd.ko' \
  './lib/modules/*/kernel/drivers/usb/host/xhci-pci.ko' \
  './lib/modules/*/kernel/drivers/usb/serial/usbserial.ko' \
  './lib/modules/*/kernel/drivers/usb/serial/ftdi_sio.ko' \
  './lib/modules/*/modules.order' './lib/modules/*/modules.builtin' \
  './lib/modules/*/modules.builtin.modinfo'
mkdir -p "$out/lib"
mv "$tmp/x/lib/modules" "$out/lib/modules"
echo "$deb" >"$stamp"
say "$(find "$out" -name '*.ko' | wc -l) modules from $deb"
