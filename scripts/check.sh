#!/usr/bin/env bash
# The whole test suite on a fresh machine: install what is missing, check that
# the C++ is formatted, build with warnings as errors, run every test in the
# release build and again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh

# Before the build, so that a badly formatted file fails in seconds.
echo "== format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

passed=0
failed=0
for preset in default sanitize; do
  echo "== build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  log="build/$preset/ctest.log"
  ctest --preset "$preset" 2>&1 | tee "$log"
  summary=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  failing=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")
  passed=$((passed + total - failing))
  failed=$((failed + failing))
done

echo "== fuzz"
mkdir -p build
if ! scripts/fuzz-briefly.sh >build/fuzz.log 2>&1; then
  tail -n 60 build/fuzz.log
  echo "fuzzing found a problem (full output: build/fuzz.log)"
  exit 1
fi
grep -E '^(stat::number_of_executed_units|Done [0-9]+ runs)' build/fuzz.log || true

echo "$passed passed, $failed failed"
