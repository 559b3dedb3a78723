#!/usr/bin/env bash
# One table of side-by-side ratios, all measured in the same run on a private
# Xvfb, interleaved (each side first in turn), min and median of RUNS, peak
# RSS from wait4's rusage:
#   - capture of 64 and 256 MiB (xclip serving CLIPBOARD through INCR): the
#     helper against `xclip -o`, with peak RSS over the payload;
#   - encode and decode against Python's plistlib, for one 256 MiB
#     representation and for 10,000 items x 10 representations x 16 bytes;
#   - readClipboardSnapshotFile against plistlib.load, and
#     `clipboard-snapshot-dump --json` against plistlib + base64 + json, on
#     the 256 MiB file;
# with the memory and speed goals each row has and whether they are met.
#
#   bench/compare.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to build/default (build the default preset first), RUNS
# to 5. Takes a few minutes and about 2 GiB of memory at its peak.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
runs=${2:-5}
for program in libexec/vesk-clipboard-snapshot/VeskClipboardSnapshotHelper bin/clipboard-snapshot-dump \
  bench/snapshot_codec_bench; do
  [[ -x $build/$program ]] || { echo "no $build/$program (build the default preset first)" >&2; exit 1; }
done
command -v Xvfb >/dev/null && command -v xclip >/dev/null ||
  { echo "Xvfb and xclip are needed (scripts/install-dependencies.sh)" >&2; exit 1; }
exec python3 bench/compare.py "$build" "$runs"
