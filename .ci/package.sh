#!/usr/bin/env bash
# Packages: checks the manual page, builds the program natively, installs it
# into a temporary prefix, builds the .deb and runs the program it holds on
# the sample outline. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=build-pkg

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v groff >/dev/null || need+=(groff-base)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v file >/dev/null || need+=(file)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi

fail() {
  echo "package check failed: $*"
  exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The manual page formats without a single warning.
warnings=$(groff -man -ww -z man/QSTCVT.1 2>&1)
[ -z "$warnings" ] || fail "groff warns about man/QSTCVT.1:"$'\n'"$warnings"
echo "manual page: no warnings"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSTCVT_TESTS=OFF
cmake --build "$build" -j"$(nproc)"

# cmake --install puts the program and its manual page under the prefix.
cmake --install "$build" --prefix "$tmp/prefix"
[ -x "$tmp/prefix/bin/QSTCVT" ] || fail "no bin/QSTCVT under the install prefix"
cmp man/QSTCVT.1 "$tmp/prefix/share/man/man1/QSTCVT.1" || fail "share/man/man1/QSTCVT.1 is not the manual page"
echo "install: bin/QSTCVT and share/man/man1/QSTCVT.1"

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=${debs[0]}
dpkg-deb --info "$deb"
[ "$(dpkg-deb --field "$deb" Version)" = 1.01 ] || fail "the package version is not 1.01"
[ "$(dpkg-deb --field "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "the package architecture is not dpkg's"

dpkg-deb -x "$deb" "$tmp/deb"
[ -x "$tmp/deb/usr/bin/QSTCVT" ] || fail "the package holds no usr/bin/QSTCVT"
cmp man/QSTCVT.1 "$tmp/deb/usr/share/man/man1/QSTCVT.1" || fail "the package holds no usr/share/man/man1/QSTCVT.1"

# The packaged program converts the sample outline to these bytes, and
# prints what the program just built prints.
expected=$'.Head 0 Garden plan\r\n.HEAD 1 Spring\r\n.HEAD 2 Sow peas\r\n.HEAD 2 Prune roses\r\n'
expected+=$'Water weekly.\t\r\nMulch in May.\r\n.HEAD 1 Summer\r\n.HEAD 2 Harvest\r\n'
printf '%s' "$expected" > "$tmp/expected.qst"
mkdir "$tmp/run-deb" "$tmp/run-build"
cp examples/garden.txt "$tmp/run-deb/"
cp examples/garden.txt "$tmp/run-build/"
status=0
(cd "$tmp/run-deb" && "$tmp/deb/usr/bin/QSTCVT" garden.txt garden.qst > "$tmp/deb.stdout") || status=$?
[ "$status" -eq 0 ] || fail "the packaged program exited with $status"
cmp "$tmp/expected.qst" "$tmp/run-deb/garden.qst" || fail "the packaged program converted garden.txt wrongly"
(cd "$tmp/run-build" && "$repo/$build/QSTCVT" garden.txt garden.qst > "$tmp/build.stdout")
cmp "$tmp/build.stdout" "$tmp/deb.stdout" || fail "the packaged program prints other text than the built one"
tail -n 1 "$tmp/deb.stdout"
echo "package: $deb installs and converts examples/garden.txt"
