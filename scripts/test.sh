#!/usr/bin/env bash
# Fresh machine to a full test run: installs what is missing, builds, runs the
# C++ tests, the C++ tests of the code that parses untrusted bytes (codec,
# archive reader, block tables) and of reads moved to helper threads under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Python tests against the installed module,
# the tests again as if the CPU had other cache sizes (where a private mount
# namespace is allowed), and the index-parsing tests again with that code
# built under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
stage() { echo "== $1 (at $((SECONDS - start)) s)"; }

stage "set-up"
bash scripts/setup.sh

stage "C++ build"
bash scripts/build.sh
stage "C++ tests"
ctest --test-dir build/dev --output-on-failure -j "$(nproc)"

stage "C++ tests under sanitizers"
sanitized=(test_codec test_filters test_wire test_archive_schema test_archive test_block_table test_compact
           test_storage_buf test_plain_scalar test_export test_dimension test_dtype test_any test_stack test_region_memo)
bash scripts/build.sh --sanitize "${sanitized[@]}"
for t in "${sanitized[@]}"; do
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 "build/asan/$t" --gtest_brief=1
done

stage "Python package"
.venv/bin/python -m pip install -q --no-build-isolation .
stage "Python tests"
.venv/bin/python -m pytest -q tests/python

stage "tests under other cache sizes"
bash scripts/cache_settings.sh

stage "index parsing under sanitizers"
QUV_PROBE_CXXFLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined" \
  LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" ASAN_OPTIONS=detect_leaks=0 \
  .venv/bin/python -m pytest -q -p no:cacheprovider tests/python/test_index_parsing.py
stage "done"
