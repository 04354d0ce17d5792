#!/usr/bin/env bash
# Runs the reporter on N simulated machines with mutated files and counts
# what went wrong. Usage: scripts/mutate-machines.sh [N] [SEED]
#
# Each machine is put together from the public dumps in tests/data (a
# processor dump, an SMBIOS table, a machine's ACPI tables, a PCI dump, SPD
# images; super-I/O chips and SMBus monitor chips from their register dumps,
# an Apple SMC key dump, drives' IDENTIFY and SMART pages, monitors' EDID;
# and a machine.json with an embedded controller, the vendors' display
# libraries, HID supplies, UPS and ESA devices among its settings), then
# mutated: bits flipped, files cut, files swapped with one another or with
# a dump of another kind, machine.json numbers made absurd (-1e308, 2^64,
# negative, fractions, texts), HID answers garbled; and, in forms the
# loader takes, so that most machines reach the scan: hex digits of a text
# dump changed, bits flipped in a table's body, chips' register values
# changed. Machine I of seed S is the same on every run, so a finding is
# replayed by running the same N and SEED again (or KELO_MUTATE_ONLY=I).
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
# (60), KELO_MUTATE_KEEP=DIR keeps the machines of the findings there, and
# those of the jobs that ended with status 1 in DIR/status1 (default: a
# folder printed at the end). The build before the jobs runs KELO_JOBS
# compilers (as many as processors when unset).
#
# Counted: aborts (a sanitizer report, a death by a signal, or an exit
# status other than 0, 1 and 2), jobs past the slow bound, jobs killed at
# the limit, and what a job left behind (anything in its temporary folder,
# its simulated objects in its lock folder); and the share of the machines that
# reached the scan (every job the loader did not refuse with status 2).
# The script fails when any of the first four counts is not zero.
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
