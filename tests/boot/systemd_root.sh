#!/usr/bin/env bash
# Builds the systemd boot's Debian root once and caches it:
#   systemd_root.sh CACHE_DIR
# mmdebstrap --variant=minbase with the packages in systemd/packages, from the Debian apt
# sources this machine already has, into CACHE_DIR/systemd-root.tar. The stamp beside it holds
# a hash of this script and the package list: the tarball is reused while both are unchanged.
# Exits 77 (skipped) when mmdebstrap is missing and this user may not install it.
set -euo pipefail

cache=${1:?cache dir}
here=$(cd "$(dirname "$0")" && pwd)
list=$here/systemd/packages
tarball=$cache/systemd-root.tar
stamp=$cache/systemd-root.stamp
say() { echo "systemd root: $*"; }

want=$(cat "$0" "$list" | sha256sum | cut -d' ' -f1)
if [ -f "$tarball" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$want" ]; then
  say "reusing $tarball"
  exit 0
fi
rm -f "$tarball" "$stamp"

if [ "$(id -u)" -ne 0 ]; then
  # Device nodes and file owners in the root need root, and so does the guest's image.
  say "needs root (mmdebstrap --mode=root, dpkg --root)"
  exit 77
fi
if ! command -v mmdebstrap >/dev/null; then
  say "installing mmdebstrap"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null 2>&1 || {
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
  }
fi

# Only Debian's own entries: other sources on the host (vendor repositories) need not be
# reachable from here.
sources=()
for f in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
  [ -s "$f" ] && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || { say "no Debian apt sources on this machine"; exit 1; }
# The host's own.
# shellcheck source=/dev/null
. /etc/os-release
suite=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}

packages=$(grep -v '^#' "$list" | tr -s ' \n' ',' | sed 's/^,//; s/,$//')
mkdir -p "$cache"
started=$(date +%s)
# The archive here may be a snapshot: its Release files must not be checked for age. Documents
# and translations are left out, as the guest is loaded whole into memory. The host's sources
# are removed from the image, which is never updated. The hooks' "$1", the root, is for the
# shell mmdebstrap runs them in.
# shellcheck disable=SC2016
mmdebstrap --variant=minbase --mode=root --format=tar --include="$packages" \
  --aptopt='Acquire::Check-Valid-Until "false"' --aptopt='Acquire::Check-Date "false"' \
  --aptopt='Acquire::Languages "none"' \
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
  --dpkgopt='path-exclude=/usr/share/info/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
  --customize-hook='rm -f "$1"/etc/apt/sources.list "$1"/etc/apt/sources.list.d/*' \
  --customize-hook='rm -rf "$1"/var/lib/apt/lists/* "$1"/var/cache/apt/*' \
  "$suite" "$tarball.new" "${sources[@]}" >"$cache/systemd-root.log" 2>&1 || {
  tail -n 30 "$cache/systemd-root.log"
  say "mmdebstrap failed (log: $cache/systemd-root.log)"
  exit 1
}
mv "$tarball.new" "$tarball"
echo "$want" >"$stamp"
say "built $tarball ($(stat -c %s "$tarball") bytes) in $(($(date +%s) - started)) s"
