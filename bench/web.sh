#!/usr/bin/env bash
# Times the web page in headless Chromium (bench/web_bench.py): the page
# converting a 64 MiB typical outline, beside the same page only reading
# that file and the native program converting it on one processor, in the
# same rounds; and the page's load time.
#
#   bash bench/web.sh [--large] [--rounds N]
#
#   --large     a 1 GiB typical outline instead, whose converted file is
#               also saved and compared with the native program's
#   --rounds N  timed rounds (7 unless given; 3 with --large)
#
# Builds a Release QSTCVT and the page from this tree in a temporary
# directory ($TMPDIR or /tmp), writes the input there with
# tests/support/gen_input.cpp, and removes it all at the end. Installs what it
# lacks (clang, the wasm32 libraries, Chromium, ChromeDriver, Selenium)
# with .ci/need.sh when run as root.
#
# Exit status: 0 when the benchmark ran; 2 for a wrong option; 1 when it
# failed. It never fails on its goal.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: bash bench/web.sh [--large] [--rounds N]" >&2
  exit 2
}

large=0
rounds=
while [ $# -gt 0 ]; do
  case "$1" in
    --large) large=1 ;;
    --rounds)
      [ $# -ge 2 ] || usage
      [[ $2 =~ ^[1-9][0-9]{0,2}$ ]] || { echo "bench/web.sh: --rounds takes a number from 1 to 999" >&2; usage; }
      rounds=$2; shift ;;
    *) usage ;;
  esac
  shift
done

fail() {
  echo "bench/web.sh: $*" >&2
  exit 1
}

source "$root/.ci/need.sh"
need_build_tools
need_web_tools
if [ ${#need[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || fail "install these packages first: ${need[*]}"
  install_needed >/dev/null
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! { cmake -S "$root" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release -DQSTCVT_TESTS=OFF &&
       cmake --build "$tmp/build" --target QSTCVT -j8 &&
       cmake -S "$root" -B "$tmp/build-web" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/wasm32-wasi.cmake" &&
       cmake --build "$tmp/build-web"; } >"$tmp/build.log" 2>&1; then
  cat "$tmp/build.log" >&2
  fail "the builds failed"
fi
g++ -O2 -std=c++17 -o "$tmp/gen_input" "$root/tests/support/gen_input.cpp" || fail "the generator did not build"

mib=$((1024 * 1024))
check=()
if [ "$large" -eq 1 ]; then
  bytes=$((1024 * mib))
  : "${rounds:=3}"
  check=(--check)
else
  bytes=$((64 * mib))
  : "${rounds:=7}"
fi
"$tmp/gen_input" typical "$bytes" "$tmp/typical.txt" || fail "the input was not written"

echo "page: $(stat -c %s "$tmp/build-web/qstcvt.html") bytes, its module $(stat -c %s "$tmp/build-web/qstcvt.wasm") bytes"
/usr/bin/python3 -B "$root/bench/web_bench.py" --page "$tmp/build-web/qstcvt.html" --native "$tmp/build/QSTCVT" \
  --input "$tmp/typical.txt" --rounds "$rounds" "${check[@]}" || fail "the measure failed"
