#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz/*.cpp, clang with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) in build-fuzz/ and runs
# every target for SECONDS (60 when not given), at most as many fuzzing
# processes at once as the machine has processors. Corpora grow in
# build-fuzz/corpus/TARGET, seeded from the public test data and
# tests/fuzz/seeds; an input that fails is written to
# build-fuzz/findings/TARGET/ and the script fails. Keep a failing input as
# tests/fuzz/regressions/TARGET/NAME so the ordinary test run replays it.
#
# libFuzzer's time-out is wall time, so a busy machine can make any input
# late. An input kept as a time-out or a slow unit is therefore run again
# alone before it counts, the target's time-out bounding the processor time
# it uses: one that passes is reported as slow under load, with its times,
# and moved to build-fuzz/slow/TARGET/; one that fails again is a finding. A crash, a
# sanitizer report, a leak or running out of memory is a finding at once.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   KELO_FUZZ_PARALLEL  how many fuzzing processes run at a time (default:
#                       the processor count)
#   KELO_FUZZ_WORKERS   processes for every target instead of the table below
#   KELO_FUZZ_ARGS      further libFuzzer options for every target

# Seeds: every file of a test-data folder, smallest first and at most
# `limit` of them, copied once into the target's corpus (prefixed by a
# selector byte where the target takes one).
seed_files() {  # DIR PATTERN LIMIT MAXBYTES
  [ -d "$1" ] || return 0
  find "$1" -type f -name "$2" ! -name README.md ! -name 'LICENSE.*' -size -"$4"c -printf '%s %p\n' 2>/dev/null | sort -n | head -n "$3" | cut -d' ' -f2-
}
seed() {  # TARGET PREFIX-HEX FILE...
  local target=$1 prefix=$2 f out
  shift 2
  for f in "$@"; do
    out="build-fuzz/corpus/$target/seed-$(basename "$f")"
    [ -e "$out" ] && continue
    if [ -n "$prefix" ]; then { printf "\\x$prefix"; cat "$f"; } > "$out"; else cp "$f" "$out"; fi
  done
}
seed_all() {  # TARGET...
  local t files out d source f
  for t in "$@"; do
    mkdir -p "build-fuzz/corpus/$t" "build-fuzz/findings/$t"
    [ -d "tests/fuzz/seeds/$t" ] && seed "$t" "" tests/fuzz/seeds/"$t"/*
    case $t in
      pci_dump|chipset)
        mapfile -t files < <(seed_files "$testdata/pci" '*' 60 65536 | grep -v README)
        seed "$t" "" "${files[@]}" ;;
      cpuid_dump|processors)
        mapfile -t files < <(seed_files "$testdata/cpuid" '*.txt' 200 20000)
        seed "$t" "" "${files[@]}" ;;
      smbios)
        mapfile -t files < <(seed_files "$testdata/smbios" '*.dat' 40 100000)
        seed "$t" 00 "${files[@]}"
        mapfile -t files < <(seed_files "$testdata/smbios" '*.[dD][mM][iI]' 40 100000)
        seed "$t" 01 "${files[@]}"
        mapfile -t files < <(seed_files "$testdata/smbios" '*.dump' 40 100000; seed_files "$testdata/smbios" '*.bin' 40 100000)
        seed "$t" 02 "${files[@]}" ;;
      spd)
        mapfile -t files < <(seed_files "$testdata/spd" '*.bin' 60 5000)
        seed "$t" "" "${files[@]}" ;;
      edid)
        mapfile -t files < <(seed_files "$testdata/edid" '*.bin' 20 40000)
        seed "$t" "" "${files[@]}" ;;
      superio_dump)
        mapfile -t files < <(seed_files "$testdata/superio" '*.pb.txt' 10 300000)
        seed "$t" 00 "${files[@]}"
        mapfile -t files < <(seed_files "$testdata/superio" '*.isadump.txt' 10 10000)
        seed "$t" 01 "${files[@]}" ;;
      drives)
        mapfile -t files < <(seed_files "$testdata/drives" '*.skblob' 40 100000)
        seed "$t" 00 "${files[@]}"
        seed "$t" 01 "${files[@]:0:3}" ;;
      acpi)
        # Each machine's FADT and MCFG as the table part (a selector byte, the
        # part's length, the tables, no namespace), once from the
        # firmware-table call (0) and once from physical memory (1).
        for d in "$testdata"/acpi/*/; do
          [ -f "$d/facp.dat" ] || continue
          for source in 0 1; do
            out="build-fuzz/corpus/$t/seed-$(basename "$d")-$source"
            [ -e "$out" ] && continue
            { cat "$d/facp.dat"; [ ! -f "$d/mcfg.dat" ] || cat "$d/mcfg.dat"; } |
              perl -e 'binmode STDIN; binmode STDOUT; local $/; my $t = <STDIN>;
                print pack("CV", $ARGV[0], length $t), $t, "\0"' "$source" > "$out"
          done
        done ;;
      texts)
        # A connected display connector of the DRM class with each EDID.
        for f in $(seed_files "$testdata/edid" '*.bin' 5 40000); do
          out="build-fuzz/corpus/$t/seed-drm-$(basename "$f")"
          [ -e "$out" ] || { printf '\x04card0-HDMI-A-1\0connected\n\0'; cat "$f"; } > "$out"
        done ;;
      spd_smbus)
        # Each dump as the image of one module, the slave by its size, 40 °C.
        mapfile -t files < <(seed_files "$testdata/spd" '*.bin' 60 5000)
        seed "$t" '03\x28' "${files[@]}" ;;
      superio_monitors)
        # The banked dumps and isadump grids in the target's layout: the row of
        # its chip table (34 the NCT6796D, 28 a W83667HG, 4 the IT8665E, 3 the
        # IT8655E), no fan controls, every register readable, then the
        # configuration registers and the banks.
        superio_seed() {  # ROW FILE
          out="build-fuzz/corpus/$t/seed-$(basename "$2")"
          [ -e "$out" ] && return 0
          perl -e 'my ($row, $file) = @ARGV; open my $f, "<", $file or die;
            my (@cfg, @banks, $ctx, $bank, $key);
            @cfg = (0xFF) x 256;
            while (<$f>) {
              if (/^registers \{/) { $ctx = "r" } elsif (/^hm_data \{/) { $ctx = "h"; undef $bank }
              elsif (/^\s*key: (\d+)/) { if ($ctx eq "h" && !defined $bank) { $bank = $1 } else { $key = $1 } }
              elsif (/^\s*value: (\d+)/) {
                if ($ctx eq "r") { $cfg[$key] = $1 if $key < 256 }
                elsif (defined $bank && $bank < 16 && $key < 256) { $banks[$bank * 256 + $key] = $1 } }
              elsif (/^([0-9a-f]0): ((?:[0-9a-fX]{2} ?){16})/) {
                my $at = hex $1; $ctx = "g";
                for my $v (split / /, $2) { $banks[$at++] = $v =~ /X/ ? 0xFF : hex $v } }
            }
            binmode STDOUT;
            print pack("C", $row), "\0" x 40, pack("C*", @cfg), pack("C*", map { defined $_ ? $_ : 0xFF } @banks);
          ' "$1" "$2" > "$out"
        }
        [ -f "$testdata/superio/nct6796d.pb.txt" ] && superio_seed 34 "$testdata/superio/nct6796d.pb.txt"
        [ -f "$testdata/superio/nct6799d.pb.txt" ] && superio_seed 34 "$testdata/superio/nct6799d.pb.txt"
        for f in "$testdata"/superio/w83667hg*.pb.txt; do [ -f "$f" ] && superio_seed 28 "$f"; done
        [ -f "$testdata/superio/it8665e_ec_0x295.isadump.txt" ] && superio_seed 4 "$testdata/superio/it8665e_ec_0x295.isadump.txt"
        [ -f "$testdata/superio/it8655e_ec_0x295_bank4.isadump.txt" ] && superio_seed 3 "$testdata/superio/it8655e_ec_0x295_bank4.isadump.txt"
        true ;;
      mc_readers)
        # The host bridge of each lspci dump (its first function) before
        # every function's bytes, the reader by the dump's number.
        if [ ! -e "build-fuzz/corpus/$t/.seeded" ]; then
          mapfile -t files < <(seed_files "$testdata/pci" '*' 60 65536 | grep -v README)
          n=0
          for f in "${files[@]}"; do
            n=$((n + 1))
            perl -ne 'BEGIN { binmode STDOUT; $n = shift; @f = () }
              if (/^[0-9a-f]+:[0-9a-f]+(:[0-9a-f]+)?\.[0-7] /) { push @f, ""; next }
              $f[-1] .= pack("H*", join("", split(/ /, $1))) if @f && /^[0-9a-f]+: ((?:[0-9a-f]{2} ?)+)$/;
              END { exit 1 unless @f; my $b = substr($f[0] . ("\xFF" x 256), 0, 256);
                print pack("v", $n), $b, join("", @f) }' "$n" < "$f" > "build-fuzz/corpus/$t/seed-$(basename "$f")" ||
              rm -f "build-fuzz/corpus/$t/seed-$(basename "$f")"
          done
          touch "build-fuzz/corpus/$t/.seeded"
        fi ;;
      superio_scan)
        # Each chip's configuration registers as every logical device's.
        for f in $(seed_files "$testdata/superio" '*.pb.txt' 10 300000); do
          out="build-fuzz/corpus/$t/seed-$(basename "$f")"
          [ -e "$out" ] || perl -e 'my @cfg = (0xFF) x 256; my ($ctx, $key);
            while (<>) {
              if (/^registers \{/) { $ctx = "r" } elsif (/^\w+ \{/) { $ctx = "" }
              elsif ($ctx eq "r" && /^\s*key: (\d+)/) { $key = $1 }
              elsif ($ctx eq "r" && /^\s*value: (\d+)/) { $cfg[$key] = $1 if $key < 256 } }
            binmode STDOUT; print "\0\xFF\xFF\xFF\xFF", pack("C*", @cfg) x 16' "$f" > "$out"
        done ;;
      pci_caps)
        # Each function's configuration space of the lspci dumps, as bytes.
        if [ ! -e "build-fuzz/corpus/$t/.seeded" ]; then
          mapfile -t files < <(seed_files "$testdata/pci" '*' 60 65536 | grep -v README)
          for f in "${files[@]}"; do
            # perl is part of every Debian system (perl-base is essential).
            perl -ne 'BEGIN { $n = 0; $out = shift }
              if (/^[0-9a-f]+:[0-9a-f]+(:[0-9a-f]+)?\.[0-7] /) { close OUT if $n; $n++;
                open OUT, ">", "$out-$n" or die; binmode OUT; next }
              print OUT pack("H*", join("", split(/ /, $1))) if $n && /^[0-9a-f]+: ((?:[0-9a-f]{2} ?)+)$/;
              ' -- "build-fuzz/corpus/$t/seed-$(basename "$f")" < "$f"
          done
          touch "build-fuzz/corpus/$t/.seeded"
        fi ;;
    esac
  done
}

# Processes per target. The targets that run a whole scan, machine or
# library per input (thousands of simulated driver calls each) get several,
# so that they come nearer a campaign's depth in the same time as the
# decoders that take their bytes directly (the counts follow each target's
# inputs per second over a 600 s run on a 15-processor machine). The
# processes of one target share its corpus and take up each other's new
# inputs as they go.
declare -A workers=(
  [display_libraries]=15 [spd_smbus]=12 [chipset]=7 [superio_monitors]=5
  [cpuid_dump]=4 [mc_readers]=4 [smbios]=4 [monitor_registers]=4 [platform_answers]=4 [processors]=3
  [profile]=2 [cipher]=2 [report]=2 [superio_dump]=2 [monitor_answers]=2 [processor_answers]=2
  [display_thunks]=2 [texts]=2
)
workers_of() { echo "${KELO_FUZZ_WORKERS:-${workers[$1]:-1}}"; }

# The time-out of one input, in seconds: 25, or the last -timeout= of
# KELO_FUZZ_ARGS.
input_timeout() {
  local a t=25
  for a in ${KELO_FUZZ_ARGS:-}; do
    [[ $a == -timeout=* ]] && t=${a#-timeout=}
  done
  echo "$t"
}

# How one fuzzing process ended, from its status and its log: "ok", "late"
# when libFuzzer gave up on an input's time, else "finding".
process_end() {  # STATUS LOG
  if [ "$1" -eq 0 ]; then
    echo ok
  elif [ "$1" -eq 70 ] && grep -qs '^SUMMARY: libFuzzer: timeout' "$2"; then
    echo late
  else
    echo finding
  fi
}

# The scratch folders of fuzzing processes that ended without their exit
# handlers (a time-out, a crash): each carries its process's id.
remove_scratch() {
  local d pid
  for d in /dev/shm/kelo-fuzz-*-*; do
    [ -d "$d" ] || continue
    pid=${d#/dev/shm/kelo-fuzz-}
    pid=${pid%%-*}
    [[ "$pid" =~ ^[0-9]+$ ]] && ! kill -0 "$pid" 2>/dev/null && rm -rf "$d"
  done
  return 0
}

# Runs each input that TARGET kept in ARTIFACTS as a time-out or a slow
# unit again, one at a time and without the campaign's other processes of
# the target. The processes beside it are not ours to stop, so the input's
# own cost is its processor time: within the time-out it passes, moves to
# build-fuzz/slow/TARGET/ and gets a line "slow under load"; past it, or
# still running after four times the time-out (an input that blocks uses no
# processor), it is left with its log beside it. Fails when one did.
replay_late() {  # TARGET ARTIFACTS
  local t=$1 artifacts=$2 f name start end status=0 rc limit cpu
  limit=$(input_timeout)
  while IFS= read -r f; do
    name=$(basename "$f")
    start=$(date +%s%N)
    rc=0
    cpu=$(TIMEFORMAT='%U %S'; { time prlimit --cpu="$limit" build-fuzz/bin/fuzz_"$t" -timeout=$((4 * limit)) \
            -rss_limit_mb=2048 "$f" > "$f.replay.log" 2>&1; } 2>&1) || rc=$?
    end=$(date +%s%N)
    remove_scratch
    cpu=$(echo "$cpu" | awk 'NF == 2 { printf "%.2f", $1 + $2 }')
    if [ $rc -eq 0 ]; then
      mkdir -p "build-fuzz/slow/$t"
      mv -f "$f" "build-fuzz/slow/$t/$name"
      rm -f "$f.replay.log"
      printf '%-22s slow under load: %s took %d.%02d s alone, %s s of processor time (the time-out is %s s)\n' \
        "$t" "$name" $(((end - start) / 1000000000)) $(((end - start) / 10000000 % 100)) "${cpu:-?}" "$limit"
    else
      printf '%-22s %s failed again alone, status %d\n' "$t" "$name" "$rc"
      status=1
    fi
  done < <(find "$artifacts" -maxdepth 1 -type f \( -name 'timeout-*' -o -name 'slow-unit-*' \) ! -name '*.log' | sort)
  return $status
}

# Each target: its own corpus first (where new inputs go), then its kept
# regression inputs; its dictionary where the input is keyed.
run_one() {
  local t=$1 n=$2 dict=() log="build-fuzz/findings/$1.log" k found=0 late=0 rc end f
  # This run's inputs gather apart and join the findings once judged.
  local artifacts="build-fuzz/artifacts/$t"
  rm -rf "$artifacts" && mkdir -p "$artifacts" "build-fuzz/findings/$t"
  [ -f "tests/fuzz/dict/$t.dict" ] && dict=(-dict="tests/fuzz/dict/$t.dict")
  # The kept inputs, less those held back until a fix lands elsewhere.
  local kept="build-fuzz/regressions/$t"
  rm -rf "$kept" && mkdir -p "$kept"
  for f in tests/fuzz/regressions/"$t"/*; do
    [ -f "$f" ] && [ "$(basename "$f")" != held_back.txt ] || continue
    grep -qsE "^$(basename "$f")([[:space:]]|#|\$)" "tests/fuzz/regressions/$t/held_back.txt" || cp "$f" "$kept/"
  done
  rm -f "$log".*
  # The plain power schedule: the entropic one's bookkeeping of rare
  # features costs more than the input itself on the targets that run a
  # whole decoder (every input reaches thousands of features), and halved
  # their inputs per second. KELO_FUZZ_ARGS=-entropic=1 brings it back.
  # Each process's status is written down beside its log: bash's own
  # record of a finished background job can be gone by the time it is
  # asked for.
  for ((k = 1; k <= n; ++k)); do
    (
      rc=0
      # shellcheck disable=SC2086
      build-fuzz/bin/fuzz_"$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len=65536 -entropic=0 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" ${KELO_FUZZ_ARGS:-} \
        "build-fuzz/corpus/$t" "$kept" > "$log.$k" 2>&1 || rc=$?
      echo $rc > "$log.$k.status"
    ) &
  done
  wait
  remove_scratch
  for ((k = 1; k <= n; ++k)); do
    rc=$(cat "$log.$k.status" 2>/dev/null || echo 1)
    end=$(process_end "$rc" "$log.$k")
    [ "$end" != finding ] || found=1
    [ "$end" != late ] || late=1
  done
  rm -f "$log".*.status
  cat "$log".* > "$log" && rm -f "$log".*
  local inputs cov
  inputs=$(grep -h 'stat::number_of_executed_units' "$log" | awk '{s+=$2} END {print s+0}')
  cov=$(grep -hoE '^#[0-9]+.*cov: [0-9]+' "$log" | sed 's/.*cov: //' | sort -n | tail -1)
  # A process that gave up on an input's time counts only if that input
  # also fails alone; slow units never stop a process, but get the same look.
  if [ $late -eq 1 ] && ! compgen -G "$artifacts/timeout-*" > /dev/null; then
    found=1  # gave up on an input it did not keep
  fi
  replay_late "$t" "$artifacts" || found=1
  for f in "$artifacts"/* "$artifacts"/.[!.]*; do
    [ ! -e "$f" ] || mv -f "$f" "build-fuzz/findings/$t/"
  done
  rmdir "$artifacts"
  if [ $found -eq 0 ]; then
    printf '%-22s %10s inputs (%d/s, %d process(es)), coverage %s, no finding%s\n' \
      "$t" "$inputs" $((inputs / (seconds > 0 ? seconds : 1))) "$n" "${cov:-?}" \
      "$([ $late -eq 0 ] || echo ' (a process ended early on a late input)')"
  else
    printf '%-22s FAILED (see %s; the input is in build-fuzz/findings/%s/)\n' "$t" "$log" "$t"
    grep -m3 -E 'ERROR|runtime error|fuzz target:' "$log" || true
    return 1
  fi
}

# Runs every TARGET, at most BUDGET fuzzing processes at a time: the targets
# with the most processes first, the others queued until theirs are free.
# Fails when one target did.
run_all() {  # BUDGET TARGET...
  local budget=$1 status=0 used=0 started i t n rc order fifo ends
  shift
  local -A running=()  # target -> processes
  # Each target's end comes back as a line "TARGET STATUS" through a pipe
  # this shell holds open, so none is lost however soon it ends.
  fifo=$(mktemp -d)
  mkfifo "$fifo/ends"
  exec {ends}<>"$fifo/ends"
  rm -rf "$fifo"
  mapfile -t order < <(for t in "$@"; do echo "$(workers_of "$t") $t"; done | sort -k1,1nr -k2 | cut -d' ' -f2)
  while [ ${#order[@]} -gt 0 ] || [ ${#running[@]} -gt 0 ]; do
    # The first waiting target that fits the free processes starts next.
    started=
    for i in "${!order[@]}"; do
      t=${order[$i]}
      n=$(workers_of "$t")
      [ "$n" -le "$budget" ] || n=$budget
      if [ $((used + n)) -le "$budget" ]; then
        { rc=0; run_one "$t" "$n" || rc=$?; echo "$t $rc" >&"$ends"; } &
        running[$t]=$n
        used=$((used + n))
        unset "order[$i]"
        started=1
      fi
    done
    order=("${order[@]}")
    [ -z "$started" ] || continue
    read -r -u "$ends" t rc
    [ "$rc" -eq 0 ] || status=1
    used=$((used - running[$t]))
    unset "running[$t]"
  done
  exec {ends}>&-
  return $status
}

main() {
  set -euo pipefail
  cd "$(dirname "$0")/.."
  seconds=${1:-60}
  shift || true
  local budget=${KELO_FUZZ_PARALLEL:-$(nproc)}
  if [[ ! "$budget" =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz.sh: KELO_FUZZ_PARALLEL must be a positive number of processes, not \"$budget\"" >&2
    exit 2
  fi
  scripts/setup.sh
  CC=clang-14 CXX=clang++-14 scripts/build.sh build-fuzz -DKELO_FUZZ=ON -DKELO_TESTS=OFF

  testdata=$(pwd)/tests/data
  targets=("$@")
  if [ ${#targets[@]} -eq 0 ]; then
    for f in tests/fuzz/*.cpp; do
      name=$(basename "$f" .cpp)
      [ "$name" = replay_main ] || targets+=("$name")
    done
  fi
  seed_all "${targets[@]}"

  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

  run_all "$budget" "${targets[@]}"
}

# Sourced (by the tests of this script), it only defines its functions.
[[ "${BASH_SOURCE[0]}" != "$0" ]] || main "$@"
