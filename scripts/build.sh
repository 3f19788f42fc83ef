#!/usr/bin/env bash
# Builds the core library, the C++ tests and benchmarks into build/dev, or,
# with --sanitize, the sanitizer test programs into build/asan. The Python
# module is built by `pip install .` (scikit-build-core), not here.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
if [ "${1:-}" = "--sanitize" ]; then
  shift
  cmake -S . -B build/asan -G Ninja -DQUV_BUILD_TESTS=ON -DQUV_BUILD_BENCH=OFF -DQUV_BUILD_MODULE=OFF \
    -DQUV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/asan -j "$jobs" ${1:+--target "$@"}
else
  cmake -S . -B build/dev -G Ninja -DQUV_BUILD_TESTS=ON -DQUV_BUILD_BENCH=ON -DQUV_BUILD_MODULE=OFF >/dev/null
  cmake --build build/dev -j "$jobs"
fi
