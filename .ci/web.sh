#!/usr/bin/env bash
# The web page: builds the native program and the page (build-web/), checks
# the page's zip, writes the test inputs (tests/web/web_cases.cpp) and runs
# tests/web/page_test.py, which converts them in headless Chromium, from
# 127.0.0.1 and from file://, and compares every converted file, log and
# warning with the native program's. The screenshot it takes stays in
# build-web/page-screenshot.png. Exits non-zero on any difference.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

source .ci/need.sh
need_build_tools
need_web_tools
install_needed

echo "== native build"
cmake -S . -B build && cmake --build build --target QSTCVT -j8
echo "== web build"
cmake -S . -B build-web -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake && cmake --build build-web
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-web/CMakeCache.txt)
ls -l build-web/qstcvt.wasm build-web/qstcvt.html "build-web/qstcvt-$version-web.zip"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The zip holds the page as built and the licence, nothing else.
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$root/build-web/qstcvt-$version-web.zip")
[ "$(cd "$work/zip" && ls | tr '\n' ' ')" = "LICENSE.txt qstcvt.html " ] ||
  { echo "the zip holds $(cd "$work/zip" && ls | tr '\n' ' '), not LICENSE.txt and qstcvt.html"; exit 1; }
cmp "$work/zip/qstcvt.html" build-web/qstcvt.html
cmp "$work/zip/LICENSE.txt" LICENSE

g++ -std=c++17 -O2 -Wall -Wextra -Itests -Ifuzz tests/web/web_cases.cpp -o "$work/web_cases"
"$work/web_cases" "$work/cases"
/usr/bin/python3 -B tests/web/page_test.py --page build-web/qstcvt.html --native build/QSTCVT --cases "$work/cases" \
  --screenshot build-web/page-screenshot.png
