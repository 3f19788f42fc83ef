"""Concurrent small reads, as a threaded data loader makes them.

Random square regions (40x40, 256x256, 1024x1024) of 4096x4096 float32
compact arrays in 64x64 blocks, read with `.numpy()` from 8 Python threads,
against the same reads made one after another on one thread. Two layouts:
each thread reading its own array, and all threads reading one shared array.
Prints the speed-up (single-thread time / threaded time) per case, the CPU
time the threaded run spends per unit of the serial run's (1.00 = no cost for
running in threads), and the machine's ceiling: the speed-up of the same
number of threads doing GIL-free work (hashing) measured right after, which
falls below the thread count when other processes share the cores.

Run: .venv/bin/python bench/bench_threads.py [--threads N] [--repeat R]
"""

import argparse
import hashlib
import threading
import time

import numpy as np

import quv

SIDE = 4096
BLOCK = 64
# Reads per thread for each region side: about the same decoded bytes each,
# and enough that starting and joining the threads is a small part of a run.
READS = {40: 3000, 256: 480, 1024: 32}


def make_data(seed: int) -> np.ndarray:
    t = np.linspace(0.0, 1.0, SIDE, dtype=np.float32)
    field = np.sin(9.0 * t)[:, None] * np.cos(6.0 * t)[None, :] + 0.2 * np.sin(31.0 * (t[:, None] - t[None, :]))
    noise = np.random.default_rng(seed).normal(scale=1e-3, size=(SIDE, SIDE)).astype(np.float32)
    return (field + noise).astype(np.float32)


def origins(seed: int, side: int, count: int) -> list:
    rng = np.random.default_rng(seed)
    return [(int(r), int(c)) for r, c in rng.integers(0, SIDE - side + 1, size=(count, 2))]


def read_all(array, side: int, starts: list) -> None:
    for r, c in starts:
        array[r:r + side, c:c + side]


def threaded(arrays: list, side: int, plans: list) -> tuple:
    """(wall, cpu) seconds of each array's reads on its own thread."""
    barrier = threading.Barrier(len(arrays) + 1)

    def worker(i):
        barrier.wait()
        read_all(arrays[i], side, plans[i])

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(len(arrays))]
    for t in threads:
        t.start()
    barrier.wait()
    t0, c0 = time.perf_counter(), time.process_time()
    for t in threads:
        t.join()
    return time.perf_counter() - t0, time.process_time() - c0


def serial(arrays: list, side: int, plans: list) -> tuple:
    t0, c0 = time.perf_counter(), time.process_time()
    for array, plan in zip(arrays, plans):
        read_all(array, side, plan)
    return time.perf_counter() - t0, time.process_time() - c0


DATA = b"x" * (1 << 18)


def hash_work(count: int) -> None:
    for _ in range(count):
        hashlib.sha256(DATA).digest()


def ceiling(n: int) -> float:
    """Speed-up of n threads of GIL-free hashing: what the machine allows now."""
    count = 100
    t0 = time.perf_counter()
    hash_work(n * count)
    t_serial = time.perf_counter() - t0
    threads = [threading.Thread(target=hash_work, args=(count,)) for _ in range(n)]
    t0 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return t_serial / (time.perf_counter() - t0)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    n = args.threads

    params = {"block_shape": [BLOCK, BLOCK]}
    own = [quv.compact(make_data(i), params=params) for i in range(n)]
    shared = [own[0]] * n

    print(f"{n} threads, {SIDE}x{SIDE} f32 compact arrays in {BLOCK}x{BLOCK} blocks; "
          f"speed-up = one thread doing all reads / {n} threads (best of {args.repeat})")
    print(f"{'region':>10} {'layout':>7} {'reads':>6} {'serial ms':>10} {'threads ms':>11} {'speed-up':>9} "
          f"{'cpu ratio':>9} {'ceiling':>8}")
    for side, count in READS.items():
        plans = [origins(100 + i, side, count) for i in range(n)]
        for layout, arrays in (("own", own), ("shared", shared)):
            read_all(arrays[0], side, plans[0][:20])  # warm up
            t_serial, c_serial = min(serial(arrays, side, plans) for _ in range(args.repeat))
            t_threads, c_threads = min(threaded(arrays, side, plans) for _ in range(args.repeat))
            print(f"{side:>4}x{side:<5} {layout:>7} {n * count:>6} {t_serial * 1e3:>10.1f} {t_threads * 1e3:>11.1f} "
                  f"{t_serial / t_threads:>8.2f}x {c_threads / c_serial:>9.2f} {ceiling(n):>7.2f}x")


if __name__ == "__main__":
    main()
