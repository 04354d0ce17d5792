#!/usr/bin/env bash
# Configures and builds one tree. Usage: scripts/build.sh [BUILD_DIR] [extra cmake args...]
# KELO_BUILD_TARGETS (blank-separated) builds only those targets instead of all.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}; shift || true
# CC and CXX choose the compiler of a new tree, g++ when neither is set: the
# compiler scripts/test.sh builds build/ with, so that scripts/run.sh and
# scripts/test.sh share that tree and the second only builds what changed.
# A tree keeps the compiler it was configured with, so when CXX names
# another one it is configured afresh.
if [ -z "${CC:-}" ] && [ -z "${CXX:-}" ] && [ ! -f "$dir/CMakeCache.txt" ]; then
  export CC=gcc CXX=g++
fi
if [ -n "${CXX:-}" ] && [ -f "$dir/CMakeCache.txt" ]; then
  cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
  if [ "$(command -v "$CXX" || echo "$CXX")" != "$cached" ]; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
targets=()
for t in ${KELO_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" -j"${KELO_JOBS:-$(nproc)}" "${targets[@]}"
