#!/usr/bin/env bash
# MS-DOS: builds QSTCVT.COM and the Linux program, runs every DOS case in
# one headless DOSBox session, and compares each transcript (with the Linux
# LF as CR LF), exit status and file with what the Linux build gives for the
# same command line. Cases without a Linux counterpart are compared with
# their expected transcript, exit status and files instead, some of them on
# drives besides C:: host tmpfs mounts (which need root) and a FAT floppy
# image. Exits non-zero on any difference.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

source .ci/need.sh
need_build_tools
command -v dosbox >/dev/null || need+=(dosbox)
# -m16 needs the 32-bit headers that g++-multilib brings.
dpkg-query -W -f='${Status}' g++-multilib 2>/dev/null | grep -q 'ok installed' || need+=(g++-multilib)
# The FAT floppy image of the read-only case: mkfs.fat makes it, mtools
# fills it, marks a file read-only and reads it back.
command -v mkfs.fat >/dev/null || need+=(dosfstools)
command -v mattrib >/dev/null || need+=(mtools)
install_needed

echo "== Linux build"
cmake -S . -B build -DQSTCVT_TESTS=ON && cmake --build build --target QSTCVT dos_cases -j"$(nproc)"
echo "== DOS build"
cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos-com.cmake && cmake --build build-dos
ls -l build-dos/QSTCVT.COM

work=$(mktemp -d)
# Unmounts the tmpfs drives that are still mounted, then removes the work
# folder.
cleanup() {
  for dir in "$work"/drive/*/; do
    mountpoint -q "$dir" && umount "$dir"
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The package: QSTCVT.COM as built, and text files with CR LF line ends,
# all under 8.3 names.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-dos/CMakeCache.txt)
zip=build-dos/QSTCVT-$version-dos.zip
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$root/$zip")
echo "$zip:" $(cd "$work/zip" && ls)
cmp "$work/zip/QSTCVT.COM" build-dos/QSTCVT.COM
for f in "$work/zip/"*; do
  name=$(basename "$f")
  [[ $name =~ ^[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?$ ]] || { echo "$zip: $name is no 8.3 name"; exit 1; }
  if [[ $name == *.TXT ]] && ! perl -ne 'exit 1 if /(?<!\r)\n/' "$f"; then
    echo "$zip: $name has a line end that is not CR LF"
    exit 1
  fi
done
[ -f "$work/zip/README.TXT" ] || { echo "$zip has no README.TXT"; exit 1; }
build/tests/dos_cases "$work"
cp examples/garden.txt "$work/seed/GARDEN.TXT"
cp -a "$work/seed" "$work/dos"
cp -a "$work/seed" "$work/linux"
cp build-dos/QSTCVT.COM "$work/CASES.BAT" "$work/SCRDUMP.COM" "$work/dos/"

# The drives besides C:. A tmpfs drive is a host folder with a tmpfs of the
# given size mounted on it (mounting one needs root), so that the host disk
# under DOSBox fills up. A FAT drive is a 1.44 MB floppy image that DOSBox
# mounts itself, holding the files of seed_drives/L/.
mkdir "$work/drive"
mounts=
while read -r kind letter arg; do
  case $kind in
    tmpfs)
      mkdir "$work/drive/$letter"
      if ! mount -t tmpfs -o "size=$arg" tmpfs "$work/drive/$letter"; then
        echo "cannot mount a tmpfs for drive $letter: the DOS tests need root"
        exit 1
      fi
      mounts+="mount $letter \"$work/drive/$letter\""$'\n'
      ;;
    fat)
      mkfs.fat -C "$work/drive/$letter.img" 1440 > /dev/null
      for f in "$work/seed_drives/$letter/"*; do
        mcopy -i "$work/drive/$letter.img" "$f" "::$(basename "$f")"
      done
      mounts+="imgmount $letter \"$work/drive/$letter.img\" -t floppy"$'\n'
      ;;
    readonly)
      mattrib -i "$work/drive/$letter.img" +r "::$arg"
      ;;
  esac
done < "$work/drives.txt"

# The DOSBox session: no window, no sound, a fixed speed (cycles=max is
# slower here), no upper memory (a program could be loaded there), C: on
# the case folder, and an exit after the batch file.
mkdir -p "$work/home"
cat > "$work/dosbox.conf" <<EOF
[sdl]
fullscreen=false
output=surface
[dosbox]
memsize=16
[cpu]
core=dynamic
cycles=fixed 500000
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[dos]
umb=false
[autoexec]
mount c "$work/dos"
$mounts
c:
call CASES.BAT
exit
EOF
echo "== DOSBox"
start=$(date +%s.%N)
if ! HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout 300 dosbox -conf "$work/dosbox.conf" > "$work/dosbox.log" 2>&1; then
  cat "$work/dosbox.log"
  echo "DOSBox failed or timed out"
  exit 1
fi
end=$(date +%s.%N)
echo "DOSBox session: $(echo "$start $end" | awk '{printf "%.2f", $2 - $1}') s"

# The Linux runs, with the same command lines in a copy of the same folder.
# A name that only DOS resolves (C:\NAME, SUB\..\NAME, another case) gets a
# link to the file DOS finds, or a folder where DOS finds no folder, for the
# Linux run only.
mkdir "$work/ref"
cd "$work/linux"
while read -r kind name; do
  case $kind in
    link) ln -s SAME.IN "$name" ;;
    folder) mkdir "$name" ;;
  esac
done < "$work/linux_links.txt"
while IFS='|' read -r id on_linux args _ linux_args; do
  [ "$on_linux" = y ] || continue
  read -r -a argv <<< "${linux_args:-$args}"
  rc=0
  "$root/build/QSTCVT" "${argv[@]}" > "$work/ref/$id.OUT" 2> "$work/ref/$id.ERR" < /dev/null || rc=$?
  echo "$rc" > "$work/ref/$id.RC"
done < "$work/cases.txt"
while read -r kind name; do
  rm -r -- "$name"
done < "$work/linux_links.txt"
cd "$root"

# What DOSBox left: the transcripts, exit statuses and screens go aside,
# the folder then holds only the inputs and the converted files.
mkdir "$work/got"
mv "$work/dos/"*.OUT "$work/dos/"*.RC "$work/dos/"*.ERR "$work/got/"
rm "$work/dos/QSTCVT.COM" "$work/dos/CASES.BAT" "$work/dos/SCRDUMP.COM"

passed=0
failed=0
# Reports a difference in case $id and marks the case failed.
fail() {
  echo "FAIL $id ($note): $1"
  ok=0
}
# Counts the case that was just checked.
count() {
  if [ $ok = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}
while IFS='|' read -r id on_linux args note _; do
  ok=1
  if [ ! -f "$work/got/$id.RC" ] || [ ! -f "$work/got/$id.OUT" ]; then
    fail "QSTCVT $args left no transcript or exit status"
    count
    continue
  fi
  rc=$(tr -d '\r\n' < "$work/got/$id.RC")
  if [ "$on_linux" = y ]; then
    perl -pe 's/\n/\r\n/g' "$work/ref/$id.OUT" > "$work/ref/$id.CRLF"
    cmp "$work/got/$id.OUT" "$work/ref/$id.CRLF" > "$work/cmp.txt" 2>&1 ||
      fail "transcript differs from Linux: $(cat "$work/cmp.txt")"
    [ "$rc" = "$(cat "$work/ref/$id.RC")" ] ||
      fail "ERRORLEVEL $rc, Linux exit status $(cat "$work/ref/$id.RC")"
  fi
  if [ -f "$work/expect/$id.OUT" ]; then
    cmp "$work/got/$id.OUT" "$work/expect/$id.OUT" > "$work/cmp.txt" 2>&1 ||
      fail "transcript differs from the expected one: $(cat "$work/cmp.txt")"
  fi
  # Standard error: the screen's rows that hold anything, without their
  # trailing spaces, against the expected lines as the 80 columns of the
  # screen wrap them; and the Linux build's standard error with CR LF.
  if [ -f "$work/expect/$id.ERR" ]; then
    perl -ne 's/ *\r\n\z/\r\n/; print unless /^\r\n\z/' "$work/got/$id.ERR" > "$work/got/$id.SCREEN"
    perl -pe 's/(.{80})(?=[^\r\n])/$1\r\n/g; s/ *\r\n/\r\n/g' "$work/expect/$id.ERR" > "$work/expect/$id.ROWS"
    cmp "$work/got/$id.SCREEN" "$work/expect/$id.ROWS" > "$work/cmp.txt" 2>&1 ||
      fail "the screen differs from the expected standard error: $(cat "$work/cmp.txt"): $(cat -A "$work/got/$id.SCREEN" | head -3)"
    perl -pe 's/\n/\r\n/g' "$work/ref/$id.ERR" > "$work/ref/$id.ERRCRLF"
    cmp "$work/ref/$id.ERRCRLF" "$work/expect/$id.ERR" > "$work/cmp.txt" 2>&1 ||
      fail "Linux standard error differs from the expected one: $(cat "$work/cmp.txt")"
  fi
  if [ -f "$work/expect/$id.RC" ] && [ "$rc" != "$(cat "$work/expect/$id.RC")" ]; then
    fail "ERRORLEVEL $rc, expected $(cat "$work/expect/$id.RC")"
  fi
  if [ -f "$work/expect/$id.QST" ]; then
    cmp "$work/dos/$id.QST" "$work/expect/$id.QST" > "$work/cmp.txt" 2>&1 ||
      fail "converted file differs from the expected one: $(cat "$work/cmp.txt")"
  fi
  count
done < "$work/cases.txt"

# Every drive besides C:, file for file: what the cases left there, and no
# other file. A read-only file must still be read-only.
while read -r kind letter arg; do
  id="drive $letter" note="the files on $letter: after the runs" ok=1
  case $kind in
    tmpfs)
      cp -a "$work/drive/$letter" "$work/got/drive_$letter"
      umount "$work/drive/$letter"
      ;;
    fat)
      mkdir "$work/got/drive_$letter"
      mcopy -n -i "$work/drive/$letter.img" '::*' "$work/got/drive_$letter/" 2>/dev/null || true
      ;;
    readonly)
      id="drive $letter" note="$arg stays read-only"
      mattrib -i "$work/drive/$letter.img" "::$arg" | sed 's/::.*//' | grep -q R ||
        fail "$(mattrib -i "$work/drive/$letter.img" "::$arg")"
      count
      continue
      ;;
  esac
  if ! diff -r "$work/expect/drives/$letter" "$work/got/drive_$letter" > "$work/diff.txt" 2>&1; then
    fail "the files differ from the expected ones:"
    head -20 "$work/diff.txt"
  fi
  count
done < "$work/drives.txt"

# Every file in the two folders, byte for byte: the converted files, the
# inputs (which no case may change), and no file that only one build made.
id=files note="the folders after the runs" ok=1
if ! diff -r --no-dereference "$work/dos" "$work/linux" > "$work/diff.txt"; then
  fail "the DOS and Linux folders differ:"
  head -20 "$work/diff.txt"
fi
count
if cmp -s "$work/dos/G1.QST" "$work/linux/G1.QST"; then
  echo "examples/garden.txt: the DOS and Linux builds give the same $(wc -c < "$work/dos/G1.QST") bytes"
fi

if [ "$failed" -eq 0 ]; then
  echo "dos: all $passed cases passed"
else
  echo "dos: $passed passed, $failed failed"
  exit 1
fi
