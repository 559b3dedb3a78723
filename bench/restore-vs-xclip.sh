#!/usr/bin/env bash
# Serving a large type: clipboard-snapshot-restore against `xclip -i` on a
# private Xvfb, and against `wl-copy` on a private headless sway. The reader
# is the same for both (`xclip -o`, `wl-paste`), writing to a file; only the
# read is timed, owners are started before it. Runs alternate between the
# two owners. Then the peak resident set of each owner while it serves one
# read (GNU time).
#
#   bench/restore-vs-xclip.sh [RESTORE] [MEBIBYTES] [RUNS]
#
# RESTORE defaults to the release build's executable, MEBIBYTES to 64, RUNS
# to 7. Prints min and median of each and the ratios (above 1 means restore
# is faster), and the peak RSS next to the snapshot file's size.
set -euo pipefail
cd "$(dirname "$0")/.."

restore=${1:-build/default/bin/clipboard-snapshot-restore}
mebibytes=${2:-64}
runs=${3:-7}
type=image/png
[[ -x $restore ]] || { echo "no $restore (build the default preset first)" >&2; exit 1; }

source tests/support/private-x-display.sh
work=$(mktemp -d)
sway_pid="" owner_pid=""
cleanup() {
  [[ -n $owner_pid ]] && kill "$owner_pid" 2>/dev/null
  [[ -n $sway_pid ]] && kill "$sway_pid" 2>/dev/null
  stop_private_display
  rm -rf "$work"
}
trap cleanup EXIT

payload="$work/payload"
snapshot="$work/snapshot.plist"
head -c "$((mebibytes << 20))" /dev/urandom >"$payload"
# The snapshot file, written by an independent writer.
python3 - "$payload" "$snapshot" "$type" <<'PYTHON'
import plistlib, sys
data = open(sys.argv[1], "rb").read()
# A second, small type tells restore's offer from the others'.
representations = [{"type": sys.argv[3], "data": data}, {"type": "text/x-vesk-restore", "data": b"restore"}]
snapshot = {"sourceChangeCount": 0, "items": [{"representations": representations}],
            "typeCount": 2, "byteCount": len(data) + 7}
with open(sys.argv[2], "wb") as f:
    plistlib.dump({"snapshot": snapshot}, f, fmt=plistlib.FMT_BINARY)
PYTHON

now() { date +%s%N; }
timed() {  # COMMAND... : prints the wall time of reading into $work/out, in ns
  local start end
  start=$(now)
  "$@" >"$work/out"
  end=$(now)
  cmp -s "$payload" "$work/out" || { echo "$1 did not read the payload whole" >&2; exit 1; }
  echo $((end - start))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
minimum() { printf '%s\n' "$@" | sort -n | head -1; }
report() {  # TITLE RESTORE-TIMES... -- OTHER-NAME OTHER-TIMES...
  local title=$1; shift
  local ours=() theirs=() name
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done
  shift; name=$1; shift; theirs=("$@")
  awk -v t="$title" -v n="$name" -v m="$mebibytes" -v r="$runs" \
      -v om="$(minimum "${ours[@]}")" -v od="$(median "${ours[@]}")" \
      -v tm="$(minimum "${theirs[@]}")" -v td="$(median "${theirs[@]}")" 'BEGIN {
    printf "%s: %d MiB, %d runs each, interleaved\n", t, m, r
    printf "  restore  min %8.1f ms  median %8.1f ms\n", om / 1e6, od / 1e6
    printf "  %-8s min %8.1f ms  median %8.1f ms\n", n, tm / 1e6, td / 1e6
    printf "  ratio %s/restore: min %.2f  median %.2f\n", n, tm / om, td / od
  }'
}
file_kib=$(( $(stat -c %s "$snapshot") / 1024 ))

# --- X11 -------------------------------------------------------------------
start_private_display
export DISPLAY=$private_display
x_read() { xclip -o -selection clipboard -t "$type"; }
x_targets() { xclip -o -selection clipboard -t TARGETS 2>/dev/null || true; }
# xclip owns the clipboard once the targets list ours and not restore's marker.
xclip_owns() { local t; t=$(x_targets); grep -qx "$type" <<<"$t" && ! grep -qx text/x-vesk-restore <<<"$t"; }
restore_owns() { x_targets | grep -qx text/x-vesk-restore; }
serve_with_xclip() {
  xclip -i -quiet -selection clipboard -t "$type" "$payload" >/dev/null 2>&1 &
  owner_pid=$!
  until xclip_owns; do sleep 0.05; done
}
# Detached, it returns once it owns the clipboard.
serve_with_restore() { "$restore" "$snapshot"; }

ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then
    serve_with_restore; ours+=("$(timed x_read)")
    serve_with_xclip; theirs+=("$(timed x_read)"); kill "$owner_pid"; wait "$owner_pid" 2>/dev/null || true
  else
    serve_with_xclip; theirs+=("$(timed x_read)"); kill "$owner_pid"; wait "$owner_pid" 2>/dev/null || true
    serve_with_restore; ours+=("$(timed x_read)")
  fi
done
owner_pid=""
report "X11, read by xclip -o" "${ours[@]}" -- "xclip -i" "${theirs[@]}"

# Peak RSS of each owner over one read: taking the clipboard ends both.
peak() {  # READY COMMAND... : runs COMMAND as owner until READY, reads once, prints KiB
  local ready=$1; shift
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1 &
  local pid=$!
  until "$ready"; do sleep 0.05; done
  x_read >/dev/null
  printf x | xclip -i -selection clipboard -loops 1 >/dev/null 2>&1 &
  wait "$pid" || true
  cat "$work/rss"
}
printf x | xclip -i -selection clipboard >/dev/null 2>&1 &  # someone else's, so both start from a change
sleep 0.2
echo "  peak RSS while serving: restore $(peak restore_owns "$restore" --foreground "$snapshot") KiB," \
  "xclip -i $(peak xclip_owns xclip -i -quiet -selection clipboard -t "$type" "$payload") KiB," \
  "snapshot file $file_kib KiB"

# --- Wayland ---------------------------------------------------------------
exec {sway_output}< <(exec tests/support/headless-sway.sh)
sway_pid=$!
read -r -t 40 -u "$sway_output" line || { echo "headless sway did not start" >&2; exit 1; }
export WAYLAND_DISPLAY=${line#WAYLAND_DISPLAY=}
unset DISPLAY
w_read() { wl-paste --no-newline --type "$type"; }
wl_copy_owns() { local t; t=$(wl-paste --list-types 2>/dev/null || true); grep -qx "$type" <<<"$t" && ! grep -qx text/x-vesk-restore <<<"$t"; }
serve_with_wl_copy() {
  wl-copy --foreground --type "$type" <"$payload" 2>/dev/null &
  owner_pid=$!
  until wl_copy_owns; do sleep 0.05; done
}
ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then
    serve_with_restore; ours+=("$(timed w_read)")
    serve_with_wl_copy; theirs+=("$(timed w_read)"); kill "$owner_pid"; wait "$owner_pid" 2>/dev/null || true
  else
    serve_with_wl_copy; theirs+=("$(timed w_read)"); kill "$owner_pid"; wait "$owner_pid" 2>/dev/null || true
    serve_with_restore; ours+=("$(timed w_read)")
  fi
done
owner_pid=""
report "Wayland, read by wl-paste" "${ours[@]}" -- "wl-copy" "${theirs[@]}"
