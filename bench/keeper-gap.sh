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
# Then on real compositors nested in a private Xvfb
# (tests/support/nested-compositor.sh): mutter 43, whose own keeper offers one
# type again at once, which the keeper (on its Xwayland) replaces with the
# full content, and KWin 5.27 (the keeper on its data-control). There a Qt
# Wayland application copies text, HTML and a binary type on a real ctrl+c
# and is killed, and a focused Qt Wayland reader
# (tests/support/wayland_qt_clipboard.py) has every type back, read through
# the compositor. weston 10 is left out: its Xwayland bridge does not show a
# keeper there a Wayland copy until other X11 traffic wakes it.
#
#   bench/keeper-gap.sh [KEEP] [RUNS]
#
# KEEP defaults to the release build's executable, RUNS to 15 (on the real
# compositors, where each run starts two Qt programs, at most 10). Prints min
# and median per backend.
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
kill "$watch_pid"; wait "$watch_pid" 2>/dev/null || true; watch_pid=""
keeper_stop

# --- Real compositors --------------------------------------------------------
qt=tests/support/wayland_qt_clipboard.py
# RUNS times: the application copies on ctrl+c, the keeper captures it, a
# reader takes the keyboard and sees it, the application is killed, and the
# time until the reader has read every type the application offered.
measure_compositor() {
  local title=$1 gaps=() i line stamp copier reader copied start
  local qt_environment=(env -u DISPLAY WAYLAND_DISPLAY="$compositor_wayland" XDG_RUNTIME_DIR="$keeper_work/runtime"
    QT_QPA_PLATFORM=wayland)
  for ((i = 0; i < (runs < 10 ? runs : 10); i++)); do
    exec {copier}< <(exec "${qt_environment[@]}" /usr/bin/python3 "$qt" copy 2>/dev/null)
    owner_pid=$!
    read -r -t 30 -u "$copier" line && [[ $line == focused ]] || { echo "$title: the application got no keyboard" >&2; exit 1; }
    DISPLAY=$compositor_outer xdotool key ctrl+c
    read -r -t 30 -u "$copier" copied && [[ $copied == "copied "* ]] || { echo "$title: no copy on ctrl+c" >&2; exit 1; }
    keeper_wait_capture
    exec {reader}< <(exec "${qt_environment[@]}" /usr/bin/python3 "$qt" read 2>/dev/null)
    watch_pid=$!
    read -r -t 30 -u "$reader" line || { echo "$title: the reader was told of nothing" >&2; exit 1; }
    start=$(now)
    kill -KILL "$owner_pid"
    wait "$owner_pid" 2>/dev/null || true
    owner_pid=""
    while true; do
      read -r -t 10 -u "$reader" line || { echo "$title: the content did not come back (run $i)" >&2; exit 1; }
      stamp=$(/usr/bin/python3 -c '
import json, sys
offered = json.loads(sys.argv[1][len("copied "):])["data"]
got = json.loads(sys.argv[2])
x11 = {"UTF8_STRING", "STRING", "TEXT", "TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"}
print(got["wall_ns"] if {t: v for t, v in got["data"].items() if t not in x11} == offered else "")' "$copied" "$line")
      [[ -n $stamp ]] && break
    done
    gaps+=($((stamp - start)))
    kill "$watch_pid" 2>/dev/null
    wait "$watch_pid" 2>/dev/null || true
    watch_pid=""
  done
  awk -v t="$title" -v r="${#gaps[@]}" -v m="$(minimum "${gaps[@]}")" -v d="$(median "${gaps[@]}")" 'BEGIN {
    printf "%s: %d runs, application killed -> reader has every type: min %.2f ms, median %.2f ms\n", t, r, m / 1e6, d / 1e6
  }'
}

keeper_start_compositor mutter
measure_compositor "mutter 43 (keeper on its Xwayland, beating mutter's one-type offer), read by a Qt Wayland reader"
keeper_stop
keeper_start_compositor kwin
measure_compositor "KWin 5.27 (keeper on its data-control), read by a Qt Wayland reader"
