#!/usr/bin/env bash
# QSTCVT benchmark.
#
#   bash bench/run.sh           full sizes; about a minute
#   bash bench/run.sh --quick   small sizes; a few seconds, keeps the
#                               benchmark itself working (CI runs this)
#
# Builds a Release QSTCVT and an input generator in a temporary directory,
# writes the inputs there (the same bytes on every run) and measures:
#
#   1. converting a realistic outline (256 MiB, about 7 million CR LF lines),
#      transcript to /dev/null, against `dd if=IN of=OUT bs=64k` on the same
#      file; target: at most 2.5 times the dd time;
#   2. 200 conversions of a 2 KiB outline, one process each, against 200
#      `cat IN > OUT`; target: at most 1.5 times the cat time;
#   3. peak resident memory (/usr/bin/time -v, "Maximum resident set size")
#      for the 2 KiB outline, the big outline and one 64 MiB line with no CR;
#      target: at most 8 MiB each, and all three within 1 MiB.
#
# Each timed measure runs QSTCVT and its reference in interleaved pairs,
# alternating which of the two goes first, and compares the medians. Every
# timed command writes a new file: the previous output is removed before the
# clock starts, for both sides alike. Nothing is dropped from the page cache.
#
# Exit status: 0 when the benchmark ran (in full mode: and every target was
# met); 3 in full mode when a target was missed; anything else when the
# benchmark itself failed. Quick mode reports the targets but never fails on
# them, since its sizes are too small for the figures to mean much.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)

quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: bash bench/run.sh [--quick]" >&2; exit 2 ;;
esac

mib=$((1024 * 1024))
small_bytes=2048
if [ "$quick" -eq 1 ]; then
  mode=quick
  big_bytes=$((4 * mib))
  long_bytes=$((2 * mib))
  pairs=5
  small_runs=20
else
  mode=full
  big_bytes=$((256 * mib))
  long_bytes=$((64 * mib))
  pairs=9
  small_runs=200
fi

# Prints a message about a failure of the benchmark itself and exits.
fail() {
  echo "bench/run.sh: $*" >&2
  exit 1
}

if [ ! -x /usr/bin/time ]; then
  [ "$(id -u)" -eq 0 ] || fail "/usr/bin/time is missing; install the package 'time'"
  apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends time >/dev/null
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Build the program and the generator.
if ! { cmake -S "$root" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release -DQSTCVT_TESTS=OFF &&
       cmake --build "$tmp/build" -j "$(nproc)"; } >"$tmp/build.log" 2>&1; then
  cat "$tmp/build.log" >&2
  fail "the Release build failed"
fi
bin=$tmp/build/QSTCVT
[ -x "$bin" ] || fail "no QSTCVT in the build directory"
g++ -O2 -std=c++17 -o "$tmp/gen_input" "$root/bench/gen_input.cpp" || fail "the generator did not build"

small_in=$tmp/small.txt
big_in=$tmp/big.txt
long_in=$tmp/long.txt
"$tmp/gen_input" outline "$small_bytes" "$small_in"
"$tmp/gen_input" outline "$big_bytes" "$big_in"
"$tmp/gen_input" line "$long_bytes" "$long_in"
big_lines=$(tr -cd '\r' <"$big_in" | wc -c)

# Prints a byte count as whole MiB or KiB where it is one, else in bytes.
size_label() {
  if [ $(($1 % mib)) -eq 0 ]; then echo "$(($1 / mib)) MiB"
  elif [ $(($1 % 1024)) -eq 0 ]; then echo "$(($1 / 1024)) KiB"
  else echo "$1 bytes"; fi
}

# Prints the median of the numbers given as arguments.
median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 }
    END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs the command given as arguments and sets `elapsed` to its wall time in
# microseconds. A failing command ends the benchmark.
elapsed=0
time_us() {
  local t0 t1
  t0=$EPOCHREALTIME
  "$@" || fail "this command failed: $*"
  t1=$EPOCHREALTIME
  elapsed=$(( ${t1/./} - ${t0/./} ))
}

# The two sides of measure 1: one file converted or copied to $2.
convert_one() { "$bin" "$1" "$2" >/dev/null; }
copy_one() { dd if="$1" of="$2" bs=64k 2>/dev/null; }

# The two sides of measure 2: $small_runs processes, each writing a new file
# from $1 in the empty directory $2.
convert_many() {
  local i
  for ((i = 0; i < small_runs; i++)); do "$bin" "$1" "$2/$i" >/dev/null || return 1; done
}
copy_many() {
  local i
  for ((i = 0; i < small_runs; i++)); do cat "$1" >"$2/$i" || return 1; done
}

# Removes the destination $3 (a file, or when $4 is "dir" a directory that
# is then made again, empty) and times "$1 $2 $3", setting `elapsed`.
time_fresh() {
  if [ "$4" = dir ]; then rm -rf "$3"; mkdir "$3"; else rm -f "$3"; fi
  time_us "$1" "$2" "$3"
}

# Runs $pairs interleaved pairs of the commands "$1 SRC DST" and "$2 SRC DST",
# SRC being $3 and DST $4, each into a fresh DST of kind $5 (see time_fresh),
# after one uncounted warm-up run of each. Sets `ours` and `theirs` to the
# medians of the two sides in microseconds.
ours=0
theirs=0
run_pairs() {
  local ours_cmd=$1 ref_cmd=$2 src=$3 dst=$4 kind=$5 p
  local ours_t=() ref_t=()
  time_fresh "$ours_cmd" "$src" "$dst" "$kind"
  time_fresh "$ref_cmd" "$src" "$dst" "$kind"
  for ((p = 0; p < pairs; p++)); do
    if ((p % 2 == 0)); then
      time_fresh "$ours_cmd" "$src" "$dst" "$kind"; ours_t+=("$elapsed")
      time_fresh "$ref_cmd" "$src" "$dst" "$kind"; ref_t+=("$elapsed")
    else
      time_fresh "$ref_cmd" "$src" "$dst" "$kind"; ref_t+=("$elapsed")
      time_fresh "$ours_cmd" "$src" "$dst" "$kind"; ours_t+=("$elapsed")
    fi
  done
  rm -rf "$dst"
  ours=$(median "${ours_t[@]}")
  theirs=$(median "${ref_t[@]}")
}

# Sets `rss_kib` to the highest "Maximum resident set size" of three
# conversions of $1.
rss_kib=0
peak_rss() {
  local run v
  rss_kib=0
  for ((run = 0; run < 3; run++)); do
    rm -f "$tmp/rss.out"
    /usr/bin/time -v -o "$tmp/rss.txt" "$bin" "$1" "$tmp/rss.out" >/dev/null ||
      fail "QSTCVT failed on $1"
    v=$(awk -F': *' '/Maximum resident set size/ { print $2 }' "$tmp/rss.txt")
    [ -n "$v" ] || fail "no resident set size in the output of /usr/bin/time"
    if ((v > rss_kib)); then rss_kib=$v; fi
  done
  rm -f "$tmp/rss.out"
}

# The converted big outline must be a whole conversion before it is timed.
convert_one "$big_in" "$tmp/check.qst" || fail "QSTCVT failed on the big outline"
[ "$(tail -c 2 "$tmp/check.qst" | od -An -tx1 | tr -d ' ')" = 0d0a ] ||
  fail "the converted big outline does not end in CR LF"
rm -f "$tmp/check.qst"

run_pairs convert_one copy_one "$big_in" "$tmp/out.bin" file
big_ours=$ours big_ref=$theirs
run_pairs convert_many copy_many "$small_in" "$tmp/outdir" dir
many_ours=$ours many_ref=$theirs

peak_rss "$small_in"; rss_small=$rss_kib
peak_rss "$big_in"; rss_big=$rss_kib
peak_rss "$long_in"; rss_long=$rss_kib

# The table. awk does the arithmetic and prints "missed" when a target is
# missed; the exit status follows from that word.
report=$(awk -v mode="$mode" -v pairs="$pairs" -v runs="$small_runs" \
  -v big_label="$(size_label "$big_bytes")" -v big_lines="$big_lines" \
  -v small_label="$(size_label "$small_bytes")" -v long_label="$(size_label "$long_bytes")" \
  -v bo="$big_ours" -v br="$big_ref" -v mo="$many_ours" -v mr="$many_ref" \
  -v rs="$rss_small" -v rb="$rss_big" -v rl="$rss_long" '
  function met(ok) { if (!ok) missed = 1; return ok ? "yes" : "NO" }
  BEGIN {
    printf "QSTCVT benchmark, %s mode: %d interleaved pairs per timed measure, medians\n\n", mode, pairs
    printf "%-44s %10s %10s %7s %8s %5s\n", "timed measure", "QSTCVT", "reference", "ratio", "target", "met"
    r1 = bo / br; r2 = mo / mr
    printf "%-44s %8.3f s %8.3f s %7.2f %8s %5s\n", \
      big_label " outline, " big_lines " lines, vs dd", bo / 1e6, br / 1e6, r1, "<= 2.5", met(r1 <= 2.5)
    printf "%-44s %8.3f s %8.3f s %7.2f %8s %5s\n", \
      runs " x " small_label " outline, vs " runs " x cat", mo / 1e6, mr / 1e6, r2, "<= 1.5", met(r2 <= 1.5)
    printf "\n%-44s %10s %10s %7s %8s %5s\n", "peak resident memory", "max RSS", "", "", "target", "met"
    printf "%-44s %6d KiB %10s %7s %8s %5s\n", small_label " outline", rs, "", "", "<= 8 MiB", met(rs <= 8192)
    printf "%-44s %6d KiB %10s %7s %8s %5s\n", big_label " outline", rb, "", "", "<= 8 MiB", met(rb <= 8192)
    printf "%-44s %6d KiB %10s %7s %8s %5s\n", long_label " line with no CR", rl, "", "", "<= 8 MiB", met(rl <= 8192)
    hi = rs; if (rb > hi) hi = rb; if (rl > hi) hi = rl
    lo = rs; if (rb < lo) lo = rb; if (rl < lo) lo = rl
    printf "%-44s %6d KiB %10s %7s %8s %5s\n", "spread of the three (highest - lowest)", hi - lo, "", "", "<= 1 MiB", met(hi - lo <= 1024)
    printf "\n%s\n", missed ? "some targets missed" : "all targets met"
  }')
echo "$report"

if [ "$quick" -eq 1 ]; then
  echo "(quick mode: small sizes; the targets are shown, not enforced)"
  exit 0
fi
if [ "${report##*$'\n'}" != "all targets met" ]; then
  exit 3
fi
