#!/usr/bin/env bash
# Sourced by the boot prepares: fetches Debian packages with apt-get download, never
# installing them. The caller defines say().
#   download DEBS_DIR NAME
# Leaves NAME's .deb in DEBS_DIR, with a fresh package list if the first try fails (an old
# list names versions the archive no longer has); exits 1 when it cannot.
download() {
  local debs=$1 name=$2 try
  for try in first again; do
    if [ "$try" = again ] && [ "$(id -u)" -eq 0 ]; then apt-get update -qq; fi
    (cd "$debs" && apt-get download -q "$name" 2>&1 | grep -v '^W: .* unsandboxed') || true
    if ls "$debs/${name}"_*.deb >/dev/null 2>&1; then return; fi
  done
  say "could not download $name with apt-get"
  exit 1
}
