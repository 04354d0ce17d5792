#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once as built, once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${KELO_JOBS:-$(nproc)}
scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs" --timeout 600)
scripts/build.sh build-asan -DKELO_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j"$jobs" --timeout 900)
