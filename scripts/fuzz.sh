#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz/*.cpp, clang with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) in build-fuzz/ and runs
# every target for SECONDS (60 when not given), all at once unless
# KELO_FUZZ_PARALLEL bounds the processes. Corpora grow in
# build-fuzz/corpus/TARGET, seeded from the public test data and
# tests/fuzz/seeds; an input that fails is written to
# build-fuzz/findings/TARGET/ and the script fails. Keep a failing input as
# tests/fuzz/regressions/TARGET/NAME so the ordinary test run replays it.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   KELO_FUZZ_PARALLEL  how many fuzzing processes run at a time (default:
#                       every target's at once); a campaign on this machine
#                       sets its processor count
#   KELO_FUZZ_WORKERS   processes for every target instead of the table below
#   KELO_FUZZ_ARGS      further libFuzzer options for every target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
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
for t in "${targets[@]}"; do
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

# Processes per target. The targets that run a whole scan, machine or
# library per input (thousands of simulated driver calls each) get several,
# so that they come nearer a campaign's depth in the same time as the
# decoders that take their bytes directly (the counts follow each target's
# inputs per second over a 600 s run on a 15-processor machine). The
# processes of one target share its corpus and take up each other's new
# inputs as they go.
declare -A workers=(
  [display_libraries]=15 [spd_smbus]=12 [chipset]=7 [superio_monitors]=5
  [cpuid_dump]=4 [smbios]=4 [monitor_registers]=4 [platform_answers]=4 [processors]=3
  [profile]=2 [cipher]=2 [report]=2 [superio_dump]=2 [monitor_answers]=2 [processor_answers]=2
  [display_thunks]=2 [texts]=2
)
workers_of() { echo "${KELO_FUZZ_WORKERS:-${workers[$1]:-1}}"; }

# Each target: its own corpus first (where new inputs go), then its kept
# regression inputs; its dictionary where the input is keyed.
run_one() {
  local t=$1 n=$2 dict=() log="build-fuzz/findings/$1.log" k pids=() failed=0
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
  for ((k = 1; k <= n; ++k)); do
    # shellcheck disable=SC2086
    build-fuzz/bin/fuzz_"$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len=65536 -entropic=0 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$t/" "${dict[@]}" ${KELO_FUZZ_ARGS:-} \
      "build-fuzz/corpus/$t" "$kept" > "$log.$k" 2>&1 &
    pids+=($!)
  done
  for k in "${pids[@]}"; do wait "$k" || failed=1; done
  cat "$log".* > "$log" && rm -f "$log".*
  local inputs cov
  inputs=$(grep -h 'stat::number_of_executed_units' "$log" | awk '{s+=$2} END {print s+0}')
  cov=$(grep -hoE '^#[0-9]+.*cov: [0-9]+' "$log" | sed 's/.*cov: //' | sort -n | tail -1)
  if [ $failed -eq 0 ]; then
    printf '%-22s %10s inputs (%d/s, %d process(es)), coverage %s, no finding\n' \
      "$t" "$inputs" $((inputs / (seconds > 0 ? seconds : 1))) "$n" "${cov:-?}"
  else
    printf '%-22s FAILED (see %s; the input is in build-fuzz/findings/%s/)\n' "$t" "$log" "$t"
    grep -m3 -E 'ERROR|runtime error|fuzz target:' "$log" || true
    return 1
  fi
}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# At most KELO_FUZZ_PARALLEL fuzzing processes at a time (default: every
# target's at once); the targets with the most processes come first.
total=0
for t in "${targets[@]}"; do total=$((total + $(workers_of "$t"))); done
budget=${KELO_FUZZ_PARALLEL:-$total}
mapfile -t order < <(for t in "${targets[@]}"; do echo "$(workers_of "$t") $t"; done | sort -k1,1nr -k2 | cut -d' ' -f2)
status=0
declare -A running=()  # pid -> processes
used=0
reap() {  # waits for one target to end
  local pid=
  wait -n -p pid || status=1
  used=$((used - running[$pid]))
  unset "running[$pid]"
}
# The first waiting target that fits the free processes starts next.
while [ ${#order[@]} -gt 0 ]; do
  started=
  for i in "${!order[@]}"; do
    t=${order[$i]}
    n=$(workers_of "$t")
    [ "$n" -le "$budget" ] || n=$budget
    if [ $((used + n)) -le "$budget" ]; then
      run_one "$t" "$n" &
      running[$!]=$n
      used=$((used + n))
      unset "order[$i]"
      started=1
    fi
  done
  order=("${order[@]}")
  [ -n "$started" ] || reap
done
while [ ${#running[@]} -gt 0 ]; do reap; done
exit $status
