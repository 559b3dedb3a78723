#!/usr/bin/env bash
# Large-transfer speed of the snapshot helper against `xclip -o`, both reading
# the same CLIPBOARD (served by `xclip -i` through INCR) on a private Xvfb and
# both writing what they read to a file in the same directory.
#
#   bench/x11-vs-xclip.sh [HELPER] [MEBIBYTES] [RUNS]
#
# HELPER defaults to the release build's executable, MEBIBYTES to 64, RUNS to
# 7. Prints the median wall time of each and the ratio xclip / helper (above
# 1 means the helper is faster).
set -euo pipefail
cd "$(dirname "$0")/.."

helper=${1:-build/default/libexec/vesk-clipboard-snapshot/VeskClipboardSnapshotHelper}
mebibytes=${2:-64}
runs=${3:-7}
[[ -x $helper ]] || { echo "no helper at $helper (build the default preset first)" >&2; exit 1; }

source tests/support/private-x-display.sh
work=$(mktemp -d)
trap 'stop_private_display; rm -rf "$work"' EXIT

start_private_display
export DISPLAY=$private_display
payload="$work/payload"
head -c "$((mebibytes << 20))" /dev/urandom >"$payload"
serve_clipboard "$payload"

now() { date +%s%N; }

helper_once() {
  local dir="$work/helper"
  rm -rf "$dir" && mkdir -m 700 "$dir"
  local start end
  start=$(now)
  env -i DISPLAY="$DISPLAY" TMPDIR="$dir" "$helper" --pasteboard-name CLIPBOARD --maximum-items 1 \
    --maximum-types 4 --maximum-bytes "$((mebibytes << 21))" --output "$dir/snapshot.plist"
  end=$(now)
  echo $((end - start))
}

xclip_once() {
  local start end
  start=$(now)
  xclip -o -selection clipboard >"$work/xclip.out"
  end=$(now)
  echo $((end - start))
}

# One untimed run each, and a check that both read the payload whole.
helper_once >/dev/null
xclip_once >/dev/null
cmp -s "$payload" "$work/xclip.out" || { echo "xclip -o did not read the payload" >&2; exit 1; }
python3 - "$work/helper/snapshot.plist" "$payload" <<'EOF' || { echo "the helper did not capture the payload" >&2; exit 1; }
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    snapshot = plistlib.load(f)["snapshot"]
with open(sys.argv[2], "rb") as f:
    payload = f.read()
sys.exit(0 if snapshot["items"][0]["representations"][0]["data"] == payload else 1)
EOF

helper_times=()
xclip_times=()
for ((i = 0; i < runs; i++)); do
  # Alternate the order so that neither always runs on a warmer machine.
  if ((i % 2 == 0)); then
    helper_times+=("$(helper_once)")
    xclip_times+=("$(xclip_once)")
  else
    xclip_times+=("$(xclip_once)")
    helper_times+=("$(helper_once)")
  fi
done

median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
helper_median=$(median "${helper_times[@]}")
xclip_median=$(median "${xclip_times[@]}")
awk -v h="$helper_median" -v x="$xclip_median" -v m="$mebibytes" -v r="$runs" 'BEGIN {
  printf "payload %d MiB through INCR, median of %d runs\n", m, r
  printf "helper   %8.1f ms  (%.0f MiB/s)\n", h / 1e6, m / (h / 1e9)
  printf "xclip -o %8.1f ms  (%.0f MiB/s)\n", x / 1e6, m / (x / 1e9)
  printf "ratio xclip/helper %.2f\n", x / h
}'
