#!/usr/bin/env bash
# Builds and tests QSTCVT with its vector line scanner left out
# (QSTCVT_SIMD=OFF) in build-portable, so that the portable scanner carries
# every test on its own, as it does on a target without SSE2.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-portable -DQSTCVT_SIMD=OFF
cmake --build build-portable -j "$(nproc)"
ctest --test-dir build-portable --output-on-failure -j "$(nproc)"
