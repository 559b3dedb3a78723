#!/usr/bin/env bash
# What an idle clipboard-snapshot-keep costs: its CPU time (utime + stime of
# /proc/PID/stat, all threads) and voluntary context switches (all threads'
# /proc/PID/task/*/status) over SECONDS in which nothing happens, on a
# private Xvfb and on a private headless sway, in two states each: watching
# (an owner holds the clipboard, the keeper holds its content) and serving
# (the owner was killed; the keeper owns the clipboard and offers the kept
# content). The keeper is meant to block without a timeout, so both should
# stay at 0 ticks and no switches, however long the interval.
#
#   bench/keeper-idle.sh [KEEP] [SECONDS]
#
# KEEP defaults to the release build's executable, SECONDS to 10.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/keeper/keeper-session.sh
seconds=${2:-10}
trap keeper_session_end EXIT
keeper_session_begin "${1:-build/default/bin/clipboard-snapshot-keep}"
ticks_per_second=$(getconf CLK_TCK)

# "TICKS SWITCHES" of the keeper now.
sample() {
  local ticks switches=0 file count
  # Fields 14 and 15 (utime, stime) counted after the command name's ')'.
  ticks=$(sed 's/.*) //' "/proc/$keeper_pid/stat" | awk '{ print $12 + $13 }')
  for file in /proc/"$keeper_pid"/task/*/status; do
    count=$(awk '/^voluntary_ctxt_switches:/ { print $2 }' "$file" 2>/dev/null || echo 0)
    switches=$((switches + ${count:-0}))
  done
  echo "$ticks $switches"
}

measure() {
  local title=$1 before after
  before=$(sample)
  sleep "$seconds"
  after=$(sample)
  kill -0 "$keeper_pid" 2>/dev/null || { echo "$title: the keeper ended" >&2; exit 1; }
  awk -v t="$title" -v s="$seconds" -v b="$before" -v a="$after" -v hz="$ticks_per_second" 'BEGIN {
    split(b, x, " "); split(a, y, " ")
    printf "%-28s over %d s: CPU %d ms (at start %d ms), voluntary context switches %d (at start %d)\n",
      t, s, (y[1] - x[1]) * 1000 / hz, x[1] * 1000 / hz, y[2] - x[2], x[2]
  }'
}

# Kills the owner and waits until READER gives TEXT again, from the keeper.
owner_exits() {
  local text=$1 try
  shift
  kill -KILL "$owner_pid"
  wait "$owner_pid" 2>/dev/null || true
  owner_pid=""
  for ((try = 0; try < 100; try++)); do
    [[ $("$@" 2>/dev/null) == "$text" ]] && return 0
    sleep 0.1
  done
  echo "the keeper did not bring the content back" >&2
  exit 1
}

keeper_start_x11
keeper_copy "idle on X11"
measure "X11, watching"
owner_exits "idle on X11" xclip -o -selection clipboard
measure "X11, serving"
keeper_stop

keeper_start_wayland
keeper_copy "idle on Wayland"
measure "Wayland, watching"
owner_exits "idle on Wayland" wl-paste --no-newline
measure "Wayland, serving"
