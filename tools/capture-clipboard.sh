#!/usr/bin/env bash
# Captures a real clipboard end to end with the snapshot helper: the current
# display's CLIPBOARD when there is one, otherwise a private Xvfb holding
# sample content put there with xclip. Shows where the snapshot went, the
# helper's exit status, and what the snapshot holds.
#
#   tools/capture-clipboard.sh [HELPER [DUMP [OUTPUT-DIRECTORY]]]
#
# HELPER and DUMP (clipboard-snapshot-dump) default to the release build's
# executables. OUTPUT-DIRECTORY must be
# an empty directory of mode 0700 that belongs to you; by default a new one
# is made and kept, so that the snapshot can be looked at afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

helper=${1:-build/default/app/Helpers/ClipboardSnapshotHelper/VeskClipboardSnapshotHelper}
dump=${2:-build/default/tools/clipboard-snapshot-dump}
output=${3:-$(mktemp -d)}
for program in "$helper" "$dump"; do
  [[ -x $program ]] || {
    echo "no $program: run 'cmake --preset default && cmake --build --preset default' first" >&2
    exit 1
  }
done

source tools/private-x-display.sh
trap stop_private_display EXIT

snapshot="$output/snapshot.plist"
status=0
capture() {
  rm -f "$snapshot"
  status=0
  env -i DISPLAY="$1" TMPDIR="$output" "$helper" --pasteboard-name CLIPBOARD --maximum-items 16 \
    --maximum-types 64 --maximum-bytes $((64 << 20)) --output "$snapshot" || status=$?
}

unavailable() {
  "$dump" --json "$snapshot" | grep -q '^{"failure":"unavailable"}$'
}

source="the current display ${DISPLAY:-}"
if [[ -n ${DISPLAY:-} ]]; then
  capture "$DISPLAY"
fi
if [[ -z ${DISPLAY:-} ]] || { [[ $status -eq 0 ]] && unavailable; }; then
  # No display to read: a private one, with sample content in its CLIPBOARD.
  start_private_display
  serve_clipboard < <(printf 'Hello from a private X display: h\xc3\xa9llo, w\xc3\xb6rld\n')
  source="a private Xvfb ($private_display) holding sample content from xclip"
  capture "$private_display"
fi

echo "captured:    CLIPBOARD of $source"
echo "snapshot:    $snapshot"
echo "exit status: $status"
[[ -f $snapshot ]] || exit "$status"
"$dump" "$snapshot"
