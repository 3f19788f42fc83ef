"""Reductions over compressed data against python-blosc2, single-threaded.

The same 4096x4096 float32 data is compressed by both with zstd at level 3
after a byte shuffle, in independently compressed 64x64 blocks (blosc2 keeps
them in 512x512 chunks), and reduced from the compressed form: `sum(axis=0)`,
`sum(axis=1)` and `mean()`. Each pair runs alternately, the best of a few
rounds of each side is reported (quv's time over blosc2's: below 1 means quv
is faster), with NumPy over the decompressed array for scale.

blosc2 is a peer for comparison only: install it into a separate
environment beside the module, e.g.
    python3.11 -m venv /tmp/peers && /tmp/peers/bin/pip install numpy blosc2
    PYTHONPATH=<dir of the built quv module> /tmp/peers/bin/python bench/bench_reduce_peers.py
"""

import sys

import numpy as np

import quv
from bench_reduce import make_data, paired

try:
    import blosc2
except ImportError:
    sys.exit("blosc2 is not installed: see this script's docstring")

SIDE = 4096
BLOCK = 64
CHUNK = 512


def main() -> None:
    blosc2.set_nthreads(1)
    x = make_data(SIDE)
    a = quv.compact(x, params={"block_shape": [BLOCK, BLOCK], "codec": "zstd", "compression_level": 3,
                               "filters": ["byte-shuffle"]})
    cparams = blosc2.CParams(codec=blosc2.Codec.ZSTD, clevel=3, filters=[blosc2.Filter.SHUFFLE], nthreads=1)
    b = blosc2.asarray(x, chunks=(CHUNK, CHUNK), blocks=(BLOCK, BLOCK), cparams=cparams,
                       dparams=blosc2.DParams(nthreads=1))
    print(f"{SIDE}x{SIDE} float32, {BLOCK}x{BLOCK} blocks; compressed: blosc2 {b.schunk.cbytes >> 20} MiB")
    cases = [
        ("sum(axis=0)", lambda: a.sum(axis=0).numpy(), lambda: blosc2.sum(b, axis=0), lambda: x.sum(axis=0)),
        ("sum(axis=1)", lambda: a.sum(axis=1).numpy(), lambda: blosc2.sum(b, axis=1), lambda: x.sum(axis=1)),
        ("mean()", lambda: a.mean().numpy(), lambda: blosc2.mean(b), lambda: x.mean()),
    ]
    for name, q, p, n in cases:
        np.testing.assert_allclose(np.asarray(q()), np.asarray(p()), rtol=1e-3, atol=1e-2)
        t_q, t_b = paired(q, p)
        t_n = min(paired(n, n, 3))
        print(f"{name:<12} quv {t_q * 1e3:8.2f} ms   blosc2 {t_b * 1e3:8.2f} ms   ratio {t_q / t_b:5.2f}"
              f"   (NumPy on the decompressed array {t_n * 1e3:.2f} ms)")


if __name__ == "__main__":
    main()
