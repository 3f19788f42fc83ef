"""Reductions against NumPy.

1. A 4096x4096 float32 compact array: `a.sum(axis=0)`, `a.sum(axis=1)`,
   `a.mean()`, `a.var(axis=0)`, `a.var(axis=1)`, `a.std()`, `a.argmax(axis=0)`
   and `a.argmax(axis=1)` evaluated block by block, against decompressing
   it (`a.numpy()`) and reducing with NumPy.
2. The same data as a plain (uncompressed) array against NumPy on the same
   memory.
3. The peak memory of `sum(axis=0)` over an 8192x8192 float32 archive,
   against its decompressed size (measured in a fresh process).

Each pair is timed side by side, alternating which side runs first, and the
best of a few rounds of each side is reported.

Run: .venv/bin/python bench/bench_reduce.py
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import quv

SIDE = 4096
ROUNDS = 7


def make_data(side: int) -> np.ndarray:
    t = np.linspace(0.0, 1.0, side, dtype=np.float32)
    field = np.sin(9.0 * t)[:, None] * np.cos(6.0 * t)[None, :] + 0.2 * np.sin(31.0 * (t[:, None] - t[None, :]))
    noise = np.random.default_rng(0).normal(scale=1e-3, size=(side, side)).astype(np.float32)
    return (field + noise).astype(np.float32)


def paired(f, g, rounds=ROUNDS):
    """Best times of f and g, run alternately (f first on even rounds)."""
    best_f = best_g = float("inf")
    f(), g()  # warm up
    for r in range(rounds):
        order = (f, g) if r % 2 == 0 else (g, f)
        for h in order:
            t0 = time.perf_counter()
            h()
            dt = time.perf_counter() - t0
            if h is f:
                best_f = min(best_f, dt)
            else:
                best_g = min(best_g, dt)
    return best_f, best_g


def row(label, t_quv, t_np, what):
    print(f"{label:<28} quv {t_quv * 1e3:8.2f} ms   {what} {t_np * 1e3:8.2f} ms   ratio {t_quv / t_np:5.2f}")


def timings():
    x = make_data(SIDE)
    a = quv.compact(x)
    p = quv.asarray(x)
    print(f"{SIDE}x{SIDE} float32; compact: {len(a.numpy().tobytes()) >> 20} MiB decoded")
    cases = [
        ("sum(axis=0)", lambda arr: arr.sum(axis=0), lambda n: n.sum(axis=0)),
        ("sum(axis=1)", lambda arr: arr.sum(axis=1), lambda n: n.sum(axis=1)),
        ("mean()", lambda arr: arr.mean(), lambda n: n.mean()),
    ]
    # The one-pass variance and the arg-reductions, compact only.
    compact_only = [
        ("var(axis=0)", lambda arr: arr.var(axis=0), lambda n: n.var(axis=0)),
        ("var(axis=1)", lambda arr: arr.var(axis=1), lambda n: n.var(axis=1)),
        ("std()", lambda arr: arr.std(), lambda n: n.std()),
        ("argmax(axis=0)", lambda arr: arr.argmax(axis=0), lambda n: n.argmax(axis=0)),
        ("argmax(axis=1)", lambda arr: arr.argmax(axis=1), lambda n: n.argmax(axis=1)),
    ]
    for name, q, n in cases + compact_only:
        t_q, t_n = paired(lambda: q(a).numpy(), lambda: n(a.numpy()))
        row("compact " + name, t_q, t_n, "numpy()+NumPy")
    for name, q, n in cases:
        t_q, t_n = paired(lambda: q(p).numpy(), lambda: n(x))
        row("plain " + name, t_q, t_n, "NumPy")


PEAK_CHILD = r"""
import sys
import quv

def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024

a = quv.read_array(sys.argv[1])
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak restarts from the current resident size
before = status("VmRSS")
s = a.sum(axis=0).numpy()
print(before, status("VmHWM"))
"""


def peak_memory():
    side = 2 * SIDE
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "big.quv")
        quv.write_array(quv.compact(make_data(side)), path)
        out = subprocess.run([sys.executable, "-c", PEAK_CHILD, path], capture_output=True, text=True, check=True)
        before, after = (int(v) for v in out.stdout.split())
    decoded = side * side * 4
    grown = after - before
    print(f"sum(axis=0) of a {side}x{side} float32 archive: peak RSS grew by {grown / 2**20:.1f} MiB "
          f"({grown / decoded:.3f} of the {decoded >> 20} MiB decoded)")


if __name__ == "__main__":
    timings()
    peak_memory()
