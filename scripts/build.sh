#!/usr/bin/env bash
# Configures and builds one tree. Usage: scripts/build.sh [BUILD_DIR] [extra cmake args...]
# KELO_BUILD_TARGETS (blank-separated) builds only those targets instead of all.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}; shift || true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
targets=()
for t in ${KELO_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" -j"${KELO_JOBS:-$(nproc)}" "${targets[@]}"
