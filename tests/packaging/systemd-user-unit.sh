#!/usr/bin/env bash
# The keeper's systemd user unit as built: it runs the installed keeper in the
# foreground (the service manager watches the keeper itself, not a parent that
# exits) with the graphical session, and systemd's own checker finds nothing
# wrong with it once its ExecStart and Documentation point at this build (the
# command exists, the man page is found).
#   systemd-user-unit.sh UNIT KEEP MANDIR
set -euo pipefail
unit=$1 keep=$2 mandir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "systemd-user-unit: $*" >&2
  exit 1
}

exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[[ $exec_start == /*/clipboard-snapshot-keep\ --foreground ]] || fail "ExecStart is '$exec_start'"
grep -qx 'WantedBy=graphical-session.target' "$unit" || fail "not wanted by the graphical session"
grep -qx 'PartOf=graphical-session.target' "$unit" || fail "not stopped with the graphical session"

# The same unit, run from this build.
mkdir -m 700 "$work/runtime" "$work/units" "$work/man"
ln -s "$mandir" "$work/man/man1"
sed "s|^ExecStart=[^ ]*|ExecStart=$keep|" "$unit" >"$work/units/clipboard-snapshot-keep.service"
output=$(XDG_RUNTIME_DIR=$work/runtime MANPATH=$work/man systemd-analyze --user verify \
  "$work/units/clipboard-snapshot-keep.service" 2>&1) || fail "systemd-analyze verify failed: $output"
[[ -z $output ]] || fail "systemd-analyze verify: $output"
