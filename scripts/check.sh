#!/usr/bin/env bash
# The whole test suite on a fresh machine: install what is missing, check that
# the C++ is formatted, build with warnings as errors, run every test in the
# release build and again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then a short fuzzing run. Tests run side by side, as many at once as the
# machine has cores; each phase's time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
phases=()
phase_started=$SECONDS
phase_name=""
begin_phase() {
  end_phase
  phase_name=$1
  phase_started=$SECONDS
  echo "== $phase_name"
}
end_phase() {
  if [[ -n $phase_name ]]; then
    phases+=("$(printf '%-28s %5d s' "$phase_name" $((SECONDS - phase_started)))")
  fi
  phase_name=""
}
print_phases() {
  end_phase
  echo "== time of each phase"
  printf '%s\n' "${phases[@]}"
  printf '%-28s %5d s\n' "total" "$SECONDS"
}
trap print_phases EXIT

begin_phase "install"
scripts/install-dependencies.sh

# Before the build, so that a badly formatted file fails in seconds.
begin_phase "format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

passed=0
failed=0
for preset in default sanitize; do
  begin_phase "build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"

  begin_phase "test $preset"
  log="build/$preset/ctest.log"
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log" || true
  summary=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  [[ -n $summary ]] || summary="1 tests failed out of 1"  # ctest itself failed
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  failing=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")
  passed=$((passed + total - failing))
  failed=$((failed + failing))
  end_phase
  # The Debian packages are built and checked by one test of the release run,
  # beside the others; its own time is shown under that run.
  packages=$(grep -E 'DebianPackagesBuildLintAndWork \.+.* sec' "$log" | sed -E 's/.* ([0-9.]+) sec.*/\1/' || true)
  if [[ -n $packages ]]; then
    phases+=("$(printf '%-28s %5.0f s' "  of which packages (beside)" "$packages")")
  fi
done

begin_phase "fuzz"
mkdir -p build
if ! scripts/fuzz-briefly.sh >build/fuzz.log 2>&1; then
  tail -n 60 build/fuzz.log
  echo "fuzzing found a problem (full output: build/fuzz.log)"
  exit 1
fi
grep -E '^(stat::number_of_executed_units|Done [0-9]+ runs)' build/fuzz.log || true
end_phase

print_phases
trap - EXIT
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
