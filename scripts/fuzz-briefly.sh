#!/usr/bin/env bash
# Builds the libFuzzer target with clang (the "fuzz" preset) and runs it for a
# short, fixed time from seeds made by our writer and by plistlib. Any finding
# (crash, sanitizer report, leak, timeout, oversized allocation) fails the
# run and leaves the input under build/fuzz/artifacts/.
#
#   scripts/fuzz-briefly.sh [SECONDS]     default 60
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
build=build/fuzz

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target decode_snapshot_fuzzer write_fuzz_seeds

seeds="$build/seeds"
corpus="$build/corpus"
artifacts="$build/artifacts"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$artifacts"
"$build/fuzz/write_fuzz_seeds" "$seeds"
python3 fuzz/plistlib_seeds.py "$seeds"

# The corpus directory comes first, so that what the run finds is kept for
# the next one; the seeds are only read.
"$build/fuzz/decode_snapshot_fuzzer" \
  -max_total_time="$seconds" \
  -max_len=8192 \
  -timeout=10 \
  -rss_limit_mb=2048 \
  -malloc_limit_mb=512 \
  -dict=fuzz/snapshot.dict \
  -artifact_prefix="$artifacts/" \
  -print_final_stats=1 \
  "$corpus" "$seeds"
