#!/usr/bin/env bash
# cmake --install into a temporary prefix puts exactly the program, its manual page, the boot
# unit and the bash completion in place, the installed program runs and the completion offers
# the command words.
set -euo pipefail
build=${1:?usage: install_test.sh BUILD_DIR}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

expected=$(printf '%s\n' bin/dialward lib/systemd/system/dialward-init.service \
  share/bash-completion/completions/dialward share/man/man1/dialward.1)
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected" ] ||
  fail "installed files differ from the expected ones:$(diff <(echo "$expected") <(echo "$installed"))"

[ -x "$prefix/bin/dialward" ] || fail "bin/dialward is not executable"
# A word that is not a command ends at once with status 0, with no terminal needed.
status=0
(cd "$prefix" && timeout 20 "$prefix/bin/dialward" Foo </dev/null >/dev/null 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "dialward Foo ended with status $status"

unit=$prefix/lib/systemd/system/dialward-init.service
grep -qx "ExecStart=$prefix/bin/dialward init" "$unit" ||
  fail "the unit does not start the installed program: $(grep ExecStart "$unit")"
for line in Type=oneshot RemainAfterExit=yes WorkingDirectory=/etc/dialward \
  WantedBy=multi-user.target; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done
if command -v systemd-analyze >/dev/null; then
  # Checks the unit's syntax and that its program exists (ordering needs a running systemd).
  out=$(systemd-analyze verify --man=no "$unit" 2>&1 | grep -i dialward-init || true)
  [ -z "$out" ] || fail "systemd-analyze verify: $out"
fi

# The completion as bash-completion loads it: the command words after "dialward", nothing after
# a command word.
complete_words() {
  bash -c '
    source "$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _dialward
    echo "${COMPREPLY[*]}"' _ "$prefix/share/bash-completion/completions/dialward" "$@"
}
while IFS='|' read -r typed want; do
  read -r -a words <<<"$typed"
  [ "${typed: -1}" != " " ] || words+=("")
  got=$(complete_words "${words[@]}")
  [ "$got" = "$want" ] || fail "completing '$typed' gave '$got', not '$want'"
done <<'EOF'
dialward |init setup info INIT SETUP INFO
dialward i|init info
dialward se|setup
dialward IN|INIT INFO
dialward Init|
dialward init |
EOF

head -c 4 "$prefix/share/man/man1/dialward.1" | grep -q '^\.\\"' ||
  fail "the manual page is not roff source"
echo "installed: ${installed//$'\n'/ }"
