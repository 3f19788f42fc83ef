"""Bitwise operations from Python against NumPy, in one run:

- `quv.bitwise_and(a, b).numpy()` over 10M uint32 elements held in NumPy
  memory, into a fresh array and into a caller's `out`, with the default
  read size and with reads of 1 to 4 MiB;
- the same for a left shift by a per-element count, a rotation by a u32
  count array (no NumPy counterpart: against NumPy's two shifts and an or),
  and `logical_and` over two bool arrays.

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
    a = rng.integers(0, 2**32, size=N, dtype=np.uint32).reshape(1000, 10_000)
    b = rng.integers(0, 2**32, size=N, dtype=np.uint32).reshape(1000, 10_000)
    counts = (b % 32).astype(np.uint32)
    out = np.zeros_like(a)

    np.testing.assert_array_equal(quv.bitwise_and(a, b).numpy(), a & b)
    compare("bitwise_and(a, b).numpy(), 10M u32", lambda: quv.bitwise_and(a, b).numpy(), lambda: a & b, rounds)
    compare("bitwise_and(a, b).numpy(out=), 10M u32", lambda: quv.bitwise_and(a, b).numpy(out=out),
            lambda: np.bitwise_and(a, b, out=out), rounds)
    # The same with reads of 1 to 4 MiB instead of the default (derived from
    # the L2 cache size): fewer, larger tiles.
    big = {"read_size": [1 << 20, 1 << 22]}
    qa, qb = quv.asarray(a, params=big), quv.asarray(b, params=big)
    compare("  same, read_size 1-4 MiB", lambda: quv.bitwise_and(qa, qb).numpy(), lambda: a & b, rounds)
    compare("  same, read_size 1-4 MiB, out=", lambda: quv.bitwise_and(qa, qb).numpy(out=out),
            lambda: np.bitwise_and(a, b, out=out), rounds)

    np.testing.assert_array_equal(quv.bitwise_left_shift(a, counts).numpy(), a << counts)
    compare("bitwise_left_shift(a, k).numpy(), 10M u32", lambda: quv.bitwise_left_shift(a, counts).numpy(),
            lambda: a << counts, rounds)

    def rotate_np():
        return (a << counts) | (a >> ((32 - counts) % 32))

    np.testing.assert_array_equal(quv.bitwise_rotate_left(a, counts).numpy(), rotate_np())
    compare("bitwise_rotate_left(a, k).numpy(), 10M u32", lambda: quv.bitwise_rotate_left(a, counts).numpy(),
            rotate_np, rounds)

    x, y = (a & 1).astype(bool), (b & 1).astype(bool)
    compare("logical_and(x, y).numpy(), 10M bool", lambda: quv.logical_and(x, y).numpy(),
            lambda: np.logical_and(x, y), rounds)


if __name__ == "__main__":
    main()
