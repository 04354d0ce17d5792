#!/usr/bin/env bash
# Stress check of the reporter's exit: N runs with the window on a virtual X
# server while a screenshot loop keeps the server busy, and N runs headless,
# each inside `timeout 30`, JOBS at a time, against one stand-in service.
# Prints the exit statuses seen, and what the failed runs said, and fails
# when any run hung (status 124) or died by a signal. Runs side by side on
# this PC share the hardware driver (one service, as designed), so now and
# then one finds it taken by another and its scan fails with status 1; that
# is reported, not counted as a hang. Not part of the test suite: it takes
# minutes.
#
# Usage: scripts/stress-exit.sh [N] [JOBS]     (defaults 200 and 4)
# KELO_MACHINE=DIR runs on a simulated machine instead of this PC.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200}
jobs=${2:-4}
scripts/setup.sh
KELO_BUILD_TARGETS="kelo-reporter kelo-upload-service" scripts/build.sh build
root=$(pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/kelo-stress.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

port=$((20000 + $$ % 20000))
KELO_UPLOAD_HOST=127.0.0.1 KELO_UPLOAD_PORT=$port \
  build/bin/kelo-upload-service --listen "127.0.0.1:$port" --store "$work/store" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

# A display number nobody uses.
display=$((90 + $$ % 100))
while [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.05
done
# The screenshot loop: a client that reads the whole screen over and over.
(while :; do DISPLAY=":$display" import -window root png:- >/dev/null 2>&1 || sleep 0.1; done) &
pids+=($!)

# One run: its exit status and how long it took, as "STATUS SECONDS".
one_run() {
  local mode=$1 n=$2 start status
  start=$EPOCHREALTIME
  status=0
  # Runs side by side each get their own temporary folder: one user's
  # reporters share the driver file there, and one run's exit would remove
  # it under another's start.
  local runtime="$work/runtime-$mode-$n"
  mkdir -m 700 "$runtime"
  if [ "$mode" = window ]; then
    env DISPLAY=":$display" XDG_RUNTIME_DIR="$runtime" KELO_UPLOAD_HOST=127.0.0.1 KELO_UPLOAD_PORT="$port" BROWSER=true \
      timeout 30 "$root/build/bin/kelo-reporter" >"$work/$mode-$n.log" 2>&1 </dev/null || status=$?
  else
    env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" KELO_UPLOAD_HOST=127.0.0.1 KELO_UPLOAD_PORT="$port" \
      timeout 30 "$root/build/bin/kelo-reporter" >"$work/$mode-$n.log" 2>&1 </dev/null || status=$?
  fi
  # What a failed run said, for the summary.
  if [ "$status" -ne 0 ]; then grep -h "kelo-reporter:" "$work/$mode-$n.log" >>"$work/failures-$mode.txt" || true; fi
  echo "$status $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')"
}
export -f one_run
export work display port root

failed=0
for mode in window headless; do
  results=$(seq 1 "$runs" | xargs -P "$jobs" -I{} bash -c "one_run $mode {}")
  echo "$mode: $runs runs, exit statuses (count status):"
  awk '{print $1}' <<<"$results" | sort | uniq -c
  awk '{ if ($2 > max) max = $2; sum += $2 } END { printf "  slowest %.1f s, mean %.1f s\n", max, sum / NR }' <<<"$results"
  if awk '$1 >= 124 { bad = 1 } END { exit bad ? 0 : 1 }' <<<"$results"; then failed=1; fi
  if awk '$1 != 0 { bad = 1 } END { exit bad ? 0 : 1 }' <<<"$results"; then
    echo "  what the failed runs said (count line):"
    [ -f "$work/failures-$mode.txt" ] && sort "$work/failures-$mode.txt" | uniq -c | sed 's/^/  /'
  fi
done
stored=$(find "$work/store" -name '*.txt' | wc -l)
echo "reports stored: $stored of $((2 * runs))"
exit "$failed"
