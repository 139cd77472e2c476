#!/usr/bin/env bash
# The one test command: installs what is missing, then configures, builds and runs every test in a
# plain build, once under AddressSanitizer and UndefinedBehaviorSanitizer, and runs the tests labelled
# "tsan" under ThreadSanitizer. Build trees live under build/. Every pass runs even when an earlier
# one fails; the end says how many tests passed, failed and were skipped, names what failed, and
# the exit status is non-zero when anything did.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
scripts/setup.sh || exit 1

jobs=$(nproc)
passed=0
failed=0
skipped=0
failures=() # failing tests and builds, one line each

build() { # name, cmake arguments...; fails when the tree cannot be configured or built
  local name=$1; shift
  echo "== $name"
  if cmake -S . -B "build/$name" -G Ninja -DTAVRIN_WERROR=ON "$@" >/dev/null &&
    cmake --build "build/$name" -j "$jobs"; then
    return 0
  fi
  failures+=("$name: the build failed, so its tests did not run")
  return 1
}

check() { # name, ctest command...; runs it on that tree and adds its results to the totals
  local name=$1; shift
  local log="build/$name/ctest.log"
  "$@" --test-dir "build/$name" --output-on-failure -j "$jobs" 2>&1 | tee "$log"
  local status=$?
  local summary named=0 test
  summary=$(grep -E '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  # ctest counts a skipped test as passed; it lists them as "<tab>300 - Name (Skipped)".
  local skippedHere
  skippedHere=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$log")
  if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1] - skippedHere))
    skipped=$((skipped + skippedHere))
  fi
  # ctest lists them as "<tab>297 - DesktopTest.TrayPanelRowsSliderAndQuit (Failed)".
  while read -r test; do
    failures+=("$name: $test")
    named=1
  done < <(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]\+ - //p' "$log")
  if ((status != 0 && !named)); then
    failures+=("$name: ctest ended with status $status")
  fi
}

if build release -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  check release ctest
fi

if build asan-ubsan -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=address,undefined \
  -DTAVRIN_BENCHMARKS=OFF; then
  check asan-ubsan ctest
fi

if build tsan -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=thread -DTAVRIN_BENCHMARKS=OFF; then
  # TSan needs a fixed address layout on kernels with high mmap randomisation.
  check tsan setarch "$(uname -m)" -R ctest -L tsan
fi

echo "$passed passed, $failed failed, $skipped skipped"
for failure in "${failures[@]}"; do
  echo "  $failure"
done
((${#failures[@]} == 0))
