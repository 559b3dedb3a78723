#!/usr/bin/env bash
# Large-transfer speed of the snapshot helper against `wl-paste`, both reading
# the same CLIPBOARD (served by `wl-copy`) of a private headless sway; the
# helper writes its snapshot file, wl-paste writes to /dev/null. For context,
# wl-paste writing to a file beside the helper's is timed too.
#
#   bench/wayland-vs-wl-paste.sh [HELPER] [MEBIBYTES] [RUNS]
#
# HELPER defaults to the release build's executable, MEBIBYTES to 64, RUNS to
# 7. Prints the median wall time of each and the ratio helper / wl-paste
# (at most 1 means the helper is as fast or faster).
set -euo pipefail
cd "$(dirname "$0")/.."

helper=${1:-build/default/libexec/vesk-clipboard-snapshot/VeskClipboardSnapshotHelper}
mebibytes=${2:-64}
runs=${3:-7}
type=application/octet-stream
[[ -x $helper ]] || { echo "no helper at $helper (build the default preset first)" >&2; exit 1; }

work=$(mktemp -d)
sway_pid="" copy_pid=""
cleanup() {
  [[ -n $copy_pid ]] && kill "$copy_pid" 2>/dev/null
  [[ -n $sway_pid ]] && kill "$sway_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

exec {sway_output}< <(exec tests/support/headless-sway.sh)
sway_pid=$!
read -r -t 40 -u "$sway_output" line || { echo "headless sway did not start" >&2; exit 1; }
export WAYLAND_DISPLAY=${line#WAYLAND_DISPLAY=}

payload="$work/payload"
head -c "$((mebibytes << 20))" /dev/urandom >"$payload"
wl-copy --foreground --type "$type" <"$payload" 2>/dev/null &
copy_pid=$!
# wl-copy says nothing once it serves the selection; wait until it does.
for ((try = 0; try < 300; try++)); do
  wl-paste --list-types 2>/dev/null | grep -qx "$type" && break
  sleep 0.1
done

now() { date +%s%N; }

helper_once() {
  local dir="$work/helper"
  rm -rf "$dir" && mkdir -m 700 "$dir"
  local start end
  start=$(now)
  env -i WAYLAND_DISPLAY="$WAYLAND_DISPLAY" TMPDIR="$dir" "$helper" --pasteboard-name CLIPBOARD \
    --maximum-items 1 --maximum-types 4 --maximum-bytes "$((mebibytes << 21))" --output "$dir/snapshot.plist"
  end=$(now)
  echo $((end - start))
}

wl_paste_once() {
  local start end
  start=$(now)
  wl-paste --type "$type" >"$1"
  end=$(now)
  echo $((end - start))
}

# One untimed run each, and a check that both read the payload whole.
helper_once >/dev/null
wl-paste --type "$type" >"$work/wl-paste.out"
cmp -s "$payload" "$work/wl-paste.out" || { echo "wl-paste did not read the payload" >&2; exit 1; }
python3 - "$work/helper/snapshot.plist" "$payload" <<'PYTHON' || { echo "the helper did not capture the payload" >&2; exit 1; }
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    snapshot = plistlib.load(f)["snapshot"]
with open(sys.argv[2], "rb") as f:
    payload = f.read()
sys.exit(0 if snapshot["items"][0]["representations"][0]["data"] == payload else 1)
PYTHON

helper_times=()
wl_paste_times=()
to_file_times=()
for ((i = 0; i < runs; i++)); do
  # Alternate the order so that neither always runs on a warmer machine.
  if ((i % 2 == 0)); then
    helper_times+=("$(helper_once)")
    wl_paste_times+=("$(wl_paste_once /dev/null)")
  else
    wl_paste_times+=("$(wl_paste_once /dev/null)")
    helper_times+=("$(helper_once)")
  fi
  rm -f "$work/wl-paste.out"
  to_file_times+=("$(wl_paste_once "$work/wl-paste.out")")
done

median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
helper_median=$(median "${helper_times[@]}")
wl_paste_median=$(median "${wl_paste_times[@]}")
to_file_median=$(median "${to_file_times[@]}")
awk -v h="$helper_median" -v w="$wl_paste_median" -v f="$to_file_median" -v m="$mebibytes" -v r="$runs" 'BEGIN {
  printf "payload %d MiB from wl-copy on a headless sway, median of %d runs\n", m, r
  printf "helper                 %8.1f ms  (%.0f MiB/s)\n", h / 1e6, m / (h / 1e9)
  printf "wl-paste > /dev/null   %8.1f ms  (%.0f MiB/s)\n", w / 1e6, m / (w / 1e9)
  printf "wl-paste > file        %8.1f ms  (%.0f MiB/s)\n", f / 1e6, m / (f / 1e9)
  printf "ratio helper/wl-paste %.2f (to a file: %.2f)\n", h / w, h / f
}'
