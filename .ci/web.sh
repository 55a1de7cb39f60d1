#!/usr/bin/env bash
# The web page: builds the page (build-web/) and runs the converter's
# tests built for it with the SIMD128 scanner in node
# (tests/web/simd128_tests.cmake); builds, in build-web/native/, the native
# program and the web tests (tests/web/CMakeLists.txt); checks the page's
# zip; installs Firefox's driver, puppeteer-core, from
# tests/support/package-lock.json; and runs the web tests with ctest, the
# three engines side by side: web_cases writes the inputs, and
# web_page_chromium, web_page_firefox and web_page_webkit
# (tests/web/page_test.py) each convert them in the page from 127.0.0.1
# and from file:// and compare every converted file, log and warning with
# the native program's. Each engine's screenshot stays in
# build-web/native/tests/web/page-screenshot-<engine>.png. Exits non-zero
# on any difference.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

source .ci/need.sh
need_build_tools
need_web_tools
install_needed

echo "== web build"
cmake -S . -B build-web -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake && cmake --build build-web -j6
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-web/CMakeCache.txt)
ls -l build-web/qstcvt-simd128.wasm build-web/qstcvt.wasm build-web/qstcvt.html "build-web/qstcvt-$version-web.zip"

echo "== the converter's tests on the SIMD128 scanner, in node"
ctest --test-dir build-web/web --output-on-failure

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The zip holds the page as built and the licence, nothing else.
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$root/build-web/qstcvt-$version-web.zip")
[ "$(cd "$work/zip" && ls | tr '\n' ' ')" = "LICENSE.txt qstcvt.html " ] ||
  { echo "the zip holds $(cd "$work/zip" && ls | tr '\n' ' '), not LICENSE.txt and qstcvt.html"; exit 1; }
cmp "$work/zip/qstcvt.html" build-web/qstcvt.html
cmp "$work/zip/LICENSE.txt" LICENSE

echo "== native build and web tests"
native=build-web/native
cmake -S . -B "$native" -DQSTCVT_WEB_PAGE="$root/build-web/qstcvt.html" -DQSTCVT_NODE_MODULES="$root/$native/npm/node_modules"
cmake --build "$native" --target QSTCVT web_cases -j6

# puppeteer-core as the lock file pins it, and no browser of its own.
mkdir -p "$native/npm"
cp tests/support/package.json tests/support/package-lock.json "$native/npm/"
(cd "$native/npm" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)

ctest --test-dir "$native" -N -L web
ctest --test-dir "$native" -L web -j4 --output-on-failure --timeout 900 -V
