#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once as built with g++,
# once built with clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# so that both compilers keep building the project at the cost of two trees.
#
#   scripts/test.sh                    one run of each tree
#   scripts/test.sh --stress N         N rounds of both trees in a row while busy
#                                      processes (KELO_STRESS_BUSY, default twice
#                                      the processor count) compete for the
#                                      processors; stops at the first round that
#                                      fails
#   scripts/test.sh --repeat N PATTERN every test that matches the regular
#                                      expression PATTERN (as ctest -R takes it),
#                                      N runs each in both trees, KELO_JOBS at
#                                      once, beside the same busy processes: a
#                                      rare hang or failure shows before it lands
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: $0 [--stress ROUNDS | --repeat RUNS PATTERN]" >&2
    exit 2
}
rounds=0
repeat=0
pattern=
if [[ $# -gt 0 ]]; then
    case "$1" in
        --stress) [[ $# -eq 2 && "$2" =~ ^[1-9][0-9]*$ ]] || usage; rounds=$2 ;;
        --repeat) [[ $# -eq 3 && "$2" =~ ^[1-9][0-9]*$ && -n "$3" ]] || usage; repeat=$2; pattern=$3 ;;
        *) usage ;;
    esac
fi

scripts/include-floors.sh
scripts/setup.sh
jobs=${KELO_JOBS:-$(nproc)}
CC=gcc CXX=g++ scripts/build.sh build
[[ $rounds -gt 0 || $repeat -gt 0 ]] || (cd build && ctest --output-on-failure -j"$jobs" --timeout 600)
CC=clang-14 CXX=clang++-14 scripts/build.sh build-asan -DKELO_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [[ $rounds -eq 0 && $repeat -eq 0 ]]; then
    (cd build-asan && ctest --output-on-failure -j"$jobs" --timeout 900)
    exit 0
fi

busy=${KELO_STRESS_BUSY:-$((2 * $(nproc)))}
busyPids=()
stopBusy() {
    [[ ${#busyPids[@]} -eq 0 ]] || kill "${busyPids[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap stopBusy EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < busy; ++i)); do
    (while :; do :; done) &
    busyPids+=($!)
done
if [[ $repeat -gt 0 ]]; then
    echo "repeat: $repeat runs of each test matching $pattern beside $busy busy processes"
    failed=0
    for tree in build build-asan; do
        KELO_JOBS=$jobs python3 scripts/repeat_tests.py "$tree" "$repeat" "$pattern" || failed=1
    done
    exit $failed
fi
echo "stress: $rounds rounds of both trees beside $busy busy processes"
for ((round = 1; round <= rounds; ++round)); do
    for tree in build build-asan; do
        start=$SECONDS
        if ! (cd "$tree" && ctest --output-on-failure -j"$jobs" --timeout 900 >"ctest-stress.log" 2>&1); then
            echo "stress: round $round of $rounds failed in $tree (log: $tree/ctest-stress.log)"
            grep -E "^[[:space:]]*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)\)" "$tree/ctest-stress.log" || true
            exit 1
        fi
        echo "stress: round $round of $rounds passed in $tree ($((SECONDS - start)) s)"
    done
done
echo "stress: all $rounds rounds passed"
