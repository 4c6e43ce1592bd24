#!/usr/bin/env bash
# cpack -G DEB builds a package named dialward that holds only the program (a PIE linking the
# shared libc and libtinfo), its compressed manual page, the boot unit, the bash completion,
# /etc/dialward, its documents in /usr/share/doc/dialward (with the example udev rule for a USB
# adapter, which is not a rule in effect) and lintian's overrides; it depends
# on the packages of exactly the shared libraries the program needs, and lintian finds no
# error or warning in it.
set -euo pipefail
build=${1:?usage: package_test.sh BUILD_DIR}
for tool in cpack dpkg-deb dpkg-shlibdeps file gzip lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing (Debian packages dpkg-dev, dpkg, file, lintian; run bash tools/deps.sh system)"
    exit 77
  fi
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Packs the tree as built. With the Makefile generator cpack would first build the "preinstall"
# target, that is everything, under the feet of the tests running alongside; naming a
# generator that has no such step skips it.
(cd "$build" && cpack -G DEB -B "$out" -D CPACK_CMAKE_GENERATOR=Ninja >"$out/cpack.log" 2>&1) ||
  fail "cpack failed: $(cat "$out/cpack.log")"
debs=("$out"/*.deb)
{ [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ]; } || fail "expected one .deb in $out: ${debs[*]}"
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = dialward ] || fail "Package is '$(field Package)'"
version=$(field Version)
[[ "$version" == 3.0-* ]] || fail "Version '$version' is not 3.0 with a Debian revision"
[ "$(field Section)" = comm ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)

# Paths only, directories with a trailing slash, as dpkg-deb -c prints them after "./".
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' | LC_ALL=C sort)
expected=$(printf '%s\n' /etc/ /etc/dialward/ /usr/ /usr/bin/ /usr/bin/dialward \
  /usr/lib/ /usr/lib/systemd/ /usr/lib/systemd/system/ \
  /usr/lib/systemd/system/dialward-init.service /usr/share/ \
  /usr/share/bash-completion/ /usr/share/bash-completion/completions/ \
  /usr/share/bash-completion/completions/dialward \
  /usr/share/doc/ /usr/share/doc/dialward/ /usr/share/doc/dialward/README.Debian \
  /usr/share/doc/dialward/changelog.Debian.gz /usr/share/doc/dialward/copyright \
  /usr/share/doc/dialward/examples/ /usr/share/doc/dialward/examples/99-dialward-modem.rules \
  /usr/share/lintian/ /usr/share/lintian/overrides/ /usr/share/lintian/overrides/dialward \
  /usr/share/man/ /usr/share/man/man1/ /usr/share/man/man1/dialward.1.gz | LC_ALL=C sort)
[ "$contents" = "$expected" ] ||
  fail "package contents differ:$(diff <(echo "$expected") <(echo "$contents"))"

# The settings directory is root's alone to write.
etc_mode=$(dpkg-deb -c "$deb" | awk '$NF == "./etc/dialward/" {print $1, $2}')
[ "$etc_mode" = "drwxr-xr-x root/root" ] || fail "/etc/dialward is '$etc_mode'"

dpkg-deb -x "$deb" "$out/root"
program=$out/root/usr/bin/dialward
# A position-independent executable: ELF type DYN with a program interpreter.
readelf -h "$program" | grep -q 'Type: *DYN' || fail "the program is not a PIE: $(file -b "$program")"
readelf -l "$program" | grep -q 'INTERP' || fail "the program is not dynamically linked"
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "the program needs no shared library: $(file -b "$program")"
for lib in $needed; do
  case $lib in
    libc.so.* | ld-linux*.so.*) pkg=libc6 ;;
    libtinfo.so.*) pkg=libtinfo6 ;;
    *) fail "the program needs an unexpected library: $lib" ;;
  esac
  [[ ",$depends" =~ [,\ ]${pkg}[\ ,\(]|[,\ ]${pkg}$ ]] || fail "Depends lacks $pkg: $depends"
done
# libstdc++ is linked in, so the package must not need it.
[[ "$depends" != *libstdc++* ]] || fail "Depends names libstdc++: $depends"
! readelf -S "$program" | grep -q '\.comment' || fail "the program keeps its .comment section"

doc=$out/root/usr/share/doc/dialward
grep -q '^License: Expat' "$doc/copyright" || fail "the copyright file names no MIT (Expat) licence"
gzip -t "$doc/changelog.Debian.gz" || fail "changelog.Debian.gz is not gzip"
grep -q '^SUBSYSTEM=="tty", .*ENV{SYSTEMD_WANTS}+="dialward-init.service"$' \
  "$doc/examples/99-dialward-modem.rules" || fail "the example udev rule starts no dialward-init"
top=$(gzip -dc "$doc/changelog.Debian.gz" | head -n1)
[[ "$top" == "dialward ($version) "* ]] ||
  fail "the changelog's newest entry is not for $version: $top"
grep -qx 'ExecStart=/usr/bin/dialward init' \
  "$out/root/usr/lib/systemd/system/dialward-init.service" ||
  fail "the unit does not start /usr/bin/dialward"
gzip -t "$out/root/usr/share/man/man1/dialward.1.gz" || fail "the manual page is not gzip"
status=0
(cd "$out" && timeout 20 "$out/root/usr/bin/dialward" Foo </dev/null >/dev/null 2>&1) ||
  status=$?
[ "$status" -eq 0 ] || fail "the packaged dialward Foo ended with status $status"
# Errors and warnings fail; the notes (I:) and the overridden tags (O:, the program's own
# spellings) are shown.
lintian_out=$(lintian -I --show-overrides "$deb" 2>&1 | grep -v 'running with root privileges' || true)
if grep -q '^[EW]: ' <<<"$lintian_out"; then
  fail "lintian: $(grep '^[EW]: ' <<<"$lintian_out")"
fi
echo "Version: $version; Depends: $depends"
echo "lintian, no E: or W:${lintian_out:+
$lintian_out}"
