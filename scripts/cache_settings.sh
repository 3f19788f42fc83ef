#!/usr/bin/env bash
# Runs the tests again as if the CPU had other cache sizes. The default block
# and read sizes follow the caches, so a test whose expected values hang on
# the tiling they pick passes on one machine and fails on another; here it
# fails on every machine. The module reads the sizes from sysfs, so each
# setting is a folder bound over CPU 0's cache description in a private mount
# namespace (root only): skipped where that is refused.
#
# Runs the C++ tests but the exhaustive ones, and the Python tests but those
# of argument parsing, deep chains, threads and interrupts, whose values no
# tiling changes; the settings run side by side. Expects build/dev and the
# module in .venv. Prints one line, and the failures' logs when a setting
# fails.
set -uo pipefail
cd "$(dirname "$0")/.."
cache=/sys/devices/system/cpu/cpu0/cache
# L1d and L2 sizes; the empty one describes no cache (the built-in defaults).
settings=("16K 128K" "32K 512K" "48K 2048K" "64K 1024K" "")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/probe"
if [ ! -d "$cache" ] || ! unshare -m sh -c "mount --bind '$work/probe' '$cache'" 2>/dev/null; then
  echo "cache settings: skipped (no private mount namespace here)"
  exit 0
fi

# One cache of a setting's folder: entry, level, type, size.
describe_cache() {
  mkdir -p "$1"
  printf '%s\n' "$2" >"$1/level"; printf '%s\n' "$3" >"$1/type"; printf '%s\n' "$4" >"$1/size"
}

# One setting: its cache folder bound over the machine's, then the tests.
# Each run keeps its logs and temporary files apart (ctest writes its own
# beside the test list it is given; that list names the programs by path).
run_setting() {
  local dir=$1
  mkdir -p "$dir.ctest" "$dir.tmp"
  cp build/dev/CTestTestfile.cmake "$dir.ctest/"
  unshare -m sh -c "mount --bind '$dir' '$cache' &&
    ctest --test-dir '$dir.ctest' -LE slow -j 2 --output-on-failure &&
    QUV_SKIP_PROBE=1 .venv/bin/python -m pytest -q -p no:cacheprovider --basetemp='$dir.tmp' tests/python \
      --ignore=tests/python/test_deep_chains.py --ignore=tests/python/test_threads.py \
      --ignore=tests/python/test_interrupt.py" >"$dir.log" 2>&1
}

start=$SECONDS
names=() pids=()
for i in "${!settings[@]}"; do
  read -r l1d l2 <<<"${settings[$i]}"
  dir="$work/s$i"
  mkdir -p "$dir"
  if [ -n "${l1d:-}" ]; then
    describe_cache "$dir/index0" 1 Data "$l1d"
    describe_cache "$dir/index2" 2 Unified "$l2"
    names+=("L1d $l1d / L2 $l2")
  else
    names+=("no cache information")
  fi
  run_setting "$dir" &
  pids+=($!)
done

failed=()
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    failed+=("${names[$i]}")
    echo "---- ${names[$i]}" >&2
    # The failed C++ tests with their failures, the Python summary lines,
    # and the tail of a log that stopped before either.
    { grep -E -A4 ': Failure$' "$work/s$i.log"; grep -E $'^\t[0-9]+ - |^(FAILED|ERROR) ' "$work/s$i.log"
      tail -5 "$work/s$i.log"; } | head -60 >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  joined=$(printf '%s, ' "${failed[@]}")
  echo "cache settings: FAILED under ${joined%, } ($((SECONDS - start)) s)"
  exit 1
fi
echo "cache settings: all tests passed under ${#settings[@]} cache settings ($((SECONDS - start)) s)"
