#!/usr/bin/env bash
# The main job's capture script in a Wayland session: a headless sway whose
# clipboard wl-copy holds, and no X display. Prints the script's output.
#
#   capture-script-test.sh CAPTURE-SCRIPT HEADLESS-SWAY-SCRIPT HELPER DUMP
set -euo pipefail
capture=$1 sway_script=$2 helper=$3 dump=$4

work=$(mktemp -d)
sway_pid="" copy_pid=""
cleanup() {
  [[ -n $copy_pid ]] && kill "$copy_pid" 2>/dev/null
  [[ -n $sway_pid ]] && kill "$sway_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

exec {sway_output}< <(exec "$sway_script")
sway_pid=$!
read -r -t 40 -u "$sway_output" line || { echo "headless sway did not start" >&2; exit 1; }
export WAYLAND_DISPLAY=${line#WAYLAND_DISPLAY=}
unset DISPLAY WAYLAND_SOCKET

printf 'Hello from Wayland: h\xc3\xa9llo' | wl-copy --type text/plain 2>/dev/null
# wl-copy serves the selection from a child of its own; wait until it does.
for ((try = 0; try < 300; try++)); do
  wl-paste --type text/plain >/dev/null 2>&1 && break
  sleep 0.1
done

mkdir -m 700 "$work/out"
"$capture" "$helper" "$dump" "$work/out"
