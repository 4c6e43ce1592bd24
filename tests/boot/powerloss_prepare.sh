#!/usr/bin/env bash
# Builds what the power-loss boots add to boot.prepare's initramfs:
#   powerloss_prepare.sh WORK_DIR
# The kernel modules boot.prepare kept (virtio disk, ext4, vfat, device mapper with its
# write-logging target), the guest's fsck and dmsetup from Debian's e2fsprogs, dosfstools,
# dmsetup and libdevmapper packages (fetched with apt-get download into WORK_DIR/cache, never
# installed for this), with the shared libraries ldd names, a user to save as, and the guest's
# /powerloss/init: WORK_DIR/image/powerloss.cpio.gz, laid over base.cpio.gz. The host checks
# the disks the guest leaves with e2fsprogs, dosfstools and mtools, installed with apt-get
# when missing. Exits 77 (skipped) when a host tool is missing and this user may not install
# it.
set -euo pipefail

work=$(realpath "${1:?work dir}")
here=$(cd "$(dirname "$0")" && pwd)
cache=$work/cache
image=$work/image
say() { echo "powerloss prepare: $*"; }

# No archive from an earlier run is left for the boots when this one fails or is skipped.
rm -f "$image/powerloss.cpio.gz"

# The host tools, by the package each comes in.
missing=()
for tool in e2fsck:e2fsprogs debugfs:e2fsprogs mkfs.ext4:e2fsprogs fsck.fat:dosfstools \
  mkfs.fat:dosfstools mtype:mtools; do
  if ! PATH=$PATH:/sbin:/usr/sbin command -v "${tool%%:*}" >/dev/null; then
    missing+=("${tool#*:}")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  if [ "$(id -u)" -ne 0 ]; then
    say "${missing[*]} missing on this host; install with: sudo apt-get install ${missing[*]}"
    exit 77
  fi
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1 || {
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  }
fi

modules=$cache/kernel/modules
busybox=$cache/busybox/bin/busybox
if [ ! -f "$modules/load-order" ] || [ ! -x "$busybox" ] || [ ! -f "$image/base.cpio.gz" ]; then
  say "kernel modules, busybox or base image missing in $work (boot.prepare makes them)"
  exit 1
fi

# As boot.prepare fetches: once.
# shellcheck source=tests/boot/download.sh
. "$here/download.sh"
tools=$cache/powerloss-tools
packages="e2fsprogs dosfstools dmsetup libdevmapper1.02.1"
if [ "$(cat "$tools.done" 2>/dev/null)" != "$packages" ]; then
  mkdir -p "$cache/debs"
  rm -rf "$tools" "$tools.tmp"
  mkdir -p "$tools.tmp"
  for package in $packages; do
    download "$cache/debs" "$package"
    debs=("$cache/debs/${package}"_*.deb)
    dpkg-deb -x "${debs[-1]}" "$tools.tmp"
    rm -f "$cache/debs/${package}"_*.deb
  done
  mv "$tools.tmp" "$tools"
  echo "$packages" >"$tools.done"
fi

root=$image/powerloss-root
rm -rf "$root"
mkdir -p "$root"/{sbin,etc,powerloss/modules}
install -m 0755 "$here/powerloss_init.sh" "$root/powerloss/init"
cp "$modules/load-order" "$root/powerloss/modules/"
find "$modules" -name "*.ko" -exec cp -t "$root/powerloss/modules/" {} +
# The user the saves in a directory it may not write run as.
printf 'root:x:0:0::/root:/bin/sh\nsaver:x:1000:1000::/tmp:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\nsaver:x:1000:\n' >"$root/etc/group"
# libdevmapper is found in the unpack; the other libraries are the host's, which has the same
# Debian release's (e2fsprogs among them, installed above).
libs=$(find "$tools" -name '*.so*' -printf '%h\n' | sort -u | tr '\n' ':')
for bin in e2fsck fsck.fat dmsetup; do
  file=$tools/sbin/$bin
  [ -x "$file" ] || { say "$bin is not in the unpacked packages"; exit 1; }
  cp "$file" "$root/sbin/$bin"
  { LD_LIBRARY_PATH=$libs ldd "$file" || true; } |
    awk '/=> \// {print $3} /^\t\// {print $1}' | while read -r lib; do
    inside=$lib
    case $lib in "$tools"/*) inside=${lib#"$tools"} ;; esac
    mkdir -p "$root$(dirname "$inside")"
    cp -L "$lib" "$root$inside"
  done
  if LD_LIBRARY_PATH=$libs ldd "$file" | grep -q 'not found'; then
    say "$bin needs a library this host lacks: $(LD_LIBRARY_PATH=$libs ldd "$file" | grep 'not found')"
    exit 1
  fi
done

(cd "$root" && find . -mindepth 1 | LC_ALL=C sort | "$busybox" cpio -o -H newc -R 0:0 2>/dev/null) |
  gzip -1 >"$image/powerloss.cpio.gz.new"
mv "$image/powerloss.cpio.gz.new" "$image/powerloss.cpio.gz"
say "modules: $(tr '\n' ' ' <"$modules/load-order")"
say "guest tools from $packages; archive of $(stat -c %s "$image/powerloss.cpio.gz") bytes"
