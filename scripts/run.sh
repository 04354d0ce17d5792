#!/usr/bin/env bash
# Builds and runs the main job on this machine: the stand-in upload service on
# loopback, the reporter against it, and the results page.
#
# Only the two programs are built (no test suites). When the user sets
# KELO_UPLOAD_HOST or KELO_UPLOAD_PORT the reporter uploads there and no
# stand-in is started; otherwise the stand-in listens on a high loopback port
# (18080) so that it needs no root, keeps the report in a temporary folder
# that is removed when the script ends, and keeps the results page
# reachable: on a terminal it serves until Ctrl-C; without one the stored
# report's results page is printed as text and the service stops.
#
# The reporter itself wants root for the hardware driver: when this script
# does not run as root it starts the reporter through sudo (keeping the
# KELO_* settings and the display), or unprivileged when sudo is not
# available, which reads less of the hardware.
# The key is handed to the service in the environment (KELO_REPORT_KEY, or
# the built-in default of both programs), never on a command line.
# The script's exit status is the reporter's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
KELO_BUILD_TARGETS="kelo-reporter kelo-upload-service" scripts/build.sh build

reporter=(build/bin/kelo-reporter)
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then
  keep=KELO_UPLOAD_HOST,KELO_UPLOAD_PORT,KELO_RESULTS_HOST,KELO_REPORT_KEY,KELO_MACHINE,KELO_RAW_HARDWARE
  keep=$keep,DISPLAY,WAYLAND_DISPLAY,XAUTHORITY,XDG_RUNTIME_DIR,DBUS_SESSION_BUS_ADDRESS
  reporter=(sudo --preserve-env="$keep" "${reporter[@]}")
fi

# The user's own upload service: nothing to start, nothing to keep.
if [ -n "${KELO_UPLOAD_HOST+set}" ] || [ -n "${KELO_UPLOAD_PORT+set}" ]; then
  exec "${reporter[@]}"
fi

port=18080
export KELO_UPLOAD_HOST=127.0.0.1 KELO_UPLOAD_PORT=$port
store=$(mktemp -d "${TMPDIR:-/tmp}/kelo-reports.XXXXXX")
service=""
cleanup() {
  if [ -n "$service" ]; then
    kill "$service" 2>/dev/null || true
    wait "$service" 2>/dev/null || true
  fi
  rm -rf "$store"
}
trap cleanup EXIT
# Ctrl-C and a hang-up end the script through its exit trap.
trap 'exit 130' INT
trap 'exit 129' HUP
trap 'exit 143' TERM

build/bin/kelo-upload-service --listen "127.0.0.1:$port" --store "$store" &
service=$!

# Wait until the service accepts connections (or has died).
for _ in $(seq 1 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 "$service" 2>/dev/null || { echo "run.sh: the upload service did not start" >&2; exit 1; }
  sleep 0.05
done

status=0
"${reporter[@]}" || status=$?
[ "$status" -eq 0 ] || exit "$status"

# The results page of the stored report, as text: heading, scan line and
# one "key: value" line per field, with the page's escapes undone.
print_results_page() {
  local report id
  report=$(find "$store" -maxdepth 1 -name '*.txt' -print -quit)
  [ -n "$report" ] || { echo "run.sh: the service stored no report" >&2; return 1; }
  id=$(basename "$report" .txt)
  curl -fsS --noproxy 127.0.0.1 "http://127.0.0.1:$port/results?scanid=$id" |
    sed -n -e 's|^<h1>\(.*\)</h1>$|\1|p' -e 's|^<p>\(.*\)</p>$|\1|p' \
      -e 's|^<tr><td>\(.*\)</td><td>\(.*\)</td></tr>$|  \1: \2|p' |
    sed -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e "s/&#39;/'/g" -e 's/&#xFFFD;/?/g' -e 's/&amp;/\&/g'
}

if [ -t 0 ] && [ -t 1 ]; then
  echo "The results page is served at http://127.0.0.1:$port/results; press Ctrl-C to stop the upload service."
  wait "$service" || true
else
  print_results_page
fi
