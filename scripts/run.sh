#!/usr/bin/env bash
# The application's run command: installs what is missing, builds and starts Tavrin on this
# desktop (on Linux it runs over the simulated audio machine and its demo scene).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target tavrin -j "$(nproc)"
exec build/release/src/ui/app/tavrin "$@"
