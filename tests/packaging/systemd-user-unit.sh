#!/usr/bin/env bash
# The keeper's systemd user unit as built: it runs the installed keeper in the
# foreground (the service manager watches the keeper itself, not a parent that
# exits) with the graphical session; it starts the keeper again after a lost
# connection (74) or no display yet (75), a limited number of times, but not
# after another keeper (69) or a usage error (64); and systemd's own checker
# finds nothing wrong with it once its ExecStart and Documentation point at
# this build (the command exists, the man page is found).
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

# The one value of KEY in the unit, in REPLY.
value() {
  REPLY=$(sed -n "s/^$1=//p" "$unit")
  [[ -n $REPLY ]] || fail "$1 is not set"
  [[ $REPLY != *$'\n'* ]] || fail "$1 is set more than once"
}
value Restart
[[ $REPLY == on-failure ]] || fail "Restart is '$REPLY', not on-failure"
value RestartPreventExitStatus
read -ra prevented <<<"$REPLY"
# Exactly these: a lost connection (74) and no display yet (75) are started
# again, within limits.
[[ ${prevented[*]} == "64 69" ]] || fail "RestartPreventExitStatus is '${prevented[*]}', not '64 69'"
value StartLimitBurst
burst=$REPLY
[[ $burst =~ ^[0-9]+$ && $burst -gt 1 && $burst -le 20 ]] || fail "StartLimitBurst is '$burst'"
value StartLimitIntervalSec
interval=$REPLY
[[ $interval =~ ^[0-9]+s$ && ${interval%s} -ge 10 ]] || fail "StartLimitIntervalSec is '$interval'"
# Both belong to [Unit] (since systemd 230).
unit_section=$(sed -n '/^\[Unit\]/,/^\[/p' "$unit")
grep -qx "StartLimitBurst=$burst" <<<"$unit_section" || fail "StartLimitBurst is not in [Unit]"
grep -qx "StartLimitIntervalSec=$interval" <<<"$unit_section" || fail "StartLimitIntervalSec is not in [Unit]"

# The same unit, run from this build.
mkdir -m 700 "$work/runtime" "$work/units" "$work/man"
ln -s "$mandir" "$work/man/man1"
sed "s|^ExecStart=[^ ]*|ExecStart=$keep|" "$unit" >"$work/units/clipboard-snapshot-keep.service"
output=$(XDG_RUNTIME_DIR=$work/runtime MANPATH=$work/man systemd-analyze --user verify \
  "$work/units/clipboard-snapshot-keep.service" 2>&1) || fail "systemd-analyze verify failed: $output"
[[ -z $output ]] || fail "systemd-analyze verify: $output"
