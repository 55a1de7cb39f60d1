#!/usr/bin/env bash
# Windows: cross-compiles QSTCVT.exe and its end-to-end tests with MinGW-w64,
# runs the tests under Wine twice, and packs the zip. Exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-mingw
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

source .ci/need.sh
command -v cmake >/dev/null || need+=(cmake)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64)
[ -x "$wine" ] && [ -x "$wineserver" ] || need+=(wine64)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
install_needed

export WINEPREFIX="$PWD/$build/wineprefix"
export WINEDEBUG=-all

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" -DQSTCVT_WINEPREFIX="$WINEPREFIX"
cmake --build "$build" -j"$(nproc)"

# One wineserver serves every Wine program of this run, from the making of
# the prefix to the last test. The first start of Wine makes the prefix,
# which takes a while; that is done here, before the tests. Wine's output
# goes to files: it treats /dev/null as a console, which slows it down
# badly, and its processes would keep a pipe open after this script.
start_wineserver() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -p > "$build/wineserver.log" 2>&1
}
mkdir -p "$WINEPREFIX"
start_wineserver
trap '"$wineserver" -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "making the Wine prefix"
  "$wine" wineboot --init > "$build/wineboot.log" 2>&1 || { cat "$build/wineboot.log"; exit 1; }
fi

# The tests run twice. Before the second run the wineserver starts afresh,
# without Wine's service processes, so that the first Wine program of that
# run starts them from inside ctest, as on any re-run in a prefix that
# exists. ctest must still end: a run that takes five minutes has hung.
run_tests() {
  local status=0
  timeout 300 ctest --test-dir "$build" --output-on-failure || status=$?
  [ "$status" -ne 124 ] || echo "ctest did not end within 300 seconds"
  return "$status"
}
run_tests
echo "== windows tests again, with a fresh wineserver"
start_wineserver
run_tests

rm -f "$build"/*.zip
(cd "$build" && cpack -G ZIP)
zips=("$build"/*.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { echo "cpack made no single zip"; exit 1; }
contents=$(cmake -E tar tf "${zips[0]}")
echo "$contents"
for name in QSTCVT.exe README.TXT LICENSE.TXT; do
  grep -q "/$name\$" <<< "$contents" || { echo "${zips[0]} holds no $name"; exit 1; }
done
# The text files are for Notepad and the command prompt: CR LF throughout.
unpacked=$(mktemp -d)
(cd "$unpacked" && cmake -E tar xf "$OLDPWD/${zips[0]}")
for f in "$unpacked"/*/README.TXT "$unpacked"/*/LICENSE.TXT; do
  if ! perl -ne 'exit 1 if /(?<!\r)\n/' "$f"; then
    echo "${zips[0]}: $(basename "$f") has a line end that is not CR LF"
    exit 1
  fi
done
rm -rf "$unpacked"
echo "zip: ${zips[0]} holds QSTCVT.exe, README.TXT and LICENSE.TXT"
