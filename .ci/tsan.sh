#!/usr/bin/env bash
# Builds the program and the whole test suite with ThreadSanitizer in
# build-tsan and runs the tests there, then converts inputs of several shapes
# from files and from pipes that pause, into files and into /dev/full, with
# the reading and writing threads at work, and compares each file converted
# from a pipe with the conversion of the same input from a file. Any data
# race or misuse of a lock that ThreadSanitizer sees ends the process that
# made it with exit status 86 and the report on stderr, so a report in the
# program fails the end-to-end test or the conversion that ran it.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/need.sh
need_build_tools
install_needed

flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
cmake --build build-tsan -j "$(nproc)"
export TSAN_OPTIONS="exitcode=86 halt_on_error=1 second_deadlock_stack=1"
# The runtime of ThreadSanitizer writes a file of its own as the program
# starts (/tmp/tsan.rodata.PID), which a file-size limit kills it for
# before main runs; the tests that set such a limit run in the other builds.
ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -E 'FileSizeLimit'

bin=$PWD/build-tsan/QSTCVT
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gen_input=$PWD/build-tsan/tests/gen_input

# Writes the file $1 to standard output in four parts with a pause of $2
# seconds before each of the last three.
paused() {
  local size part
  size=$(stat -c %s "$1")
  part=$(( (size + 3) / 4 ))
  head -c "$part" "$1"
  for i in 1 2 3; do
    sleep "$2"
    tail -c +$((i * part + 1)) "$1" | head -c "$part"
  done
}

failed=0
for shape in typical short long empty one-line; do
  in=$work/$shape.txt
  "$gen_input" "$shape" $((6 * 1024 * 1024)) "$in"
  status=0
  "$bin" "$in" "$work/from-file.qst" >/dev/null 2>"$work/err" || status=$?
  if [ "$status" -ne 0 ] || [ -s "$work/err" ]; then
    echo "tsan: $shape from a file: status $status, or a report follows" >&2
    cat "$work/err" >&2
    failed=1
  fi
  # From the file into /dev/full the reading thread is still at work when
  # the first write fails.
  status=0
  "$bin" "$in" /dev/full >"$work/transcript" 2>"$work/err" || status=$?
  if [ "$status" -ne 1 ] || [ -s "$work/err" ]; then
    echo "tsan: $shape from a file into /dev/full: status $status instead of 1" >&2
    cat "$work/err" >&2
    failed=1
  fi
  for pause in 0.05 0.3; do
    status=0
    paused "$in" "$pause" | "$bin" /dev/stdin "$work/from-pipe.qst" >"$work/transcript" 2>"$work/err" || status=$?
    if [ "$status" -ne 0 ] || [ -s "$work/err" ] || ! cmp -s "$work/from-file.qst" "$work/from-pipe.qst"; then
      echo "tsan: $shape from a pipe pausing $pause s: status $status, converted file differs or a report follows" >&2
      cat "$work/err" >&2
      failed=1
    fi
    status=0
    paused "$in" "$pause" | "$bin" /dev/stdin /dev/full >"$work/transcript" 2>"$work/err" || status=$?
    if [ "$status" -ne 1 ] || [ -s "$work/err" ]; then
      echo "tsan: $shape from a pipe pausing $pause s into /dev/full: status $status instead of 1" >&2
      cat "$work/err" >&2
      failed=1
    fi
  done
done
[ "$failed" -eq 0 ] || exit 1
echo "tsan: every conversion from a pausing pipe matched, every one into /dev/full failed, and no race was reported"
