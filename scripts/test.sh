#!/usr/bin/env bash
# The one test command: installs what is missing, then configures, builds and runs every test in a
# plain build, once under AddressSanitizer and UndefinedBehaviorSanitizer, and runs the tests labelled
# "tsan" under ThreadSanitizer. Build trees live under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
passed=0
failed=0

build() { # name, cmake arguments...
  local name=$1; shift
  echo "== $name"
  cmake -S . -B "build/$name" -G Ninja -DTAVRIN_WERROR=ON "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
}

tally() { # adds the counts of a ctest log to the totals
  local line
  line=$(grep -E '[0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1) || return 0
  [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]] || return 0
  failed=$((failed + BASH_REMATCH[1]))
  passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
}

build release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/release --output-on-failure -j "$jobs" | tee build/release/ctest.log
tally build/release/ctest.log

build asan-ubsan -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=address,undefined -DTAVRIN_BENCHMARKS=OFF
ctest --test-dir build/asan-ubsan --output-on-failure -j "$jobs" | tee build/asan-ubsan/ctest.log
tally build/asan-ubsan/ctest.log

build tsan -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=thread -DTAVRIN_BENCHMARKS=OFF
# TSan needs a fixed address layout on kernels with high mmap randomisation.
setarch "$(uname -m)" -R ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L tsan |
  tee build/tsan/ctest.log
tally build/tsan/ctest.log

echo "$passed passed, $failed failed"
