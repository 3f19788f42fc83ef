"""Comparisons and extrema from Python against NumPy, in one run, over 10M
float32 elements held in NumPy memory:

- `(a < b).numpy()`: two contiguous inputs, a bool output;
- `(a < 5).numpy()`: a Python number broadcast over the array (the scalar
  repeats one value and must not send the evaluation to a strided loop);
- `maximum(a, b).numpy()`, also with a NaN in both inputs;
- `clamp(a, -1, 1).numpy()` against `np.clip`;
- `maximum(a, 0.5).numpy()` (a broadcast scalar beside an array);
- `(a + 5).numpy()` and `(a * 2.5).numpy()`: arithmetic beside a Python
  number, which is cast to the array's type as one repeated value.

The two sides of each case run alternately, so that both see the same state
of a shared machine; each case prints both best times, their ratio, and the
median of the ratios of adjacent runs (quv's time over NumPy's: below 1 means
quv is faster)."""

import sys

import numpy as np

import quv
from bench_ops import N, ROUNDS, compare


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else ROUNDS
    rng = np.random.default_rng(0)
    a = rng.standard_normal(N).astype(np.float32).reshape(1000, 10_000)
    b = rng.standard_normal(N).astype(np.float32).reshape(1000, 10_000)
    qa = quv.asarray(a)
    an, bn = a.copy(), b.copy()
    an[::7, ::13] = np.nan
    bn[::11, ::5] = np.nan

    np.testing.assert_array_equal((qa < b).numpy(), a < b)
    np.testing.assert_array_equal((qa < 5).numpy(), a < 5)
    np.testing.assert_array_equal(quv.maximum(a, b).numpy(), np.maximum(a, b))
    np.testing.assert_array_equal(quv.clamp(a, -1, 1).numpy(), np.clip(a, -1, 1))
    np.testing.assert_array_equal((qa + 5).numpy(), a + 5)
    np.testing.assert_array_equal((qa * 2.5).numpy(), a * 2.5)

    compare("(a < b).numpy(), 10M f32", lambda: (qa < b).numpy(), lambda: a < b, rounds)
    compare("(a < 5).numpy(), 10M f32", lambda: (qa < 5).numpy(), lambda: a < 5, rounds)
    compare("maximum(a, b).numpy(), 10M f32", lambda: quv.maximum(a, b).numpy(), lambda: np.maximum(a, b), rounds)
    compare("maximum with NaNs, 10M f32", lambda: quv.maximum(an, bn).numpy(), lambda: np.maximum(an, bn), rounds)
    compare("maximum(a, 0.5).numpy(), 10M f32", lambda: quv.maximum(a, 0.5).numpy(),
            lambda: np.maximum(a, np.float32(0.5)), rounds)
    compare("clamp(a, -1, 1).numpy(), 10M f32", lambda: quv.clamp(a, -1, 1).numpy(), lambda: np.clip(a, -1, 1),
            rounds)
    compare("(a + 5).numpy(), 10M f32", lambda: (qa + 5).numpy(), lambda: a + 5, rounds)
    compare("(a * 2.5).numpy(), 10M f32", lambda: (qa * 2.5).numpy(), lambda: a * 2.5, rounds)


if __name__ == "__main__":
    main()
