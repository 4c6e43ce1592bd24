#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whether dialward-init.service is enabled is the administrator's, and the package keeps it as
# deb-systemd-helper does: an upgrade, a remove and a reinstall leave it as it was, enabled or
# not; a fresh install does not enable it; a purge removes its links and deb-systemd-helper's
# record, and the settings.
#   unit_state_test.sh BUILD_DIR BOOT_CACHE_DIR
# The package goes into a copy of the systemd boot's Debian root (tests/boot/systemd_root.sh
# builds it in BOOT_CACHE_DIR, or reuses it), with dpkg run in a chroot.
set -euo pipefail
build=$(realpath "${1:?usage: unit_state_test.sh BUILD_DIR BOOT_CACHE_DIR}")
cache=$(realpath -m "${2:?usage: unit_state_test.sh BUILD_DIR BOOT_CACHE_DIR}")
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: dpkg in a chroot needs root"
  exit 77
fi
for tool in cpack dpkg-deb dpkg-shlibdeps file chroot; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing (Debian packages dpkg-dev, file, coreutils; run bash tools/deps.sh system)"
    exit 77
  fi
done
bash "$here/../boot/systemd_root.sh" "$cache" || exit $?

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# As install.debian_package packs it.
(cd "$build" && cpack -G DEB -B "$out/deb" -D CPACK_CMAKE_GENERATOR=Ninja >"$out/cpack.log" 2>&1) ||
  fail "cpack failed: $(cat "$out/cpack.log")"
debs=("$out/deb"/*.deb)
{ [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ]; } || fail "expected one .deb: ${debs[*]}"

root=$out/root
mkdir -p "$root"
tar --numeric-owner -xpf "$cache/systemd-root.tar" -C "$root"
cp "${debs[0]}" "$root/tmp/dialward.deb"

in_root() { chroot "$root" "$@" >>"$out/dpkg.log" 2>&1 || fail "$* failed: $(tail -n 20 "$out/dpkg.log")"; }
link=$root/etc/systemd/system/multi-user.target.wants/dialward-init.service
state=$root/var/lib/systemd/deb-systemd-helper-enabled
enabled() { [ -L "$link" ]; }
expect() {
  local want=$1 when=$2
  if [ "$want" = enabled ]; then
    enabled || fail "the unit is not enabled $when"
  else
    ! enabled || fail "the unit is enabled $when"
  fi
  echo "$want $when"
}

in_root dpkg -i /tmp/dialward.deb
expect disabled "after the first install"
in_root systemctl enable dialward-init.service
expect enabled "after systemctl enable"
in_root dpkg -i /tmp/dialward.deb
expect enabled "after an upgrade"
in_root dpkg -r dialward
in_root dpkg -i /tmp/dialward.deb
expect enabled "after dpkg -r and a reinstall"

in_root systemctl disable dialward-init.service
in_root dpkg -i /tmp/dialward.deb
expect disabled "after systemctl disable and an upgrade"
in_root dpkg -r dialward
in_root dpkg -i /tmp/dialward.deb
expect disabled "after dpkg -r and a reinstall of a disabled unit"

in_root systemctl enable dialward-init.service
printf 'ATZ\n' >"$root/etc/dialward/dialward.dat"
in_root dpkg -P dialward
{ [ ! -e "$link" ] && [ ! -L "$link" ]; } || fail "a purge left $link"
leftover=$(find "$state" -name '*dialward*' 2>/dev/null)
[ -z "$leftover" ] || fail "a purge left deb-systemd-helper's record: $leftover"
[ ! -e "$root/etc/dialward" ] || fail "a purge left /etc/dialward: $(ls -A "$root/etc/dialward")"
echo "purged: no link, no record, no /etc/dialward"
in_root dpkg -i /tmp/dialward.deb
expect disabled "after a purge and a new install"
