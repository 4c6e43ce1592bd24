#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs shellcheck on every shell script of the tree: the *.sh files, the bash completion and
# every other file whose first line starts a shell (the CI script, the maintainer scripts, the
# guests' programs).
# An exception is a "# shellcheck disable=" directive in the script, with its reason above it.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v shellcheck >/dev/null; then
  echo "shellcheck.sh: shellcheck is missing (Debian package shellcheck; run bash tools/deps.sh system)" >&2
  exit 77
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t candidates < <(git ls-files --cached --others --exclude-standard)
else
  mapfile -t candidates < <(find . -path './build*' -prune -o -path ./.git -prune -o -type f -print |
    sed 's|^\./||')
fi
scripts=()
for f in "${candidates[@]}"; do
  [ -f "$f" ] || continue
  case $f in
    *.sh | *.bash-completion) scripts+=("$f") ;;
    *.py | *.cpp | *.h | *.txt | *.md | *.json | *.cmake) ;;
    *) head -n1 "$f" | grep -qE '^#!(.*/|.*env )(ba|da|busybox )?sh( |$)' && scripts+=("$f") ;;
  esac
done
[ ${#scripts[@]} -gt 0 ] || { echo "shellcheck.sh: no shell script found" >&2; exit 1; }
shellcheck "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts clean"
