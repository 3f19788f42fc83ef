"""Lazy elementwise operations from Python against NumPy, in one run:

- `(a + b).numpy()` over 10M float32 elements held in NumPy memory, into a
  fresh array and into a caller's `out`;
- a chain of four operations, `(((a + 1) * b) - a) / b`, read with `numpy()`,
  against NumPy's expression with its temporaries (and, with `out`, against
  NumPy's four in-place calls);
- the same chain over compact (block-compressed) inputs;
- the per-call cost of building `quv.add(x, y)` on small arrays (nothing is
  computed: the node is lazy), against NumPy computing `np.add(x, y)`.

The two sides of each case run alternately, so that both see the same state
of a shared machine; each case prints both best times, their ratio, and the
median of the ratios of adjacent runs (quv's time over NumPy's: below 1 means
quv is faster)."""

import statistics
import sys
import time
import timeit

import numpy as np

import quv

N = 10_000_000
ROUNDS = 21


def compare(label, f_quv, f_np, rounds=ROUNDS, unit="ms", scale=1e3):
    f_quv(), f_np()  # warm up
    t_quv, t_np, ratios = [], [], []
    for _ in range(rounds):
        t0 = time.perf_counter()
        f_np()
        t1 = time.perf_counter()
        f_quv()
        t2 = time.perf_counter()
        t_np.append(t1 - t0)
        t_quv.append(t2 - t1)
        ratios.append((t2 - t1) / (t1 - t0))
    bq, bn = min(t_quv), min(t_np)
    print(f"{label:<44} quv {bq * scale:8.2f} {unit}   numpy {bn * scale:8.2f} {unit}   "
          f"ratio {bq / bn:5.2f}   median paired {statistics.median(ratios):5.2f}")


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else ROUNDS
    rng = np.random.default_rng(0)
    a = rng.standard_normal(N).astype(np.float32).reshape(1000, 10_000)
    b = (rng.random(N).astype(np.float32) + 0.5).reshape(1000, 10_000)
    out = np.zeros_like(a)

    np.testing.assert_array_equal((quv.asarray(a) + b).numpy(), a + b)
    compare("(a + b).numpy(), 10M f32", lambda: (quv.asarray(a) + b).numpy(), lambda: a + b, rounds)
    compare("(a + b).numpy(out=), 10M f32", lambda: (quv.asarray(a) + b).numpy(out=out),
            lambda: np.add(a, b, out=out), rounds)

    def chain_np():
        return (((a + 1) * b) - a) / b

    def chain_np_out():
        np.add(a, 1, out=out)
        np.multiply(out, b, out=out)
        np.subtract(out, a, out=out)
        np.divide(out, b, out=out)

    def chain(x, y, **kw):
        return ((((x + 1) * y) - x) / y).numpy(**kw)

    qa, qb = quv.asarray(a), quv.asarray(b)
    np.testing.assert_array_equal(chain(qa, qb), chain_np())
    compare("chain of 4 ops, NumPy inputs", lambda: chain(qa, qb), chain_np, rounds)
    compare("chain of 4 ops, NumPy inputs, out=", lambda: chain(qa, qb, out=out), chain_np_out, rounds)

    params = {"block_shape": [64, 1024]}
    ca, cb = quv.compact(a, params=params), quv.compact(b, params=params)
    np.testing.assert_array_equal(chain(ca, cb), chain_np())
    compare("chain of 4 ops, compact inputs", lambda: chain(ca, cb), chain_np, max(3, rounds // 3))

    x = np.arange(16, dtype=np.float32)
    y = np.ones(16, dtype=np.float32)
    qx = quv.asarray(x)
    calls = 100_000
    for f in (lambda: quv.add(x, y), lambda: quv.add(qx, 1), lambda: np.add(x, y)):
        timeit.timeit(f, number=3 * calls)  # warm up
    t_build = min(timeit.repeat(lambda: quv.add(x, y), number=calls, repeat=5)) / calls
    t_build_arr = min(timeit.repeat(lambda: quv.add(qx, 1), number=calls, repeat=5)) / calls
    t_np = min(timeit.repeat(lambda: np.add(x, y), number=calls, repeat=5)) / calls
    print(f"{'build quv.add(x, y), 16 elements (NumPy)':<44} quv {t_build * 1e6:8.2f} us   "
          f"numpy {t_np * 1e6:8.2f} us   ratio {t_build / t_np:5.2f}")
    print(f"{'build quv.add(Array, 1), 16 elements':<44} quv {t_build_arr * 1e6:8.2f} us   "
          f"numpy {t_np * 1e6:8.2f} us   ratio {t_build_arr / t_np:5.2f}")


if __name__ == "__main__":
    main()
