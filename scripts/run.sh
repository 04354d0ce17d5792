#!/usr/bin/env bash
# Builds and runs the main job on this machine: the stand-in upload service on
# loopback, the reporter against it, and the results page.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
build/bin/kelo-reporter
