"""NumPy interop against plain NumPy baselines.

1. Export: `quv.asarray(x).numpy()` against `x.copy()`.
2. Compression: `quv.compact` of a 4096x4096 float32 array in 64x64 blocks
   against the same 64x64 chunks byte-shuffled in NumPy and compressed with
   zstd level 3 (the `zstandard` package), one frame per chunk.
3. Random access: 2,000 random 40x40 region reads from each.

Run: .venv/bin/python bench/bench_interop.py
"""

import io
import time

import numpy as np
import zstandard

import quv

SIDE = 4096
CHUNK = 64
READS = 2000
REGION = 40


def best_of(f, repeat=5):
    best = float("inf")
    result = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = f()
        best = min(best, time.perf_counter() - t0)
    return best, result


def make_data() -> np.ndarray:
    t = np.linspace(0.0, 1.0, SIDE, dtype=np.float32)
    field = np.sin(9.0 * t)[:, None] * np.cos(6.0 * t)[None, :] + 0.2 * np.sin(31.0 * (t[:, None] - t[None, :]))
    noise = np.random.default_rng(0).normal(scale=1e-3, size=(SIDE, SIDE)).astype(np.float32)
    return (field + noise).astype(np.float32)


class ChunkedBaseline:
    """64x64 chunks, each byte-shuffled and compressed to its own zstd frame."""

    def __init__(self, data: np.ndarray, level: int = 3):
        self.shape = data.shape
        self.dtype = data.dtype
        self.itemsize = data.dtype.itemsize
        compressor = zstandard.ZstdCompressor(level=level)
        self.frames = {}
        for r in range(0, data.shape[0], CHUNK):
            for c in range(0, data.shape[1], CHUNK):
                chunk = np.ascontiguousarray(data[r:r + CHUNK, c:c + CHUNK])
                shuffled = chunk.view(np.uint8).reshape(-1, self.itemsize).T.copy()
                self.frames[(r // CHUNK, c // CHUNK)] = (chunk.shape, compressor.compress(shuffled.tobytes()))
        self.decompressor = zstandard.ZstdDecompressor()

    def nbytes(self) -> int:
        return sum(len(frame) for _, frame in self.frames.values())

    def chunk(self, i: int, j: int) -> np.ndarray:
        shape, frame = self.frames[(i, j)]
        raw = np.frombuffer(self.decompressor.decompress(frame), dtype=np.uint8)
        return raw.reshape(self.itemsize, -1).T.copy().view(self.dtype).reshape(shape)

    def read(self, r0: int, r1: int, c0: int, c1: int) -> np.ndarray:
        out = np.empty((r1 - r0, c1 - c0), self.dtype)
        for i in range(r0 // CHUNK, (r1 - 1) // CHUNK + 1):
            for j in range(c0 // CHUNK, (c1 - 1) // CHUNK + 1):
                block = self.chunk(i, j)
                br, bc = i * CHUNK, j * CHUNK
                rr0, rr1 = max(r0, br), min(r1, br + block.shape[0])
                cc0, cc1 = max(c0, bc), min(c1, bc + block.shape[1])
                out[rr0 - r0:rr1 - r0, cc0 - c0:cc1 - c0] = block[rr0 - br:rr1 - br, cc0 - bc:cc1 - bc]
        return out


def main() -> None:
    data = make_data()
    mib = data.nbytes / 2**20
    print(f"data: {data.shape} {data.dtype} ({mib:.0f} MiB)")

    # 1. Export into NumPy.
    view = quv.asarray(data)
    t_copy, _ = best_of(lambda: data.copy())
    t_export, exported = best_of(lambda: view.numpy())
    assert np.array_equal(exported, data)
    print(f"\n[export] x.copy(): {t_copy * 1e3:.1f} ms   quv.asarray(x).numpy(): {t_export * 1e3:.1f} ms   "
          f"ratio quv/numpy {t_export / t_copy:.2f}")

    # 2. Compression.
    t_quv, packed = best_of(lambda: quv.compact(data, params={"block_shape": [CHUNK, CHUNK]}), repeat=3)
    stream = io.BytesIO()
    packed.write_to(stream)
    quv_bytes = stream.tell()
    t_base, baseline = best_of(lambda: ChunkedBaseline(data), repeat=3)
    base_bytes = baseline.nbytes()
    print(f"\n[compress] quv.compact: {t_quv:.2f} s ({mib / t_quv:.0f} MiB/s), {quv_bytes / 2**20:.1f} MiB, "
          f"ratio {data.nbytes / quv_bytes:.2f}x")
    print(f"[compress] shuffle+zstd baseline: {t_base:.2f} s ({mib / t_base:.0f} MiB/s), "
          f"{base_bytes / 2**20:.1f} MiB, ratio {data.nbytes / base_bytes:.2f}x")
    print(f"[compress] time quv/baseline {t_quv / t_base:.2f}, size quv/baseline {quv_bytes / base_bytes:.3f}")

    # 3. Random region reads.
    rng = np.random.default_rng(1)
    starts = rng.integers(0, SIDE - REGION + 1, size=(READS, 2))
    t0 = time.perf_counter()
    quv_regions = [packed[r:r + REGION, c:c + REGION] for r, c in starts]
    t_quv_reads = time.perf_counter() - t0
    t0 = time.perf_counter()
    base_regions = [baseline.read(r, r + REGION, c, c + REGION) for r, c in starts]
    t_base_reads = time.perf_counter() - t0
    for (r, c), a, b in zip(starts, quv_regions, base_regions):
        expected = data[r:r + REGION, c:c + REGION]
        assert np.array_equal(a, expected) and np.array_equal(b, expected)
    print(f"\n[reads] {READS} random {REGION}x{REGION}: quv {t_quv_reads / READS * 1e6:.0f} us each, "
          f"baseline {t_base_reads / READS * 1e6:.0f} us each, ratio quv/baseline {t_quv_reads / t_base_reads:.2f}")


if __name__ == "__main__":
    main()
