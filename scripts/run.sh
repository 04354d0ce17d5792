#!/usr/bin/env bash
# Builds and runs the main job on this machine: the stand-in upload service on
# loopback, the reporter against it, and the results page.
#
# Port: the stand-in listens on a high loopback port (KELO_UPLOAD_PORT, 18080
# unless set) so that it needs no root; the reporter is pointed at it through
# the same variable. The reporter itself wants root for the hardware driver:
# when this script does not run as root it starts the reporter through sudo
# (keeping the KELO_* settings and the display), or unprivileged when sudo
# is not available, which reads less of the hardware.
# The key is handed to the service in the environment (KELO_REPORT_KEY, or
# the built-in default of both programs), never on a command line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build

port=${KELO_UPLOAD_PORT:-18080}
export KELO_UPLOAD_HOST=127.0.0.1 KELO_UPLOAD_PORT=$port
store=$(mktemp -d "${TMPDIR:-/tmp}/kelo-reports.XXXXXX")

build/bin/kelo-upload-service --listen "127.0.0.1:$port" --store "$store" &
service=$!
stop_service() {
  kill "$service" 2>/dev/null || true
  wait "$service" 2>/dev/null || true
}
trap stop_service EXIT

# Wait until the service accepts connections (or has died).
for _ in $(seq 1 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 "$service" 2>/dev/null || { echo "the upload service did not start" >&2; exit 1; }
  sleep 0.05
done

reporter=(build/bin/kelo-reporter)
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then
  keep=KELO_UPLOAD_HOST,KELO_UPLOAD_PORT,KELO_RESULTS_HOST,KELO_REPORT_KEY,KELO_MACHINE,KELO_RAW_HARDWARE
  keep=$keep,DISPLAY,WAYLAND_DISPLAY,XAUTHORITY,XDG_RUNTIME_DIR,DBUS_SESSION_BUS_ADDRESS
  reporter=(sudo --preserve-env="$keep" "${reporter[@]}")
fi
"${reporter[@]}"

echo "Reports kept in $store"
# A browser loads the page from the service: keep it up until the user is done.
if [ -t 0 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  read -r -p "Press Enter to stop the upload service. " _ || true
fi
