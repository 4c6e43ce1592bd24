#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing dialward needs, when missing.
#   bash tools/deps.sh             the build, the tests and the benchmarks
#   bash tools/deps.sh clang       also clang for the fuzzers, the sanitizers and the format check
#   bash tools/deps.sh system      also what the boot and install tests and CI run (QEMU, dpkg-dev,
#                                  lintian, shellcheck, ...)
set -euo pipefail

need=()
want_command() { command -v "$1" >/dev/null || need+=("$2"); }
want_file() { [ -e "$1" ] || need+=("$2"); }

want_command cmake cmake
want_command g++ g++
want_command make make
want_command pkg-config pkg-config
want_command python3 python3
pkg-config --exists tinfo 2>/dev/null || need+=(libncurses-dev)
# The linker that lays out the start-up code together in the shared build (CMakeLists.txt).
want_command ld.lld lld
# The benchmarks' peer for frame sizes draws the same screens with ncurses (wide characters).
pkg-config --exists ncursesw 2>/dev/null || need+=(libncurses-dev)
pkg-config --exists vterm 2>/dev/null || need+=(libvterm-dev)
want_file /usr/include/gtest/gtest.h libgtest-dev
want_file /usr/include/benchmark/benchmark.h libbenchmark-dev
# Debian's whole set of terminal descriptions, which the capabilities' tests compare with the
# terminfo library's own expansion (ncurses-base alone has some 40).
want_file /usr/share/terminfo/v/vt100-s ncurses-term
# Fault injection in the end-to-end tests (failed opens and flushes).
want_command strace strace
# The ACL and the extended attributes a save keeps, laid and read by the end-to-end tests.
want_command setfacl acl
want_command setfattr attr
# The locale sources the case-folding tests compile a Turkish locale from (localedef).
want_file /usr/share/i18n/locales/tr_TR locales

for group in "$@"; do
  case "$group" in
    clang)
      want_command clang++ clang
      want_command clang-format clang-format
      [ -n "$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null)" ] ||
        need+=(libclang-rt-dev)
      ;;
    system)
      # The boot tests boot a kernel under QEMU, and a Debian root with systemd built with
      # mmdebstrap from the machine's own apt sources.
      want_command qemu-system-x86_64 qemu-system-x86
      want_command mmdebstrap mmdebstrap
      want_file /usr/share/keyrings/debian-archive-keyring.gpg debian-archive-keyring
      # The power-loss boots read the ext4 and vfat disks their guests leave without mounting.
      want_command e2fsck e2fsprogs
      want_command fsck.fat dosfstools
      want_command mtype mtools
      # The install tests: the Debian package (cpack needs file and dpkg-shlibdeps) and the
      # manual page.
      want_command file file
      want_command dpkg-shlibdeps dpkg-dev
      want_command man man-db
      want_command groff groff-base
      want_command mandoc mandoc
      # Debian's policy checks on the package, and the shell scripts' checks.
      want_command lintian lintian
      want_command shellcheck shellcheck
      ;;
    *)
      echo "deps.sh: unknown group $group (clang, system)" >&2
      exit 2
      ;;
  esac
done

if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "dialward needs these Debian packages: ${need[*]}" >&2
    echo "install them with: sudo apt-get install ${need[*]}" >&2
    exit 1
  fi
  echo "installing ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
