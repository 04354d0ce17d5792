#!/usr/bin/env bash
# Measures how the job meets the faults of a user's machine, with more rounds
# than the tests run. Usage: scripts/job-faults.sh [ROUNDS] [SEED]
#
# On a simulated machine from the public dumps, against the stand-in upload
# service on a loopback port of its own (nothing goes to the network):
#   - ROUNDS jobs killed with SIGKILL at random moments of a job's time, each
#     followed by a normal job, which must give the same report as the first
#     one and find the temporary folder as a job leaves it, with the killed
#     job's simulated objects gone from the account's lock folder;
#   - ROUNDS pairs of jobs at once on one machine, both to give the report;
#   - a full temporary folder (a small tmpfs in a private mount name space,
#     needs root), one line and a non-zero status, then a job with room;
#   - ROUNDS jobs whose upload service is killed with SIGKILL at a random
#     moment: each job gives the report or one line and exit 1.
# The programs are build/'s (only the reporter and the service are built);
# KELO_FAULTS_PROGRAMS=DIR runs the ones in DIR and builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-50}
seed=${2:-1}
if [ -n "${KELO_FAULTS_PROGRAMS:-}" ]; then
  bin=$KELO_FAULTS_PROGRAMS
else
  KELO_BUILD_TARGETS="kelo-reporter kelo-upload-service" scripts/build.sh build
  bin=build/bin
fi
exec python3 scripts/job_faults.py --programs "$bin" --data tests/data --rounds "$rounds" --seed "$seed"
