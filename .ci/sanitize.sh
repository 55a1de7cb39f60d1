#!/usr/bin/env bash
# Builds the program and the whole test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan, and runs the tests there. Any
# sanitizer report ends the process that made it with exit status 86 and the
# report on stderr, so a report in the program fails the end-to-end test that
# ran it (those check both), and a report in a test program fails that test.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/need.sh
need_build_tools
install_needed

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
cmake --build build-asan -j "$(nproc)"
export ASAN_OPTIONS=exitcode=86:detect_leaks=1
export UBSAN_OPTIONS=exitcode=86:print_stacktrace=1
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
