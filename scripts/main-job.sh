#!/usr/bin/env bash
# The main job: build the helper and the dump tool, then capture a real
# clipboard end to end (the session's CLIPBOARD, natively from a Wayland
# compositor with data-control or else from the X display, or a private
# Xvfb's sample text when there is neither) and show the snapshot.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
cmake --preset default >/dev/null
cmake --build --preset default --target VeskClipboardSnapshotHelper clipboard-snapshot-dump >/dev/null
exec scripts/capture-clipboard.sh
