"""Lazy elementwise operations from Python against NumPy, in one run:

- `(a + b).numpy()` over 10M float32 elements held in NumPy memory;
- a chain of four operations, `(((a + 1) * b) - a) / b`, read with `numpy()`;
- the same chain over compact (block-compressed) inputs;
- the per-call cost of building `quv.add(x, y)` on small arrays (nothing is
  computed: the node is lazy), against NumPy computing `np.add(x, y)`.

Each figure is the best of several runs; the ratio is quv's time over
NumPy's (below 1 means quv is faster)."""

import time
import timeit

import numpy as np

import quv

N = 10_000_000
REPEAT = 7


def best(f, repeat=REPEAT):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return min(times)


def report(label, t_quv, t_np, unit="ms", scale=1e3):
    print(f"{label:<44} quv {t_quv * scale:9.2f} {unit}   numpy {t_np * scale:9.2f} {unit}   ratio {t_quv / t_np:5.2f}")


def main() -> None:
    rng = np.random.default_rng(0)
    a = rng.standard_normal(N).astype(np.float32).reshape(1000, 10_000)
    b = (rng.random(N).astype(np.float32) + 0.5).reshape(1000, 10_000)

    np.testing.assert_array_equal((quv.asarray(a) + b).numpy(), a + b)
    report("(a + b).numpy(), 10M f32", best(lambda: (quv.asarray(a) + b).numpy()), best(lambda: a + b))

    def chain_np():
        return (((a + 1) * b) - a) / b

    def chain(x, y):
        return ((((x + 1) * y) - x) / y).numpy()

    qa, qb = quv.asarray(a), quv.asarray(b)
    np.testing.assert_array_equal(chain(qa, qb), chain_np())
    report("chain of 4 ops, NumPy inputs", best(lambda: chain(qa, qb)), best(chain_np))

    params = {"block_shape": [64, 1024]}
    ca, cb = quv.compact(a, params=params), quv.compact(b, params=params)
    np.testing.assert_array_equal(chain(ca, cb), chain_np())
    report("chain of 4 ops, compact inputs", best(lambda: chain(ca, cb)), best(chain_np))

    x = np.arange(16, dtype=np.float32)
    y = np.ones(16, dtype=np.float32)
    qx = quv.asarray(x)
    calls = 100_000
    t_build = min(timeit.repeat(lambda: quv.add(x, y), number=calls, repeat=5)) / calls
    t_build_arr = min(timeit.repeat(lambda: quv.add(qx, 1), number=calls, repeat=5)) / calls
    t_np = min(timeit.repeat(lambda: np.add(x, y), number=calls, repeat=5)) / calls
    report("build quv.add(x, y), 16 elements (NumPy)", t_build, t_np, "us", 1e6)
    report("build quv.add(Array, 1), 16 elements", t_build_arr, t_np, "us", 1e6)


if __name__ == "__main__":
    main()
