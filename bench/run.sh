#!/usr/bin/env bash
# QSTCVT benchmark.
#
#   bash bench/run.sh [--quick] [--binary PATH] [--against PATH] [--shape NAME]...
#                     [--rounds N]
#
#   --quick        small inputs and few rounds; finishes in seconds, keeps the
#                  benchmark itself working (CI runs this) and never fails on
#                  a target
#   --binary PATH  measure this QSTCVT instead of building one
#   --against PATH time this second QSTCVT build too, in the same rounds
#                  (QSTCVT, the other build, floor, ...), and report the
#                  ratio of the two builds' medians and the quartiles of
#                  that ratio within each round; the targets apply to the
#                  first build only
#   --shape NAME   measure only this shape; may be given more than once.
#                  NAME is one of the shapes below, or "small" for the many
#                  small conversions
#   --rounds N     run N timed rounds per measure (31 in full mode, 3 in
#                  quick mode)
#
# Unless --binary is given, builds a Release QSTCVT from the tree this script
# sits in, in a temporary directory ($TMPDIR or /tmp), and always builds the
# input generator tests/support/gen_input.cpp there. The inputs are written
# there too, the same bytes on every run, one shape at a time, and removed
# when the shape is done.
#
# Timed measures, each in interleaved rounds (QSTCVT, reference, QSTCVT,
# reference, ...) after one uncounted warm-up of each side, comparing the
# medians; the transcript, and the warning that the lf-only shape gives on
# standard error, go to /dev/null. Beside each ratio of medians the
# report gives the quartiles of the ratio within each round: a wide spread
# there means the machine itself moved during the measure.
#
#   1. one 64 MiB input of each shape below, converted to a new file, against
#      `dd bs=64k` copying a file as large as the converted output to a new
#      file: the cost of writing those bytes at all. The reference file is
#      the checked output of an uncounted conversion, made once per shape.
#   2. 200 conversions of a 2 KiB typical outline, one process each, against
#      200 `cat IN > OUT`; target: at most 1.5 times the cat time.
#
# Before every timed command its previous output is removed, outside the
# timed part and for both sides alike: overwriting a file makes even the
# floor noisy on ext4. The input and the reference file are synced to disk
# before the rounds start, so that their write-back does not fall into them.
# Nothing is dropped from the page cache.
#
#   shape     lines                                           target (ratio)
#   typical   0 to 5 spaces, 10 to 80 bytes of text, CR LF    1.5
#   short     0 to 3 spaces, 0 to 6 bytes of text, CR LF      3.0
#   empty     CR LF alone                                     1.3
#   deep      10 to 30 spaces, 10 to 80 bytes of text, CR LF  1.8
#   long      0 to 5 spaces, 2 to 9 KiB of text, CR LF        1.3
#   cr-only   as typical, ended by CR alone                   1.4
#   lf-only   as typical, ended by LF alone (one line)        1.3
#   one-line  one 64 MiB line with no CR and no LF            1.3
#
# Peak resident memory (/usr/bin/time -v, "Maximum resident set size") of
# converting each shape's 64 MiB file to a file, and of 1 GiB of the same
# shape (16 copies of that file, piped in as /dev/stdin and converted to
# /dev/null, so that no 1 GiB file is written), and of the 2 KiB outline;
# target: at most 8 MiB each, and a shape's two figures within 1 MiB of each
# other. Quick mode uses 1 MiB inputs and 4 copies.
#
# Exit status: 0 when the benchmark ran (in full mode: and every target was
# met); 3 in full mode when a target was missed; 2 for a wrong option; 1 when
# the benchmark itself failed.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)

# The shapes in the order they are measured, and their ratio targets.
all_shapes=(typical short empty deep long cr-only lf-only one-line)
declare -A shape_target=(
  [typical]=1.5 [short]=3.0 [empty]=1.3 [deep]=1.8
  [long]=1.3 [cr-only]=1.4 [lf-only]=1.3 [one-line]=1.3
)
small_target=1.5

# Prints the usage text to standard error and exits with status 2.
usage() {
  echo "usage: bash bench/run.sh [--quick] [--binary PATH] [--against PATH] [--shape NAME]... [--rounds N]" >&2
  echo "shapes: ${all_shapes[*]} small" >&2
  exit 2
}

quick=0
binary=
against=
rounds=
chosen=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --binary) [ $# -ge 2 ] || usage; binary=$2; shift ;;
    --against) [ $# -ge 2 ] || usage; against=$2; shift ;;
    --shape)
      [ $# -ge 2 ] || usage
      if [ "$2" != small ] && [ -z "${shape_target[$2]+set}" ]; then
        echo "bench/run.sh: no shape named '$2'" >&2
        usage
      fi
      chosen+=("$2"); shift ;;
    --rounds)
      [ $# -ge 2 ] || usage
      [[ $2 =~ ^[1-9][0-9]{0,3}$ ]] || { echo "bench/run.sh: --rounds takes a number from 1 to 9999" >&2; usage; }
      rounds=$2; shift ;;
    *) usage ;;
  esac
  shift
done

# Returns success when the measure named $1 is to be run.
wanted() {
  local name
  [ ${#chosen[@]} -eq 0 ] && return 0
  for name in "${chosen[@]}"; do [ "$name" = "$1" ] && return 0; done
  return 1
}

mib=$((1024 * 1024))
small_bytes=2048
if [ "$quick" -eq 1 ]; then
  mode=quick
  shape_bytes=$mib
  copies=4
  small_runs=20
  : "${rounds:=3}"
else
  mode=full
  shape_bytes=$((64 * mib))
  copies=16
  small_runs=200
  : "${rounds:=31}"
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
started=$EPOCHREALTIME

if [ -n "$binary" ]; then
  if [ ! -f "$binary" ] || [ ! -x "$binary" ]; then fail "$binary is no executable file"; fi
  bin=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
else
  if ! { cmake -S "$root" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release -DQSTCVT_TESTS=OFF &&
         cmake --build "$tmp/build" -j "$(nproc)"; } >"$tmp/build.log" 2>&1; then
    cat "$tmp/build.log" >&2
    fail "the Release build failed"
  fi
  bin=$tmp/build/QSTCVT
  [ -x "$bin" ] || fail "no QSTCVT in the build directory"
fi
other=
if [ -n "$against" ]; then
  if [ ! -f "$against" ] || [ ! -x "$against" ]; then fail "$against is no executable file"; fi
  other=$(cd "$(dirname "$against")" && pwd)/$(basename "$against")
fi
gen=$tmp/gen_input
g++ -O2 -std=c++17 -o "$gen" "$root/tests/support/gen_input.cpp" || fail "the generator did not build"

# Prints a byte count as whole GiB, MiB or KiB where it is one, else in
# bytes.
size_label() {
  if [ $(($1 % (1024 * mib))) -eq 0 ]; then echo "$(($1 / (1024 * mib))) GiB"
  elif [ $(($1 % mib)) -eq 0 ]; then echo "$(($1 / mib)) MiB"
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

# The two sides of measure 1: file $1 converted or copied to the new file $2.
convert_one() { "$bin" "$1" "$2" >/dev/null 2>&1; }
convert_other() { "$other" "$1" "$2" >/dev/null 2>&1; }
copy_one() { dd if="$1" of="$2" bs=64k 2>/dev/null; }

# The two sides of measure 2: $small_runs processes, each writing a new file
# from $1 in the empty directory $2.
convert_many() {
  local i
  for ((i = 0; i < small_runs; i++)); do "$bin" "$1" "$2/$i" >/dev/null 2>&1 || return 1; done
}
convert_many_other() {
  local i
  for ((i = 0; i < small_runs; i++)); do "$other" "$1" "$2/$i" >/dev/null 2>&1 || return 1; done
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

# Prints the lower and upper quartiles of the numbers given as arguments,
# as "Q1-Q3" with two decimals, taking the nearest ranks.
quartiles() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { lo = int((NR + 3) / 4); hi = int((3 * NR + 3) / 4); printf "%.2f-%.2f\n", v[lo], v[hi] }'
}

# Runs one uncounted warm-up of each side and then $rounds interleaved rounds
# of "$1 $2 DST" and "$3 $4 DST", QSTCVT's side first, each into a fresh DST
# $5 of kind $6 (see time_fresh). When $7 is given, every output of the
# first command must be $7 bytes long. When $8 is given, it is the other
# build's command, run on $2 between the two sides of every round, with the
# same check. Sets `ours` and `theirs` to the medians of the two sides in
# microseconds, and `spread` to the quartiles of the ratio within each round
# (the sides of a round run back to back), which shows how much the machine
# moved during the measure; with $8, also `others` to the other build's
# median and `other_spread` to the quartiles of QSTCVT over the other build
# within each round.
ours=0
theirs=0
spread=
others=-
other_spread=-
run_rounds() {
  local ours_cmd=$1 ours_src=$2 ref_cmd=$3 ref_src=$4 dst=$5 kind=$6 size=${7:-} other_cmd=${8:-} r
  local ours_t=() ref_t=() other_t=() ratios=() other_ratios=()
  time_fresh "$ours_cmd" "$ours_src" "$dst" "$kind"
  [ -z "$other_cmd" ] || time_fresh "$other_cmd" "$ours_src" "$dst" "$kind"
  time_fresh "$ref_cmd" "$ref_src" "$dst" "$kind"
  for ((r = 0; r < rounds; r++)); do
    time_fresh "$ours_cmd" "$ours_src" "$dst" "$kind"; ours_t+=("$elapsed")
    if [ -n "$size" ] && [ "$(stat -c %s "$dst")" != "$size" ]; then
      fail "QSTCVT wrote $(stat -c %s "$dst") bytes instead of $size from $ours_src"
    fi
    if [ -n "$other_cmd" ]; then
      time_fresh "$other_cmd" "$ours_src" "$dst" "$kind"; other_t+=("$elapsed")
      if [ -n "$size" ] && [ "$(stat -c %s "$dst")" != "$size" ]; then
        fail "the other build wrote $(stat -c %s "$dst") bytes instead of $size from $ours_src"
      fi
      other_ratios+=("$(awk -v a="${ours_t[r]}" -v b="$elapsed" 'BEGIN { printf "%.4f", a / b }')")
    fi
    time_fresh "$ref_cmd" "$ref_src" "$dst" "$kind"; ref_t+=("$elapsed")
    ratios+=("$(awk -v a="${ours_t[r]}" -v b="$elapsed" 'BEGIN { printf "%.4f", a / b }')")
  done
  rm -rf "$dst"
  ours=$(median "${ours_t[@]}")
  theirs=$(median "${ref_t[@]}")
  spread=$(quartiles "${ratios[@]}")
  if [ -n "$other_cmd" ]; then
    others=$(median "${other_t[@]}")
    other_spread=$(quartiles "${other_ratios[@]}")
  fi
}

# Sets `rss_kib` to the "Maximum resident set size" that /usr/bin/time -v
# wrote to $tmp/rss.txt.
rss_kib=0
read_rss() {
  rss_kib=$(awk -F': *' '/Maximum resident set size/ { print $2 }' "$tmp/rss.txt")
  [ -n "$rss_kib" ] || fail "no resident set size in the output of /usr/bin/time"
}

# Sets `rss_kib` to the peak resident memory of converting the file $1 to a
# new file.
rss_of_file() {
  rm -f "$tmp/rss.out"
  /usr/bin/time -v -o "$tmp/rss.txt" "$bin" "$1" "$tmp/rss.out" >/dev/null 2>&1 ||
    fail "QSTCVT failed on $1"
  rm -f "$tmp/rss.out"
  read_rss
}

# Writes $2 copies of the file $1 to standard output.
repeat_file() {
  local i
  for ((i = 0; i < $2; i++)); do cat "$1" || return 1; done
}

# Sets `rss_kib` to the peak resident memory of converting $2 copies of the
# file $1, read from a pipe as /dev/stdin, to /dev/null.
rss_of_pipe() {
  repeat_file "$1" "$2" |
    /usr/bin/time -v -o "$tmp/rss.txt" "$bin" /dev/stdin /dev/null >/dev/null 2>&1 ||
    fail "QSTCVT failed on $2 copies of $1 from a pipe"
  read_rss
}

# One tab-separated line per result, which the report below formats:
#   time  LABEL  OUTPUT_BYTES  QSTCVT_US  REFERENCE_US  TARGET  SPREAD
#         OTHER_US  OTHER_SPREAD (both "-" without --against)
#   rss   LABEL  FILE_KIB  PIPE_KIB (or "-")
results=$tmp/results.tsv
: >"$results"

shape_label=$(size_label "$shape_bytes")
pipe_label=$(size_label $((shape_bytes * copies)))
in=$tmp/in.txt
ref=$tmp/ref.bin
out=$tmp/out.bin
for shape in "${all_shapes[@]}"; do
  wanted "$shape" || continue
  "$gen" "$shape" "$shape_bytes" "$in" || fail "the generator failed on $shape"
  # An uncounted conversion that must succeed and end in CR LF; its output
  # is the reference file for dd.
  rm -f "$ref"
  convert_one "$in" "$ref" || fail "QSTCVT failed on the $shape input"
  [ "$(tail -c 2 "$ref" | od -An -tx1 | tr -d ' ')" = 0d0a ] ||
    fail "the converted $shape input does not end in CR LF"
  out_bytes=$(stat -c %s "$ref")
  sync "$in" "$ref"
  run_rounds convert_one "$in" copy_one "$ref" "$out" file "$out_bytes" ${other:+convert_other}
  printf 'time\t%s (%s)\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$shape" "$shape_label" "$out_bytes" \
    "$ours" "$theirs" "${shape_target[$shape]}" "$spread" "$others" "$other_spread" >>"$results"
  rm -f "$ref"
  rss_of_file "$in"; rss_file=$rss_kib
  rss_of_pipe "$in" "$copies"; rss_pipe=$rss_kib
  printf 'rss\t%s\t%s\t%s\n' "$shape" "$rss_file" "$rss_pipe" >>"$results"
  rm -f "$in"
done

if wanted small; then
  small_in=$tmp/small.txt
  "$gen" typical "$small_bytes" "$small_in" || fail "the generator failed on the small input"
  run_rounds convert_many "$small_in" copy_many "$small_in" "$tmp/outdir" dir "" ${other:+convert_many_other}
  printf 'time\t%s\t-\t%s\t%s\t%s\t%s\t%s\t%s\n' \
    "$small_runs x $(size_label "$small_bytes") typical, floor $small_runs x cat" \
    "$ours" "$theirs" "$small_target" "$spread" "$others" "$other_spread" >>"$results"
  rss_of_file "$small_in"
  printf 'rss\t%s\t%s\t-\n' "$(size_label "$small_bytes") typical" "$rss_kib" >>"$results"
fi

finished=$EPOCHREALTIME
duration=$(( (${finished/./} - ${started/./} + 500000) / 1000000 ))

# The report. awk does the arithmetic and collects what was missed; in full
# mode the last line is "all targets met" exactly when nothing was missed.
# Quick mode's inputs are too small for the targets to mean anything, so it
# shows them without a verdict.
report=$(awk -F'\t' -v mode="$mode" -v rounds="$rounds" -v shape_label="$shape_label" \
  -v pipe_label="$pipe_label" -v duration="$duration" -v other="$other" '
  function mib(b) { return sprintf("%.1f MiB", b / 1048576) }
  function miss(what) { missed = missed "\n  " what }
  function verdict(ok) { return mode == "quick" ? "-" : ok ? "yes" : "NO" }
  $1 == "time" { nt++; tl[nt] = $2; tb[nt] = $3; to[nt] = $4; tr[nt] = $5; tt[nt] = $6; ts[nt] = $7; tx[nt] = $8; txs[nt] = $9 }
  $1 == "rss" { nr++; rl[nr] = $2; rf[nr] = $3; rp[nr] = $4 }
  END {
    printf "QSTCVT benchmark, %s mode: %d interleaved rounds per timed measure, medians\n", mode, rounds
    printf "floor: dd bs=64k copying a file as large as the converted output; transcript to /dev/null\n"
    printf "ratio: QSTCVT median over floor median; rounds Q1-Q3: quartiles of the ratio within each round\n"
    if (other != "") {
      printf "other build: %s, timed in the same rounds; vs other: QSTCVT median over the other build'\''s,\n", other
      printf "  with the quartiles of that ratio within each round\n"
    }
    printf "\n"
    if (nt) {
      printf "%-44s %10s %9s %9s %6s %7s %4s %13s", "timed measure", "output", "QSTCVT", "floor", "ratio", "target", "met", "rounds Q1-Q3"
      if (other != "") printf " %9s %6s %8s %13s", "other", "ratio", "vs other", "rounds Q1-Q3"
      printf "\n"
    }
    for (i = 1; i <= nt; i++) {
      ratio = to[i] / tr[i]
      ok = ratio <= tt[i] + 0
      if (!ok) miss(sprintf("%s at %.2f times the floor, target %s", tl[i], ratio, tt[i]))
      printf "%-44s %10s %7.3f s %7.3f s %6.2f %7s %4s %13s", tl[i], tb[i] == "-" ? "" : mib(tb[i]), \
        to[i] / 1e6, tr[i] / 1e6, ratio, "<= " tt[i], verdict(ok), ts[i]
      if (other != "") printf " %7.3f s %6.2f %8.3f %13s", tx[i] / 1e6, tx[i] / tr[i], to[i] / tx[i], txs[i]
      printf "\n"
    }
    if (nr) {
      printf "\npeak resident memory (max RSS; target <= 8 MiB each, file and pipe within 1 MiB)\n"
      printf "%-24s %14s %14s %10s %4s\n", "input", shape_label " file", pipe_label " pipe", "difference", "met"
    }
    for (i = 1; i <= nr; i++) {
      ok = rf[i] <= 8192
      if (rp[i] == "-") {
        pipe = ""; diff = ""
      } else {
        d = rp[i] - rf[i]; if (d < 0) d = -d
        ok = ok && rp[i] <= 8192 && d <= 1024
        pipe = rp[i] " KiB"; diff = d " KiB"
      }
      if (!ok) miss(sprintf("memory of %s", rl[i]))
      printf "%-24s %14s %14s %10s %4s\n", rl[i], rf[i] " KiB", pipe, diff, verdict(ok)
    }
    printf "\nran in %d s\n", duration
    if (mode == "quick")
      printf "quick mode: small inputs; the targets are shown, not checked\n"
    else
      printf "%s\n", missed == "" ? "all targets met" : "targets missed:" missed
  }' "$results")
echo "$report"

if [ "$quick" -eq 0 ] && [ "${report##*$'\n'}" != "all targets met" ]; then
  exit 3
fi
