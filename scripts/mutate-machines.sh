#!/usr/bin/env bash
# Runs the reporter on N simulated machines with mutated files and counts
# what went wrong. Usage: scripts/mutate-machines.sh [N] [SEED]
#
# Each machine is put together from the public dumps in tests/data (a
# processor dump, an SMBIOS table, a machine's ACPI tables, a PCI dump, SPD
# images, and a machine.json with HID supplies, UPS and ESA devices among
# its settings), then mutated: bits flipped, files cut, files swapped with
# one another or with a dump of another kind, machine.json numbers made
# absurd (-1e308, 2^64, negative, fractions, texts), HID answers garbled.
# Machine I of seed S is the same on every run, so a finding is replayed by
# running the same N and SEED again (or KELO_MUTATE_ONLY=I).
#
# The programs are the reporter and the stand-in upload service of the
# ASan/UBSan tree build-asan/, built first (only those two targets);
# KELO_MUTATE_PROGRAMS=DIR runs the ones in DIR and builds nothing. The
# reporter uploads to a stand-in on a loopback port of its own: nothing
# goes to the network. Every job gets a private temporary folder
# (XDG_RUNTIME_DIR and TMPDIR), no display and no terminal.
#
# Settings: KELO_MUTATE_JOBS jobs at once (3), KELO_MUTATE_LIMIT seconds
# before a job is killed (120), KELO_MUTATE_SLOW seconds that count as slow
# (60), KELO_MUTATE_KEEP=DIR keeps the machines that failed there (default:
# a folder printed at the end).
#
# Counted: aborts (a sanitizer report, a death by a signal, or an exit
# status other than 0, 1 and 2), jobs past the slow bound, jobs killed at
# the limit, and what a job left behind (anything in its temporary folder,
# its simulated objects in /dev/shm). The script fails when any count is
# not zero.
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-2000}
seed=${2:-1}
if [ -n "${KELO_MUTATE_PROGRAMS:-}" ]; then
  bin=$KELO_MUTATE_PROGRAMS
else
  CC=clang-14 CXX=clang++-14 KELO_BUILD_TARGETS="kelo-reporter kelo-upload-service" \
    scripts/build.sh build-asan -DKELO_SANITIZE=ON
  bin=build-asan/bin
fi
exec python3 scripts/mutate_machines.py --programs "$bin" --data tests/data --count "$n" --seed "$seed" \
  --jobs "${KELO_MUTATE_JOBS:-3}" --limit "${KELO_MUTATE_LIMIT:-120}" --slow "${KELO_MUTATE_SLOW:-60}" \
  ${KELO_MUTATE_KEEP:+--keep "$KELO_MUTATE_KEEP"} ${KELO_MUTATE_ONLY:+--only "$KELO_MUTATE_ONLY"}
