"""Unary operations from Python against NumPy, in one run, over 10M float32
elements held in NumPy memory (a plain quv array over them), read with
`numpy()` into a fresh array: `sqrt`, `absolute`, `negative` and `round`,
then `sin` and `exp`.

The two sides of each case run alternately (see bench_ops.compare); each
line prints both best times, their ratio and the median of the paired
ratios (quv's time over NumPy's: below 1 means quv is faster). NumPy's
`round` rounds halves to even and quv's away from zero; its `sin` and `exp`
over f32 are NumPy's own vectorised approximations, quv's the C library's
single-precision functions, one call per value.

Run: .venv/bin/python bench/bench_unary.py [ROUNDS]
"""

import sys

import numpy as np

import quv
from bench_ops import ROUNDS, compare

N = 10_000_000


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else ROUNDS
    rng = np.random.default_rng(0)
    x = (rng.standard_normal(N) * 10).astype(np.float32).reshape(1000, 10_000)
    a = quv.asarray(x)
    cases = [
        ("sqrt", quv.sqrt, lambda: np.sqrt(x)),
        ("absolute", quv.absolute, lambda: np.absolute(x)),
        ("negative", quv.negative, lambda: np.negative(x)),
        ("round", quv.round, lambda: np.round(x)),
        ("sin", quv.sin, lambda: np.sin(x)),
        ("exp", quv.exp, lambda: np.exp(x)),
    ]
    with np.errstate(invalid="ignore", over="ignore"):
        for name, fn, f_np in cases:
            compare(f"{name}(a).numpy(), 10M f32", lambda fn=fn: fn(a).numpy(), f_np, rounds)


if __name__ == "__main__":
    main()
