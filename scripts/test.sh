#!/usr/bin/env bash
# Fresh machine to a full test run: installs what is missing, builds, runs the
# C++ tests (also under AddressSanitizer and UndefinedBehaviorSanitizer) and
# the Python tests against the installed module.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

echo "== C++ tests"
ctest --test-dir build/dev --output-on-failure -j "$(nproc)"

echo "== C++ tests under sanitizers"
bash scripts/build.sh --sanitize
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$(nproc)" -LE slow

echo "== Python package"
.venv/bin/python -m pip install -q --no-build-isolation .
if ls tests/python/test_*.py >/dev/null 2>&1; then
  echo "== Python tests"
  .venv/bin/python -m pytest -q tests/python
fi
