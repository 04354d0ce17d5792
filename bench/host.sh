#!/usr/bin/env bash
# The host benchmark: the reporter's CPU time on this PC, paired run by run
# with the public inventory tool lshw as the yardstick. Installs lshw (a
# Debian package) when it is missing, builds the reporter and the bench, and
# runs them. Usage: bench/host.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v lshw >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends lshw
fi
scripts/setup.sh
KELO_BUILD_TARGETS="kelo-bench" scripts/build.sh build
build/bin/kelo-bench --host --runs "${1:-11}"
