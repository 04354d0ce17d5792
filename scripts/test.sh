#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once as built with g++,
# once built with clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# so that both compilers keep building the project at the cost of two trees.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${KELO_JOBS:-$(nproc)}
CC=gcc CXX=g++ scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs" --timeout 600)
CC=clang-14 CXX=clang++-14 scripts/build.sh build-asan -DKELO_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j"$jobs" --timeout 900)
