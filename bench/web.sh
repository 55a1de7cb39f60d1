#!/usr/bin/env bash
# Times the web page in each browser engine, Chromium, Firefox and WebKit,
# one after another (bench/web_bench.py): the page converting a 64 MiB
# typical outline, beside the same page only reading that file and the
# native program converting it on one processor, in the same rounds; and
# the page's load time. Ends with a table of the three, medians and
# (fastest-slowest).
#
#   bash bench/web.sh [--large] [--rounds N] [--engine E]
#
#   --large     a 1 GiB typical outline instead, whose converted file is
#               also saved and compared with the native program's
#   --rounds N  timed rounds (7 unless given; 3 with --large)
#   --engine E  chromium, firefox or webkit alone
#
# Builds a Release QSTCVT and the page from this tree in a temporary
# directory ($TMPDIR or /tmp), installs puppeteer-core there for Firefox
# (tests/support/package-lock.json), writes the input there with
# tests/support/gen_input.cpp, and removes it all at the end. Installs what
# it lacks (clang, the wasm32 libraries, the browsers and their drivers,
# Selenium, node) with .ci/need.sh when run as root.
#
# Exit status: 0 when the benchmark ran; 2 for a wrong option; 1 when it
# failed. It never fails on its goal.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: bash bench/web.sh [--large] [--rounds N] [--engine chromium|firefox|webkit]" >&2
  exit 2
}

large=0
rounds=
engines=(chromium firefox webkit)
while [ $# -gt 0 ]; do
  case "$1" in
    --large) large=1 ;;
    --engine)
      [ $# -ge 2 ] || usage
      case "$2" in chromium|firefox|webkit) engines=("$2") ;; *) usage ;; esac
      shift ;;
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
mkdir "$tmp/npm"
cp "$root/tests/support/package.json" "$root/tests/support/package-lock.json" "$tmp/npm/"
(cd "$tmp/npm" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error) >"$tmp/npm.log" 2>&1 ||
  { cat "$tmp/npm.log" >&2; fail "puppeteer-core did not install"; }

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

echo "page: $(stat -c %s "$tmp/build-web/qstcvt.html") bytes, its modules $(stat -c %s "$tmp/build-web/qstcvt-simd128.wasm") bytes (SIMD128) and $(stat -c %s "$tmp/build-web/qstcvt.wasm") bytes (portable)"
rows=()
for engine in "${engines[@]}"; do
  echo "== $engine"
  run=(/usr/bin/python3 -B "$root/bench/web_bench.py" --engine "$engine" --page "$tmp/build-web/qstcvt.html"
       --native "$tmp/build/QSTCVT" --input "$tmp/typical.txt" --rounds "$rounds" "${check[@]}")
  [ "$engine" != webkit ] || run=(xvfb-run -a -s "-screen 0 1600x1800x24" "${run[@]}")
  NODE_PATH="$tmp/npm/node_modules" "${run[@]}" | tee "$tmp/$engine.log" || fail "the measure failed in $engine"
  rows+=("$(sed -n 's/^row: //p' "$tmp/$engine.log")")
done
echo
echo "| engine | input | page convert, ms | page read alone, ms | page over read | page process peak |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
