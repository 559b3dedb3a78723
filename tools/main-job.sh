#!/usr/bin/env bash
# Builds the helper and captures a real clipboard end to end: the current
# display's CLIPBOARD when there is one, otherwise a private Xvfb holding sample
# content put there with xclip. Shows where the snapshot went, the exit status,
# and what the snapshot holds.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-dependencies.sh
cmake --preset default >/dev/null
cmake --build --preset default --target VeskClipboardSnapshotHelper clipboard-snapshot-dump >/dev/null

helper=build/default/app/Helpers/ClipboardSnapshotHelper/VeskClipboardSnapshotHelper
dump=build/default/tools/clipboard-snapshot-dump

cleanup() { [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [[ -n "${DISPLAY:-}" ]] && xclip -selection clipboard -o -t TARGETS >/dev/null 2>&1; then
  echo "capturing CLIPBOARD of display $DISPLAY"
else
  # A private X server on a display number nobody uses, with sample content.
  for n in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -nolisten tcp -screen 0 640x480x24 >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
    break
  done
  printf 'Hello from a private Xvfb: snapshot → ✓\n' | xclip -selection clipboard -i -quiet &
  for _ in $(seq 50); do xclip -selection clipboard -o >/dev/null 2>&1 && break; sleep 0.1; done
  echo "no reachable display: capturing CLIPBOARD of a private Xvfb on $DISPLAY (sample text put there by xclip)"
fi

directory=$(mktemp -d)  # mode 0700, owned by us: the only place the helper writes to
status=0
TMPDIR="$directory" "$helper" --pasteboard-name CLIPBOARD --maximum-items 16 --maximum-types 256 \
  --maximum-bytes 67108864 --output "$directory/snapshot.plist" || status=$?
echo "snapshot: $directory/snapshot.plist"
echo "exit status: $status"
if [[ -f "$directory/snapshot.plist" ]]; then
  "$dump" "$directory/snapshot.plist"
fi
