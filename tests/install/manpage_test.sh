#!/usr/bin/env bash
# The manual page renders without a single warning, wide and narrow, in UTF-8 and ASCII; its
# source lines fit in 80 columns, and mandoc's lint, where mandoc is installed, finds nothing.
set -euo pipefail
page=${1:?usage: manpage_test.sh PAGE}
for tool in man groff; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing (Debian packages man-db, groff-base; run bash tools/deps.sh)"
    exit 77
  fi
done

failed=0
check() {
  local what=$1
  shift
  local warnings
  warnings=$("$@" 2>&1 >/dev/null) || warnings+=" (status $?)"
  if [ -n "$warnings" ]; then
    echo "FAIL: $what: $warnings" >&2
    failed=1
  fi
}
check "groff -man -ww -z" groff -man -ww -z "$page"
long=$(awk 'length > 80 {print FNR": "$0}' "$page")
if [ -n "$long" ]; then
  echo "FAIL: source lines over 80 columns:" >&2
  echo "$long" >&2
  failed=1
fi
if command -v mandoc >/dev/null; then
  lint=$(mandoc -T lint -W style "$page" 2>&1) || true
  if [ -n "$lint" ]; then
    echo "FAIL: mandoc -T lint: $lint" >&2
    failed=1
  fi
else
  echo "mandoc is missing (Debian package mandoc): its lint is left out"
fi
for width in 80 60; do
  check "man, UTF-8, width $width" env MANWIDTH=$width man --warnings -E UTF-8 -l "$page"
  check "man, ASCII, width $width" env MANWIDTH=$width LC_ALL=C man --warnings -E ascii -l "$page"
done

text=$(MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION COMMANDS "CONFIGURATION FILE" PORTS \
  "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
  grep -q "^$section\$" <<<"$text" || {
    echo "FAIL: no $section section" >&2
    failed=1
  }
done
exit $failed
