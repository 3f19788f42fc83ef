#!/usr/bin/env bash
# Builds the core library, the module, the C++ tests and benchmarks into
# build/dev (or build/asan with --sanitize).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/dev
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build/asan
  extra=(-DQUV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUV_BUILD_BENCH=OFF)
fi
jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja -DQUV_BUILD_TESTS=ON -DQUV_BUILD_BENCH=ON \
  -DPython_EXECUTABLE="$PWD/.venv/bin/python" "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
