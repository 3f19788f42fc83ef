"""Shared sub-expressions and reductions inside chains are computed once per
region within one export, compaction or archive write: chains that update an
array from itself stay linear in their length, and the values are those of
NumPy (the bit-for-bit comparison with and without the memo is in the C++
tests)."""
import threading

import numpy as np
import pytest

import quv


def relax(x, y, steps):
    """The update loop of a user who moves x halfway towards y, clamped."""
    for _ in range(steps):
        x = quv.clamp(x + (y - x) * 0.5, 0.0, 1.0)
    return x


def relax_np(x, y, steps):
    for _ in range(steps):
        x = np.clip(x + (y - x) * 0.5, 0.0, 1.0)
    return x


def test_a_chain_that_updates_an_array_from_itself_reads_in_linear_time():
    # Without the memo each step doubles the work: 40 steps would run for days.
    y = np.linspace(-1.0, 2.0, 1000)
    x = relax(quv.asarray(np.zeros(1000)), y, 40)
    assert np.array_equal(x.numpy(), relax_np(np.zeros(1000), y, 40))


@pytest.mark.parametrize("depth", [22, 200])
def test_an_input_used_twice_at_every_level(depth):
    a = np.arange(8.0)
    x = quv.asarray(a)
    for _ in range(depth):
        x = quv.maximum(x, x)
    assert np.array_equal(x.numpy(), a)


def test_compaction_and_archive_writes_keep_regions_too(tmp_path):
    y = np.linspace(-1.0, 2.0, 5000).reshape(50, 100)
    want = relax_np(np.zeros((50, 100)), y, 40)
    x = relax(quv.compact(np.zeros((50, 100)), params={"block_shape": [8, 16]}), y, 40)
    assert np.array_equal(quv.compact(x, params={"block_shape": [4, 32]}).numpy(), want)
    path = str(tmp_path / "relaxed.quv")
    quv.write_array(x, path, params={"block_shape": [16, 16]})
    assert np.array_equal(quv.read_array(path).numpy(), want)


@pytest.fixture(scope="module")
def cube():
    """A compact array with small blocks and reads, so that every chain over
    it runs in many tiles that ask its reductions for one region again."""
    x = np.random.default_rng(3).standard_normal((40, 24, 32)).astype(np.float32) * 3 + 1
    return x, quv.compact(x, params={"block_shape": [4, 8, 8], "read_size": [256, 1024]})


CHAINS = {
    "normalize": (lambda a: (a - a.mean(axis=0)) / a.std(axis=0),
                  lambda x: (x - x.mean(axis=0)) / x.std(axis=0)),
    "keepdims": (lambda a: a - quv.sum(a, axis=1, keepdims=True),
                 lambda x: x - x.sum(axis=1, keepdims=True)),
    "several of one input": (lambda a: (a - a.min(axis=(0, 2), keepdims=True)) * a.max(axis=2, keepdims=True)
                             + a.var(axis=0),
                             lambda x: (x - x.min(axis=(0, 2), keepdims=True)) * x.max(axis=2, keepdims=True)
                             + x.var(axis=0)),
    "nested": (lambda a: a - quv.mean(quv.sum(a, axis=0), axis=0),
               lambda x: x - x.sum(axis=0).mean(axis=0)),
    "shared and reduced": (lambda a: quv.sum((a - a.mean(axis=0)) * (a - a.mean(axis=0)), axis=1),
                           lambda x: ((x - x.mean(axis=0)) ** 2).sum(axis=1)),
}


@pytest.mark.parametrize("name", CHAINS)
def test_reductions_inside_chains(cube, name):
    x, a = cube
    chain, reference = CHAINS[name]
    got = chain(a).numpy()
    np.testing.assert_allclose(got, reference(x.astype(np.float64)), rtol=1e-4, atol=1e-4)
    # Exported again, compacted or read in parts, the chain gives the same.
    assert np.array_equal(chain(a).numpy(), got)
    np.testing.assert_allclose(quv.compact(chain(a)).numpy(), got, rtol=1e-6, atol=1e-6)
    np.testing.assert_allclose(chain(a)[5:9], got[5:9], rtol=1e-6, atol=1e-6)


def test_threads_each_keep_their_own_regions(cube):
    _, a = cube
    chain = CHAINS["normalize"][0](a)
    want = chain.numpy()
    results = [None] * 4

    def run(i):
        results[i] = [chain.numpy() for _ in range(3)]

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for per_thread in results:
        for r in per_thread:
            assert np.array_equal(r, want)
