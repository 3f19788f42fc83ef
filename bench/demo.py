"""A short tour of quv from Python: compress a few hundred MB of smooth float32
data into independently compressed blocks, then read random regions back,
decoding only the blocks each region touches, evaluate a lazy chain of
operations over two compact arrays, and check every value."""

import io
import time

import numpy as np

import quv

SIDE = 8192
BLOCK = [256, 256]
READS = 200


def smooth_field(n: int) -> np.ndarray:
    """A smooth 2-D field stored at 12-bit precision, as sensors record it."""
    t = np.linspace(0.0, 1.0, n, dtype=np.float32)
    field = np.sin(7.0 * t)[:, None] * np.cos(5.0 * t)[None, :]
    field += 0.25 * np.sin(23.0 * (t[:, None] + 0.5 * t[None, :]))
    return (np.round(field * 4096.0) / 4096.0).astype(np.float32)


def main() -> None:
    t0 = time.perf_counter()
    data = smooth_field(SIDE)
    print(f"data: {data.shape} {data.dtype}, {data.nbytes / 2**20:.0f} MiB, made in {time.perf_counter() - t0:.2f} s")

    t0 = time.perf_counter()
    packed = quv.compact(data, params={"block_shape": BLOCK})
    print(f"compact: {time.perf_counter() - t0:.2f} s -> {packed}")

    archive = io.BytesIO()
    packed.write_to(archive)
    size = archive.tell()
    print(f"compressed size: {size / 2**20:.1f} MiB, ratio {data.nbytes / size:.1f}x")

    rng = np.random.default_rng(0)
    shapes = [(40, 40), (256, 256), (1, 4096)]
    for h, w in shapes:
        starts = [(int(rng.integers(0, SIDE - h + 1)), int(rng.integers(0, SIDE - w + 1))) for _ in range(READS)]
        t0 = time.perf_counter()
        regions = [packed[r:r + h, c:c + w] for r, c in starts]
        elapsed = time.perf_counter() - t0
        for (r, c), region in zip(starts, regions):
            if not np.array_equal(region, data[r:r + h, c:c + w]):
                raise SystemExit(f"region at ({r}, {c}) differs from the source")
        print(f"{READS} random {h}x{w} reads: {elapsed / READS * 1e6:.0f} us each, all values match")

    t0 = time.perf_counter()
    whole = packed.numpy()
    elapsed = time.perf_counter() - t0
    if not np.array_equal(whole, data):
        raise SystemExit("the decoded array differs from the source")
    print(f"full decode: {elapsed:.2f} s ({data.nbytes / 2**20 / elapsed:.0f} MiB/s), all values match")

    # A lazy chain over two compact arrays: nothing is computed until numpy()
    # reads it, block region by block region.
    flipped = np.ascontiguousarray(np.flipud(data))
    weights = quv.compact(flipped, params={"block_shape": BLOCK})
    t0 = time.perf_counter()
    chain = (packed + 1) * weights
    built = time.perf_counter() - t0
    t0 = time.perf_counter()
    result = chain.numpy()
    elapsed = time.perf_counter() - t0
    if not np.array_equal(result, (data + 1) * flipped):
        raise SystemExit("the lazy chain differs from NumPy's result")
    print(f"lazy chain {chain}: built in {built * 1e6:.0f} us, read in {elapsed:.2f} s, all values match")


if __name__ == "__main__":
    main()
