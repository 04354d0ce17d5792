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
# script with one line. It keeps the report in a temporary folder of its own
# that is removed when the script ends, and keeps the results page
# reachable: on a terminal it serves until Ctrl-C; without one the results
# page of the report its reporter uploaded is printed as text, the service
# stops, and the reporter's address line, dead by then, is not shown.
# What the service says while the reporter runs is shown once the reporter
# has ended, each line on a line of its own.
#
# The reporter's hardware access needs root: when this script does not run
# as root it starts the reporter through sudo (keeping the KELO_* settings
# and the display). Without sudo the reporter runs as it is and says that
# the scan needs root.
# The stand-in and the reporter share a fresh random key of this run's
# (KELO_REPORT_KEY is the user's own service's): a report that any other
# process uploads to the stand-in, encrypted with any other key, is refused.
# The key reaches the reporter in its environment (through sudo too), and
# the service through a pipe; neither the key, nor a scan id, nor a results
# address is ever on a command line, which every account can read.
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
follower=""
cleanup() {
  if [ -n "$service" ]; then
    kill "$service" 2>/dev/null || true
    wait "$service" 2>/dev/null || true
  fi
  if [ -n "$follower" ]; then kill "$follower" 2>/dev/null || true; fi
  rm -rf "$store"
}
trap cleanup EXIT
# Ctrl-C and a hang-up end the script through its exit trap.
trap 'exit 130' INT
trap 'exit 129' HUP
trap 'exit 143' TERM

# This run's key: 16 random digits, read through pipes only.
key=""
while [ "${#key}" -lt 16 ]; do
  key+=$(head -c 512 /dev/urandom | LC_ALL=C tr -dc 0-9)
done
key=${key:0:16}

# Port 0: the service binds a free port before it says it listens, and that
# line names the port. Everything it says goes to its log in the private
# folder, and the script shows the log's whole lines as it goes on (never
# while the reporter's progress line is on the terminal), but for a
# malformed setting's line: the reporter reads the same settings by the same
# rules, and its own line says it below. The service ends with this script
# however the script ends (--parent, SIGKILL included) and takes the folder
# with it (--remove-store).
log="$store/service.log"
shown=0
# A line equal to $1, when given, is left out: the script says it itself.
show_service_lines() {
  local line count=0 own=${1-}
  # A last line still being written is left for the next time.
  while IFS= read -r line; do
    count=$((count + 1))
    [ "$count" -gt "$shown" ] || continue
    case $line in
      "kelo-upload-service: KELO_"*) ;;
      *) if [ -z "$own" ] || [ "$line" != "$own" ]; then printf '%s\n' "$line" >&2; fi ;;
    esac
  done <"$log"
  shown=$count
}
# The log is there before the service starts: the background job opens it
# only when it runs.
: >"$log"
"$bin/kelo-upload-service" --listen 127.0.0.1:0 --key-file <(printf '%s\n' "$key") --store "$store" \
  --remove-store --parent $$ 2>>"$log" &
service=$!

port=""
for _ in $(seq 1 600); do
  port=$(sed -n 's|^kelo-upload-service: listening, results at http://127\.0\.0\.1:\([0-9]*\)/results.*|\1|p' "$log")
  [ -z "$port" ] || break
  if ! kill -0 "$service" 2>/dev/null; then break; fi
  sleep 0.05
done
if [ -z "$port" ]; then
  if ! kill -0 "$service" 2>/dev/null; then
    wait "$service" 2>/dev/null || true
    service=""
  fi
  # A setting the service refused is the reporter's too: it stops on it
  # before it scans or uploads, with its own line and status 2.
  if grep -q '^kelo-upload-service: KELO_' "$log"; then
    show_service_lines
    status=0
    KELO_UPLOAD_HOST=127.0.0.1 KELO_UPLOAD_PORT=1 "${reporter[@]}" || status=$?
    exit "$status"
  fi
  # Its last line says why (no local port free to listen on, ...): it is
  # said once, in the script's own line, after what came before it.
  why=$(sed -n 's/^kelo-upload-service: //p' "$log" | tail -n 1)
  show_service_lines "${why:+kelo-upload-service: $why}"
  echo "run.sh: the upload service did not start${why:+ (${why})}; nothing was uploaded" >&2
  exit 1
fi
show_service_lines
export KELO_UPLOAD_HOST=127.0.0.1 KELO_UPLOAD_PORT=$port

# Without a terminal the page is printed as text below and the service
# stops with the script: the reporter's line with its address is left out.
served=0
if [ -t 0 ] && [ -t 1 ]; then served=1; fi
status=0
if [ "$served" -eq 1 ]; then
  KELO_REPORT_KEY=$key "${reporter[@]}" || status=$?
else
  set +e
  KELO_REPORT_KEY=$key "${reporter[@]}" | grep --line-buffered -v "^Open this address in a web browser: http://127\.0\.0\.1:$port/"
  status=${PIPESTATUS[0]}
  set -e
fi
show_service_lines
[ "$status" -eq 0 ] || exit "$status"

# The scan id the service answered the reporter with: with this run's key
# no one else can have a report kept, so the one report the service says it
# stored is the reporter's.
ids=$(sed -n 's|^kelo-upload-service: stored report \([0-9a-f]*\) .*|\1|p' "$log")
if [ -z "$ids" ]; then
  echo "run.sh: the service stored no report" >&2
  exit 1
fi
if [ "$ids" != "${ids%%$'\n'*}" ]; then
  echo "run.sh: the service stored more than the one report of this run; none is shown" >&2
  exit 1
fi
page="http://127.0.0.1:$port/results?scanid=$ids"

# The results page of the stored report, as text: heading, scan line and
# one "key: value" line per field, with the page's escapes undone. curl
# reads the address from its standard input, not from its command line.
print_results_page() {
  printf 'url = "%s"\n' "$page" | curl -fsS --noproxy 127.0.0.1 --config - |
    sed -n -e 's|^<h1>\(.*\)</h1>$|\1|p' -e 's|^<p>\(.*\)</p>$|\1|p' \
      -e 's|^<tr><td>\(.*\)</td><td>\(.*\)</td></tr>$|  \1: \2|p' |
    sed -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e "s/&#39;/'/g" -e 's/&#xFFFD;/?/g' -e 's/&amp;/\&/g'
}

if [ "$served" -eq 1 ]; then
  echo "The results page is served at $page; press Ctrl-C to stop the upload service."
  # What the service says from now on is shown as it comes.
  tail -n +$((shown + 1)) -f --pid="$service" "$log" >&2 &
  follower=$!
  wait "$service" || true
else
  print_results_page
fi
