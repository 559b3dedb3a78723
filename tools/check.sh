#!/usr/bin/env bash
# The whole test suite on a fresh machine: install what is missing, build with
# warnings as errors, run every test in the release build and again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-dependencies.sh

for preset in default sanitize; do
  echo "== build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

if [[ -x tools/fuzz-briefly.sh ]]; then
  echo "== fuzz"
  tools/fuzz-briefly.sh
fi
