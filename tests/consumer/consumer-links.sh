#!/usr/bin/env bash
# Installs the record library into a scratch prefix, builds the example
# consumer against it alone, and has it read a file the helper wrote.
#   consumer-links.sh BUILD_DIR SOURCE_DIR HELPER CXX
set -euo pipefail
build=$1 source=$2 helper=$3 cxx=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cmake -S "$source/examples/consumer" -B "$scratch/consumer" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$scratch/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$scratch/consumer" >/dev/null

# With no display the helper still writes a file: the "unavailable" failure.
mkdir -m 700 "$scratch/tmp"
env -i TMPDIR="$scratch/tmp" "$helper" --pasteboard-name CLIPBOARD --maximum-items 1 \
  --maximum-types 1 --maximum-bytes 1 --output "$scratch/tmp/snapshot.plist"
out=$("$scratch/consumer/snapshot-consumer" "$scratch/tmp/snapshot.plist")
[[ "$out" == "failure: unavailable" ]] || { echo "consumer printed: $out" >&2; exit 1; }

status=0
"$scratch/consumer/snapshot-consumer" "$scratch/missing.plist" 2>/dev/null || status=$?
[[ $status -eq 66 ]] || { echo "missing file gave status $status" >&2; exit 1; }
echo "consumer built against the installed library and read the helper's file"
