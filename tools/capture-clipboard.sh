#!/usr/bin/env bash
# Captures a real clipboard end to end with the snapshot helper: the current
# display's CLIPBOARD when there is one, otherwise a private Xvfb holding
# sample content put there with xclip. Shows where the snapshot went, the
# helper's exit status, and what the snapshot holds.
#
#   tools/capture-clipboard.sh [HELPER [OUTPUT-DIRECTORY]]
#
# HELPER defaults to the release build's executable. OUTPUT-DIRECTORY must be
# an empty directory of mode 0700 that belongs to you; by default a new one
# is made and kept, so that the snapshot can be looked at afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

helper=${1:-build/default/app/Helpers/ClipboardSnapshotHelper/VeskClipboardSnapshotHelper}
output=${2:-$(mktemp -d)}
[[ -x $helper ]] || {
  echo "no helper at $helper: run 'cmake --preset default && cmake --build --preset default' first" >&2
  exit 1
}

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

failure_of() {
  python3 -c 'import plistlib, sys; print(plistlib.load(open(sys.argv[1], "rb")).get("failure", ""))' "$snapshot"
}

source="the current display ${DISPLAY:-}"
if [[ -n ${DISPLAY:-} ]]; then
  capture "$DISPLAY"
fi
if [[ -z ${DISPLAY:-} ]] || { [[ $status -eq 0 ]] && [[ $(failure_of) == unavailable ]]; }; then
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
python3 - "$snapshot" <<'EOF'
import plistlib, sys

with open(sys.argv[1], "rb") as handle:
    response = plistlib.load(handle)
if "failure" in response:
    print(f"holds:       failure \"{response['failure']}\"")
    sys.exit(0)
snapshot = response["snapshot"]
print(f"holds:       a snapshot of {len(snapshot['items'])} item(s), {snapshot['typeCount']} type(s), "
      f"{snapshot['byteCount']} byte(s); sourceChangeCount {snapshot['sourceChangeCount']:#x}")
for number, item in enumerate(snapshot["items"], 1):
    for representation in item["representations"]:
        data = representation["data"]
        try:
            preview = repr(data[:60].decode("utf-8"))
        except UnicodeDecodeError:
            preview = data[:24].hex() + ("..." if len(data) > 24 else "")
        print(f"  item {number}: {representation['type']:<24} {len(data):>9} bytes  {preview}")
EOF
