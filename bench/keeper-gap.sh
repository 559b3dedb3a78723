#!/usr/bin/env bash
# How long the clipboard is empty when the application that copied exits and
# clipboard-snapshot-keep brings the content back: on a private Xvfb and on a
# private headless sway, an owner (xclip -i / wl-copy) copies a short text,
# the keeper captures it (its end seen by the capture watcher, no polling),
# the owner is killed (SIGKILL, so that it asks nothing of anyone), and a
# reader that watches the clipboard's owner reads the text again: on X11 a
# small XFIXES client (bench/keeper/x11-selection-watch.c, built here) that
# converts UTF8_STRING as soon as the owner changes, on Wayland
# `wl-paste --watch`, which starts a shell for each selection (a fork and an
# exec more, about a millisecond). The gap runs from just before the kill to
# the reader having the bytes.
#
#   bench/keeper-gap.sh [KEEP] [RUNS]
#
# KEEP defaults to the release build's executable, RUNS to 15. Prints min and
# median per backend.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/keeper/keeper-session.sh
runs=${2:-15}
watch_pid=""
trap '[[ -z $watch_pid ]] || kill "$watch_pid" 2>/dev/null; keeper_session_end' EXIT
keeper_session_begin "${1:-build/default/bin/clipboard-snapshot-keep}"
cc -O2 -o "$keeper_work/x11-selection-watch" bench/keeper/x11-selection-watch.c -lxcb -lxcb-xfixes

now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
minimum() { printf '%s\n' "$@" | sort -n | head -1; }

# RUNS times: copy, kill the owner, and the time until the watcher (reading
# "NANOSECONDS TEXT" lines from descriptor $watch) has the text again.
measure() {
  local title=$1 gaps=() i text start stamp content
  for ((i = 0; i < runs; i++)); do
    text="kept $i $RANDOM"
    keeper_copy "$text"
    start=$(now)
    kill -KILL "$owner_pid"
    wait "$owner_pid" 2>/dev/null || true
    owner_pid=""
    while true; do
      read -r -t 10 -u "$watch" stamp content || { echo "$title: the content did not come back (run $i)" >&2; exit 1; }
      [[ $content == "$text" && $stamp -ge $start ]] && break
    done
    gaps+=($((stamp - start)))
  done
  awk -v t="$title" -v r="$runs" -v m="$(minimum "${gaps[@]}")" -v d="$(median "${gaps[@]}")" 'BEGIN {
    printf "%s: %d runs, owner killed -> reader has the text: min %.2f ms, median %.2f ms\n", t, r, m / 1e6, d / 1e6
  }'
}

# --- X11 -------------------------------------------------------------------
keeper_start_x11
exec {watch}< <(exec "$keeper_work/x11-selection-watch")
watch_pid=$!
read -r -t 10 -u "$watch" line && [[ $line == ready ]] || { echo "the X11 watcher did not start" >&2; exit 1; }
measure "X11 (Xvfb), read by an XFIXES watcher"
kill "$watch_pid"; wait "$watch_pid" 2>/dev/null || true; watch_pid=""
keeper_stop

# --- Wayland ---------------------------------------------------------------
keeper_start_wayland
# shellcheck disable=SC2016  # the watcher's shell expands these
exec {watch}< <(exec wl-paste --no-newline --watch sh -c 'c=$(cat); printf "%s %s\n" "$(date +%s%N)" "$c"')
watch_pid=$!
measure "Wayland (headless sway), read by wl-paste --watch"
