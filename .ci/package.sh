#!/usr/bin/env bash
# Packages: checks the manual page, builds the program natively, installs it
# into a temporary prefix, builds the .deb, checks it with lintian and runs
# the program it holds on the sample outline. Exits non-zero on any failure,
# and on any error or warning from lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=build-pkg

source .ci/need.sh
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v groff >/dev/null || need+=(groff-base)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v file >/dev/null || need+=(file)
command -v lintian >/dev/null || need+=(lintian)
install_needed

fail() {
  echo "package check failed: $*"
  exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSTCVT_TESTS=OFF
cmake --build "$build" -j"$(nproc)"
version=$(sed -n 's/^#define QSTCVT_VERSION "\(.*\)"$/\1/p' "$build/generated/version.h")
[ -n "$version" ] || fail "no version in $build/generated/version.h"
echo "version: $version"

# The manual page formats without a single warning, and names the version.
man_page=$build/man/QSTCVT.1
warnings=$(groff -man -ww -z "$man_page" 2>&1)
[ -z "$warnings" ] || fail "groff warns about man/QSTCVT.1.in:"$'\n'"$warnings"
grep -q "^\.TH QSTCVT 1 \"\" \"QSTCVT $version\"" "$man_page" || fail "the manual page names another version"
echo "manual page: no warnings"

# cmake --install puts the program, its manual page and the Debian files
# under the prefix; --strip strips the program as cpack does.
cmake --install "$build" --prefix "$tmp/prefix" --strip
[ -x "$tmp/prefix/bin/QSTCVT" ] || fail "no bin/QSTCVT under the install prefix"
[ "$(readlink "$tmp/prefix/bin/qstcvt")" = QSTCVT ] || fail "bin/qstcvt is no link to QSTCVT"
zcmp "$man_page" "$tmp/prefix/share/man/man1/QSTCVT.1.gz" || fail "share/man/man1/QSTCVT.1.gz is not the manual page"
[ "$(readlink "$tmp/prefix/share/man/man1/qstcvt.1.gz")" = QSTCVT.1.gz ] || fail "share/man/man1/qstcvt.1.gz is no link to QSTCVT.1.gz"
echo "install: bin/QSTCVT, bin/qstcvt, share/man/man1/QSTCVT.1.gz, share/man/man1/qstcvt.1.gz"

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=${debs[0]}
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "the package version is not $version"
[ "$(dpkg-deb --field "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "the package architecture is not dpkg's"

dpkg-deb -x "$deb" "$tmp/deb"
[ -x "$tmp/deb/usr/bin/QSTCVT" ] || fail "the package holds no usr/bin/QSTCVT"
[ "$(readlink "$tmp/deb/usr/bin/qstcvt")" = QSTCVT ] || fail "the package holds no link usr/bin/qstcvt"
zcmp "$man_page" "$tmp/deb/usr/share/man/man1/QSTCVT.1.gz" || fail "the package holds no usr/share/man/man1/QSTCVT.1.gz"
doc=$tmp/deb/usr/share/doc/qstcvt
grep -q "^License: Expat$" "$doc/copyright" || fail "the package's copyright file names no Expat licence"
changelog_version=$(dpkg-parsechangelog -l "$doc/changelog.gz" -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog's latest entry is $changelog_version, not $version"

# lintian, with its info tags shown: any error or warning fails the check.
echo "lintian $deb:"
lintian --fail-on error,warning --display-info --info "$deb" || fail "lintian reports errors or warnings"
echo "lintian: no errors and no warnings"

# The packaged program converts the sample outline to these bytes, and
# prints what the program just built prints.
expected=$'.Head 0 Garden plan\r\n.HEAD 1 Spring\r\n.HEAD 2 Sow peas\r\n.HEAD 2 Prune roses\r\n'
expected+=$'Water weekly.\t\r\nMulch in May.\r\n.HEAD 1 Summer\r\n.HEAD 2 Harvest\r\n'
printf '%s' "$expected" > "$tmp/expected.qst"
mkdir "$tmp/run-deb" "$tmp/run-build"
cp examples/garden.txt "$tmp/run-deb/"
cp examples/garden.txt "$tmp/run-build/"
status=0
(cd "$tmp/run-deb" && "$tmp/deb/usr/bin/qstcvt" garden.txt garden.qst > "$tmp/deb.stdout") || status=$?
[ "$status" -eq 0 ] || fail "the packaged program exited with $status"
cmp "$tmp/expected.qst" "$tmp/run-deb/garden.qst" || fail "the packaged program converted garden.txt wrongly"
(cd "$tmp/run-build" && "$repo/$build/QSTCVT" garden.txt garden.qst > "$tmp/build.stdout")
cmp "$tmp/build.stdout" "$tmp/deb.stdout" || fail "the packaged program prints other text than the built one"
tail -n 1 "$tmp/deb.stdout"
grep -qx "Idearake --> QUILLSTACK conversion program, Version $version" "$tmp/deb.stdout" ||
  fail "the packaged program's banner names another version than $version"
echo "package: $deb installs and converts examples/garden.txt"
