#!/usr/bin/env bash
# Captures a real clipboard end to end with the snapshot helper: the desktop
# session's CLIPBOARD when there is one (the Wayland compositor's when
# WAYLAND_DISPLAY names one with data-control, else the X display's), otherwise
# a private Xvfb holding sample content put there with xclip. Shows where the
# snapshot went, the helper's exit status, and what the snapshot holds.
#
#   scripts/capture-clipboard.sh [HELPER [DUMP [OUTPUT-DIRECTORY]]]
#
# HELPER and DUMP (clipboard-snapshot-dump) default to the release build's
# executables. OUTPUT-DIRECTORY must be
# an empty directory of mode 0700 that belongs to you; by default a new one
# is made and kept, so that the snapshot can be looked at afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

helper=${1:-build/default/libexec/vesk-clipboard-snapshot/VeskClipboardSnapshotHelper}
dump=${2:-build/default/bin/clipboard-snapshot-dump}
output=${3:-$(mktemp -d)}
for program in "$helper" "$dump"; do
  [[ -x $program ]] || {
    echo "no $program: run 'cmake --preset default && cmake --build --preset default' first" >&2
    exit 1
  }
done

source tests/support/private-x-display.sh
trap stop_private_display EXIT

snapshot="$output/snapshot.plist"
status=0
# Runs the helper with only the variables that lead it to a clipboard
# ("NAME=value" arguments).
capture() {
  rm -f "$snapshot"
  status=0
  env -i "$@" TMPDIR="$output" "$helper" --pasteboard-name CLIPBOARD --maximum-items 16 \
    --maximum-types 64 --maximum-bytes $((64 << 20)) --output "$snapshot" || status=$?
}

session=()
for variable in WAYLAND_DISPLAY WAYLAND_SOCKET XDG_RUNTIME_DIR DISPLAY XAUTHORITY; do
  [[ -n ${!variable:-} ]] && session+=("$variable=${!variable}")
done

unavailable() {
  "$dump" --json "$snapshot" | grep -q '^{"failure":"unavailable"}$'
}

described=()
for variable in WAYLAND_DISPLAY WAYLAND_SOCKET DISPLAY; do
  [[ -n ${!variable:-} ]] && described+=("$variable=${!variable}")
done
source="the session's (${described[*]:-})"
if [[ -n ${WAYLAND_DISPLAY:-}${WAYLAND_SOCKET:-}${DISPLAY:-} ]]; then
  capture "${session[@]}"
fi
if [[ -z ${WAYLAND_DISPLAY:-}${WAYLAND_SOCKET:-}${DISPLAY:-} ]] || { [[ $status -eq 0 ]] && unavailable; }; then
  # No clipboard to read: a private display, with sample content in its CLIPBOARD.
  start_private_display
  serve_clipboard < <(printf 'Hello from a private X display: h\xc3\xa9llo, w\xc3\xb6rld\n')
  source="a private Xvfb ($private_display) holding sample content from xclip"
  capture DISPLAY="$private_display"
fi

echo "captured:    CLIPBOARD of $source"
echo "snapshot:    $snapshot"
echo "exit status: $status"
[[ -f $snapshot ]] || exit "$status"
"$dump" "$snapshot"
