#!/usr/bin/env bash
# Fuzzes the converter for 60 seconds: builds the libFuzzer target
# convert_fuzz with clang in build-fuzz and runs it on a copy of the seed
# corpus in fuzz/corpus, so that the inputs it finds stay out of the
# repository. A crash, a sanitizer report or a mismatch with the model makes
# the script exit non-zero; inputs that fail are kept in build-fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/need.sh
command -v clang++ >/dev/null || need+=(clang)
dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q 'ok installed' || need+=(libclang-rt-14-dev)
command -v cmake >/dev/null || need+=(cmake)
install_needed

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQSTCVT_FUZZ=ON -DQSTCVT_TESTS=OFF
cmake --build build-fuzz --target convert_fuzz

corpus=build-fuzz/corpus
rm -rf "$corpus"
mkdir -p "$corpus" build-fuzz/artifacts
cp fuzz/corpus/* "$corpus"/

./build-fuzz/fuzz/convert_fuzz -max_total_time=60 -max_len=4096 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/artifacts/ "$corpus"
echo "corpus after the run: $(ls "$corpus" | wc -l) files"
