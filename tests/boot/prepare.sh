#!/usr/bin/env bash
# Gets what the boot tests need and builds their initramfs:
#   prepare.sh WORK_DIR DIALWARD_BIN
# The Debian kernel and busybox are fetched with apt-get download and unpacked into
# WORK_DIR/cache (never installed on the host), once: later runs reuse them. QEMU is
# installed with apt-get when it is missing. The initramfs is rebuilt every run, since it
# carries the dialward binary under test. Exits 77 (skipped) when QEMU is missing and this
# user may not install it.
set -euo pipefail

work=${1:?work dir}
dialward=${2:?dialward binary}
here=$(cd "$(dirname "$0")" && pwd)
cache=$work/cache
image=$work/image
mkdir -p "$cache/debs" "$image"
# No image from an earlier run is left for the boots when this one fails or is skipped.
rm -f "$image/base.cpio.gz"

say() { echo "boot prepare: $*"; }

if ! command -v qemu-system-x86_64 >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    say "qemu-system-x86_64 is missing; install it with: sudo apt-get install qemu-system-x86"
    exit 77
  fi
  say "installing qemu-system-x86"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends qemu-system-x86 >/dev/null 2>&1 || {
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends qemu-system-x86 >/dev/null
  }
fi

# shellcheck source=tests/boot/download.sh
. "$here/download.sh"

# Unpacks a package once, keeping only the folder the tests use (the kernel's modules alone
# are some 400 MB) and what the optional function takes out of the whole unpack (given its
# folder and the kept one's); the stamp marks a complete unpack, after which the .deb is not
# needed.
unpack() {
  local name=$1 into=$2 keep=$3 take=${4:-}
  local debs=("$cache/debs/${name}"_*.deb)
  rm -rf "$into" "$into.tmp"
  mkdir -p "$into.tmp"
  dpkg-deb -x "${debs[-1]}" "$into.tmp"
  mkdir -p "$into"
  mv "$into.tmp/$keep" "$into/$keep"
  if [ -n "$take" ]; then "$take" "$into.tmp" "$into"; fi
  rm -rf "$into.tmp"
  basename "${debs[-1]}" >"$into.done"
  rm -f "$cache/debs/${name}"_*.deb
}

# The kernel modules the guests load, each group with the modules it depends on by its own
# modinfo: copied out of the kernel package uncompressed into kernel/GROUP, with load-order
# listing them so that each comes after those it depends on, and the package's module lists
# (modules.order, modules.builtin*) for a depmod of them. The power-loss boots' (modules):
# the virtio disk, the two file systems, the logging device-mapper target; ext4 and jbd2 ask
# for crc32c by a soft dependency (crypto-crc32c), which is the generic module under
# emulation. The systemd boots' (usb-modules), indexed by the guest's depmod for udev to load:
# the xHCI controller QEMU's qemu-xhci is with the FTDI driver of its usb-serial, and a USB
# serial gadget on the dummy controller (g_serial's ACM function, /dev/ttyGS0) with the ACM
# driver that takes its other end (/dev/ttyACM0).
POWERLOSS_MODULES="virtio_pci virtio_blk crc32c_generic ext4 vfat nls_cp437 nls_ascii nls_utf8
dm-mod dm-log-writes"
USB_MODULES="xhci-pci ftdi_sio dummy_hcd g_serial usb_f_acm cdc-acm"
KERNEL_MODULES="modules: $POWERLOSS_MODULES usb-modules: $USB_MODULES"
take_modules() {
  local tree=$1 into=$2 out
  add_module() {
    local name=$1 file dep
    file=$(find "$tree/lib/modules" \( -name "$name.ko*" -o -name "${name//_/-}.ko*" \
      -o -name "${name//-/_}.ko*" \) | head -n1)
    if [ -z "$file" ]; then
      # Built into the kernel, or not there at all: the boots that need it say so.
      if ! grep -qE "/(${name//[-_]/[-_]})\.ko" "$tree"/lib/modules/*/modules.builtin 2>/dev/null; then
        say "kernel module $name is not in the kernel package"
      fi
      return 0
    fi
    # Named as its file is, whichever spelling asked for it.
    name=$(basename "$file")
    name=${name%%.ko*}
    if grep -qx "$name" "$out/load-order"; then return 0; fi
    case $file in
      *.xz) xz -dc "$file" >"$out/$name.ko" ;;
      *.zst) zstd -qdc "$file" >"$out/$name.ko" ;;
      *.gz) gzip -dc "$file" >"$out/$name.ko" ;;
      *) cp "$file" "$out/$name.ko" ;;
    esac
    for dep in $(tr '\0' '\n' <"$out/$name.ko" | grep -a -m1 '^depends=' | cut -d= -f2 | tr ',' ' '); do
      add_module "$dep"
    done
    echo "$name" >>"$out/load-order"
  }
  local group module
  for group in modules:"$POWERLOSS_MODULES" usb-modules:"$USB_MODULES"; do
    out=$into/${group%%:*}
    mkdir -p "$out"
    : >"$out/load-order"
    for module in ${group#*:}; do add_module "$module"; done
    cp "$tree"/lib/modules/*/modules.{order,builtin,builtin.modinfo} "$out/"
    basename "$tree"/lib/modules/* >"$out/version"
  done
  echo "$KERNEL_MODULES" >"$into/modules/wanted"
}

# An unpack from before the modules were kept is fetched again.
if [ "$(cat "$cache/kernel/modules/wanted" 2>/dev/null)" != "$KERNEL_MODULES" ]; then
  rm -f "$cache/kernel.done"
fi
if [ ! -e "$cache/kernel.done" ]; then
  # linux-image-amd64 only depends on the current kernel's own package.
  download "$cache/debs" linux-image-amd64
  metas=("$cache/debs"/linux-image-amd64_*.deb)
  kernel_pkg=$(dpkg-deb -f "${metas[-1]}" Depends | tr ',|' '\n' | sed 's/(.*//; s/ //g' |
    grep '^linux-image-' | head -n1)
  [ -n "$kernel_pkg" ] || { say "no kernel package named by linux-image-amd64"; exit 1; }
  download "$cache/debs" "$kernel_pkg"
  unpack "$kernel_pkg" "$cache/kernel" boot take_modules
  rm -f "$cache/debs"/linux-image-amd64_*.deb
fi
if [ ! -e "$cache/busybox.done" ]; then
  download "$cache/debs" busybox-static
  unpack busybox-static "$cache/busybox" bin
fi

vmlinuz=$(find "$cache/kernel/boot" -name 'vmlinuz-*' | head -n1)
busybox=$cache/busybox/bin/busybox
if [ ! -f "$vmlinuz" ] || [ ! -x "$busybox" ]; then
  say "kernel or busybox missing in $cache"
  exit 1
fi

# The guest's root: busybox, dialward with the shared libraries and loader that ldd names
# (none for the static build; libstdc++ is always linked in), and /init.
root=$image/root
rm -rf "$root"
mkdir -p "$root"/{bin,usr/bin,proc,sys,dev,tmp,etc/dialward,case}
cp "$busybox" "$root/bin/busybox"
cp "$dialward" "$root/usr/bin/dialward"
{ ldd "$dialward" || true; } | awk '/=> \// {print $3} /^\t\// {print $1}' | while read -r lib; do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
install -m 0755 "$here/init.sh" "$root/init"

(cd "$root" && find . -mindepth 1 | LC_ALL=C sort | "$busybox" cpio -o -H newc -R 0:0 2>/dev/null) |
  gzip -1 >"$image/base.cpio.gz.new"
mv "$image/base.cpio.gz.new" "$image/base.cpio.gz"
ln -sf "$vmlinuz" "$image/vmlinuz"
ln -sf "$busybox" "$image/busybox"
say "kernel $(basename "$vmlinuz") from $(cat "$cache/kernel.done")"
say "busybox from $(cat "$cache/busybox.done")"
say "initramfs of $(stat -c %s "$image/base.cpio.gz") bytes"
