"""Shared sub-expressions and reductions inside chains (the region memo).

1. `((a - a.mean(axis=0)) / a.std(axis=0)).numpy()` over a compact
   (365, 256, 256) float32 array, against the same with the statistics made
   plain first (`.plain()`, their time included) and against NumPy on the
   decompressed data. Every tile of the chain asks the reductions for the
   same region; the memo computes it once. Target: within 1.3x of the form
   with plain statistics.
   Then the centred values read through two windows whose tiles ask the
   mean for different regions (computed again, from kept blocks).
2. The peak memory that the naive form adds over its input and output,
   measured in a fresh process, for these statistics (256 KiB each) and for
   statistics too large for the memo's budget (64 MiB each, over a compact
   (4, 4096, 4096) array). The stated bound: 64 MiB of regions plus 64 MiB
   of decoded blocks below the reductions, besides the reads' own buffers;
   past it regions are computed again.
3. The update loop `x = clamp(x + (y - x) * 0.5, 0, 1)` over 1000 elements,
   read after 10 to 160 steps: linear in the steps (each step used to double).

Each pair is timed side by side in one process, alternating which side runs
first, and the best of a few rounds of each side is reported.

Run: .venv/bin/python bench/bench_region_memo.py
"""

import subprocess
import sys

import numpy as np

import quv
# Run from the repository root, the script's folder comes first on the path.
from bench_read_path import best_of
from bench_reduce import paired

ROUNDS = 5
BUDGET_MIB = 64


def make_cube(shape):
    rng = np.random.default_rng(0)
    return (rng.standard_normal(shape, dtype=np.float32) * 2 + 5).astype(np.float32)


def naive(a):
    return ((a - a.mean(axis=0)) / a.std(axis=0)).numpy()


def stats_plain_first(a):
    m = a.mean(axis=0).plain()
    s = a.std(axis=0).plain()
    return ((a - m) / s).numpy()


def two_tilings(a, m):
    """The centred values read through two windows that cut the mean's
    regions differently: the regions one window asks are not those the other
    asked, so they are computed again (from kept blocks)."""
    c = a - m
    left = quv.slice(c, (slice(None), slice(None), slice(0, 200)))
    right = quv.slice(c, (slice(None), slice(None), slice(56, 256)))
    return (left + right).numpy()


def normalize_timings():
    x = make_cube((365, 256, 256))
    a = quv.compact(x)
    assert np.array_equal(naive(a), stats_plain_first(a))
    t_naive, t_plain = paired(lambda: naive(a), lambda: stats_plain_first(a), rounds=ROUNDS)
    t_numpy = best_of(lambda: (a.numpy() - x.mean(axis=0)) / x.std(axis=0), repeat=ROUNDS)
    print("1. normalize a compact (365, 256, 256) f32 array by its mean and std over axis 0")
    print(f"   naive chain           {t_naive * 1e3:8.1f} ms")
    print(f"   statistics plain      {t_plain * 1e3:8.1f} ms   naive / plain = {t_naive / t_plain:4.2f} (target <= 1.30)")
    print(f"   NumPy (decompressed)  {t_numpy * 1e3:8.1f} ms   naive / NumPy = {t_naive / t_numpy:4.2f}")
    t_two, t_two_plain = paired(lambda: two_tilings(a, a.mean(axis=0)),
                                lambda: two_tilings(a, a.mean(axis=0).plain()), rounds=ROUNDS)
    print("   the centred values through two windows that cut the mean's regions differently:")
    print(f"   naive {t_two * 1e3:8.1f} ms   mean plain {t_two_plain * 1e3:8.1f} ms   ratio {t_two / t_two_plain:4.2f}")


# Run in a fresh process so that the peak is this evaluation's alone.
PEAK_CHILD = r"""
import sys
import numpy as np
import quv
shape = tuple(int(v) for v in sys.argv[1].split(","))
x = (np.random.default_rng(0).standard_normal(shape, dtype=np.float32) * 2 + 5).astype(np.float32)
a = quv.compact(x)
del x
chain = (a - a.mean(axis=0)) / a.std(axis=0)
out = np.empty(shape, np.float32)
out.fill(0)
def hwm_kib():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
def rss_kib():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from the current size
before = rss_kib()
chain.numpy(out=out)
print((hwm_kib() - before) / 1024)
"""


def peak_added_mib(shape):
    run = subprocess.run([sys.executable, "-c", PEAK_CHILD, ",".join(map(str, shape))], check=True,
                         capture_output=True, text=True)
    return float(run.stdout.strip())


def peak_memory():
    print(f"2. peak memory added by the naive chain (bound {BUDGET_MIB} MiB of regions + {BUDGET_MIB} MiB of blocks)")
    for shape, what in (((365, 256, 256), "statistics of 0.25 MiB each"),
                        ((4, 4096, 4096), "statistics of 64 MiB each, past the budget")):
        added = peak_added_mib(shape)
        print(f"   {str(shape):<16} {what:<44} {added:7.1f} MiB")


def relax(x, y, steps):
    for _ in range(steps):
        x = quv.clamp(x + (y - x) * 0.5, 0.0, 1.0)
    return x


def chain_timings():
    y = np.ones(1000)
    print("3. x = clamp(x + (y - x) * 0.5, 0, 1) over 1000 elements, read after n steps")
    for steps in (10, 20, 40, 80, 160):
        x = relax(quv.asarray(np.zeros(1000)), y, steps)
        t = best_of(lambda: x.numpy(), repeat=ROUNDS)
        print(f"   {steps:4d} steps  {t * 1e3:8.3f} ms")


def main():
    normalize_timings()
    peak_memory()
    chain_timings()


if __name__ == "__main__":
    main()
