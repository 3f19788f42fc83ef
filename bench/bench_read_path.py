"""The read path, against the floor each step could reach.

1. Heap read: `quv.read_array(path)` of a ~51 MB archive against
   `readinto` of the same bytes into a fresh buffer.
2. Whole-array read: `.numpy()` of the heap-read array against the same
   read of the memory-mapped one.
3. Peak memory while opening a ~197 MiB archive onto the heap, as a
   multiple of the file size (measured in a fresh process).
4. A small call: `quv.add(x, y).numpy()` over 16 elements against
   `np.add(x, y)`, timed paired and alternating.

Run: .venv/bin/python bench/bench_read_path.py [--dir DIR]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import timeit

import numpy as np

import quv


def best_of(f, repeat=7):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t0)
    return best


def write_archive(path, shape, seed):
    rng = np.random.default_rng(seed)
    # Mostly incompressible, as measured data are: the archive is about the
    # array's size.
    data = rng.normal(size=shape).astype(np.float32)
    quv.write_array(data, path)
    return os.path.getsize(path)


def read_into_fresh(path, size):
    buf = np.empty(size, np.uint8)
    with open(path, "rb", buffering=0) as f:
        f.readinto(buf)
    return buf


# The high-water mark of the process's resident memory (VmHWM: unlike
# ru_maxrss it starts afresh in an exec'd child).
PEAK_SCRIPT = r"""
import sys
import quv

def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024

before = hwm()
a = quv.read_array(sys.argv[1])
print(hwm() - before)
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", default=None, help="where the archives are written (default: a temporary folder)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=args.dir) as d:
        small = os.path.join(d, "small.quv")
        size = write_archive(small, (3584, 3584), 1)
        read_into_fresh(small, size)  # into the page cache
        t_heap = best_of(lambda: quv.read_array(small))
        t_into = best_of(lambda: read_into_fresh(small, size))
        print(f"1. heap read of {size / 1e6:.1f} MB: {t_heap * 1e3:.2f} ms, readinto {t_into * 1e3:.2f} ms: "
              f"{t_heap / t_into:.2f}x")

        heap = quv.read_array(small)
        mapped = quv.read_array(small, mmap=True)
        t_heap_read = best_of(lambda: heap.numpy(), repeat=5)
        t_mmap_read = best_of(lambda: mapped.numpy(), repeat=5)
        print(f"2. whole-array read: heap {t_heap_read * 1e3:.2f} ms, mmap {t_mmap_read * 1e3:.2f} ms: "
              f"{t_heap_read / t_mmap_read:.2f}x")
        del heap, mapped

        big = os.path.join(d, "big.quv")
        big_size = write_archive(big, (7168, 7168), 2)
        read_into_fresh(big, big_size)
        peaks = []
        for _ in range(3):
            out = subprocess.run([sys.executable, "-c", PEAK_SCRIPT, big], capture_output=True, text=True,
                                 check=True)
            peaks.append(int(out.stdout.strip()))
        peak = min(peaks)
        print(f"3. peak memory opening {big_size / 2**20:.0f} MiB: +{peak / 2**20:.0f} MiB: "
              f"{peak / big_size:.2f}x the file")

    x = np.arange(16, dtype=np.float64)
    y = x + 1
    n = 20000
    # Paired and alternating: one round of each, the best round of each, so
    # that both see the same state of the machine.
    t_quv = t_np = float("inf")
    for _ in range(15):
        t_quv = min(t_quv, timeit.timeit(lambda: quv.add(x, y).numpy(), number=n) / n)
        t_np = min(t_np, timeit.timeit(lambda: np.add(x, y), number=n) / n)
    print(f"4. quv.add(x, y).numpy() over 16 elements: {t_quv * 1e6:.2f} us, np.add {t_np * 1e6:.2f} us: "
          f"{t_quv / t_np:.2f}x")


if __name__ == "__main__":
    main()
