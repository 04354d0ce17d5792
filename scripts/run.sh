#!/usr/bin/env bash
# Builds and runs the main job on this machine: the stand-in upload service on
# loopback, the reporter against it, and the results page.
#
# Only the two programs are built (no test suites), in build/ as
# scripts/test.sh configures it, so that neither rebuilds what the other
# built. When the user sets KELO_UPLOAD_HOST or KELO_UPLOAD_PORT the reporter
# uploads there and no stand-in is started; otherwise the stand-in binds a
# free loopback port of its own (it needs no root) before the reporter
# starts, and the reporter uploads to that port alone: a port that another
# program holds is never used, and a service that did not start stops the
# script with one line. It keeps the report in a temporary folder that is
# removed when the script ends, and keeps the results page reachable: on a
# terminal it serves until Ctrl-C; without one the stored report's results
# page is printed as text, the service stops, and the reporter's address
# line, dead by then, is not shown.
#
# The reporter's hardware access needs root: when this script does not run
# as root it starts the reporter through sudo (keeping the KELO_* settings
# and the display). Without sudo the reporter runs as it is and says that
# the scan needs root.
# The key is handed to the service in the environment (KELO_REPORT_KEY, or
# the built-in default of both programs), never on a command line.
# KELO_RUN_PROGRAMS=DIR runs the programs already built in DIR and builds
# nothing (the tests run the script on their own tree so).
# The script's exit status is the reporter's.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${KELO_RUN_PROGRAMS:-}" ]; then
  bin=$KELO_RUN_PROGRAMS
else
  scripts/setup.sh
  KELO_BUILD_TARGETS="kelo-reporter kelo-upload-service" scripts/build.sh build
  bin=build/bin
fi

reporter=("$bin/kelo-reporter")
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then
  keep=KELO_UPLOAD_HOST,KELO_UPLOAD_PORT,KELO_RESULTS_HOST,KELO_REPORT_KEY,KELO_MACHINE,KELO_RAW_HARDWARE
  keep=$keep,DISPLAY,WAYLAND_DISPLAY,XAUTHORITY,XDG_RUNTIME_DIR,DBUS_SESSION_BUS_ADDRESS
  reporter=(sudo --preserve-env="$keep" "${reporter[@]}")
fi

# The user's own upload service: nothing to start, nothing to keep.
if [ -n "${KELO_UPLOAD_HOST+set}" ] || [ -n "${KELO_UPLOAD_PORT+set}" ]; then
  exec "${reporter[@]}"
fi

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

# Port 0: the service binds a free port before it says it listens, and that
# line names the port. Its log in the private folder keeps the line; the
# user still sees everything the service says, but for a malformed
# setting's line: the reporter reads the same settings by the same rules,
# and its own line says it below. The service ends with this script however
# the script ends (--parent, SIGKILL included) and takes the folder with it
# (--remove-store). The log's writer is a process of its own: once the
# service has ended, the script waits for it before it reads the log, so a
# line the service said last is in the log however late the writer runs.
log="$store/service.log"
: >"$log"
exec {service_err}> >(tee -a "$log" | grep --line-buffered -v '^kelo-upload-service: KELO_' >&2)
log_writer=$!
"$bin/kelo-upload-service" --listen 127.0.0.1:0 --store "$store" --remove-store --parent $$ 2>&"$service_err" &
service=$!
exec {service_err}>&-

port=""
for _ in $(seq 1 600); do
  port=$(sed -n 's|^kelo-upload-service: listening, results at http://127\.0\.0\.1:\([0-9]*\)/results.*|\1|p' "$log")
  [ -z "$port" ] || break
  if ! kill -0 "$service" 2>/dev/null; then break; fi
  sleep 0.05
done
if [ -z "$port" ]; then
  if ! kill -0 "$service" 2>/dev/null; then wait "$log_writer" 2>/dev/null || true; fi
  # A setting the service refused is the reporter's too: it stops on it
  # before it scans or uploads, with its own line and status 2.
  if grep -q '^kelo-upload-service: KELO_' "$log"; then
    service=""
    status=0
    KELO_UPLOAD_HOST=127.0.0.1 KELO_UPLOAD_PORT=1 "${reporter[@]}" || status=$?
    exit "$status"
  fi
  echo "run.sh: the upload service did not start; nothing was uploaded" >&2
  exit 1
fi
export KELO_UPLOAD_HOST=127.0.0.1 KELO_UPLOAD_PORT=$port

# Without a terminal the page is printed as text below and the service
# stops with the script: the reporter's line with its address is left out.
served=0
if [ -t 0 ] && [ -t 1 ]; then served=1; fi
status=0
if [ "$served" -eq 1 ]; then
  "${reporter[@]}" || status=$?
else
  set +e
  "${reporter[@]}" | grep --line-buffered -v "^Open this address in a web browser: http://127\.0\.0\.1:$port/"
  status=${PIPESTATUS[0]}
  set -e
fi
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

if [ "$served" -eq 1 ]; then
  report=$(find "$store" -maxdepth 1 -name '*.txt' -print -quit)
  page="http://127.0.0.1:$port/results"
  [ -z "$report" ] || page="$page?scanid=$(basename "$report" .txt)"
  echo "The results page is served at $page; press Ctrl-C to stop the upload service."
  wait "$service" || true
else
  print_results_page
fi
