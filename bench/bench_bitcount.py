"""Bit counting from Python against NumPy, in one run: `quv.count_ones` over
10M u32 elements held in NumPy memory, read with `numpy()`, against
`np.bitwise_count`.

NumPy's count returns u8 elements while quv's are u32, so the fresh-result
case writes four times as many bytes on quv's side (most of its time goes
into the first touch of those fresh pages). The other cases compare equal
work: each side writing into a caller's buffer of its own result type, and
both producing a fresh u32 result. `swap_bytes` is set against
`ndarray.byteswap`.

As in bench_ops.py, the two sides of each case run alternately and each case
prints both best times, their ratio, and the median of the ratios of
adjacent runs (quv's time over NumPy's: below 1 means quv is faster)."""

import sys

import numpy as np

import quv
from bench_ops import ROUNDS, compare

N = 10_000_000


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else ROUNDS
    rng = np.random.default_rng(0)
    x = rng.integers(0, 2**32, N, dtype=np.uint32)
    a = quv.asarray(x)
    out32 = np.zeros(N, np.uint32)
    out8 = np.zeros(N, np.uint8)

    np.testing.assert_array_equal(quv.count_ones(a).numpy(), np.bitwise_count(x))
    compare("count_ones(a).numpy(), 10M u32", lambda: quv.count_ones(a).numpy(), lambda: np.bitwise_count(x), rounds)
    compare("count_ones, into out= (u32 vs u8)", lambda: quv.count_ones(a).numpy(out=out32),
            lambda: np.bitwise_count(x, out=out8), rounds)
    compare("count_ones vs bitwise_count(x).astype(u32)", lambda: quv.count_ones(a).numpy(),
            lambda: np.bitwise_count(x).astype(np.uint32), rounds)
    np.testing.assert_array_equal(quv.swap_bytes(a).numpy(), x.byteswap())
    compare("swap_bytes(a).numpy(), 10M u32", lambda: quv.swap_bytes(a).numpy(), lambda: x.byteswap(), rounds)


if __name__ == "__main__":
    main()
