"""Chains far deeper than a thread's stack, as a loop that updates an array
from itself builds them: read whole and by region, compacted, written to a
path and to a file-like object, printed and dropped, on the main thread and
on a thread with a small stack. Each read recurses once per node; where the
stack runs low it goes on on a helper thread, and a dropped chain is disposed
of node by node, so none of this may crash. Values are checked against the
same operations applied a few hundred levels at a time."""

import io
import threading

import numpy as np
import pytest

import quv

DEPTH = 20_000
SMALL_STACK = 256 * 1024

X = np.arange(8.0) - 2.5

# One step of each chain, applied to the array built so far.
STEPS = {
    "maximum": lambda a: quv.maximum(a, X),
    "negative": quv.negative,
    "sin": quv.sin,
    "clamp": lambda a: quv.clamp(a, -2.0, 3.0),
    "sum_keepdims": lambda a: quv.sum(a, axis=0, keepdims=True),
}


def chain(step, depth, start=X):
    a = quv.asarray(start)
    for _ in range(depth):
        a = step(a)
    return a


def expected(step, depth, chunk=500):
    """The chain's values, each few hundred levels read out before going on:
    the same operations on the same inputs, never deeper than the stack."""
    values = X
    for _ in range(depth // chunk):
        values = chain(step, chunk, values).numpy()
    return values


EXPECTED = {}


def expected_of(kind):
    if kind not in EXPECTED:
        EXPECTED[kind] = expected(STEPS[kind], DEPTH)
    return EXPECTED[kind]


def on_small_stack(fn):
    """Runs fn on a thread started with a 256 KiB stack, re-raising its error."""
    outcome = {}

    def body():
        try:
            outcome["value"] = fn()
        except BaseException as e:  # noqa: BLE001 - re-raised below
            outcome["error"] = e

    old = threading.stack_size(SMALL_STACK)
    try:
        t = threading.Thread(target=body)
        t.start()
    finally:
        threading.stack_size(old)
    t.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome.get("value")


def on_main(fn):
    return fn()


RUNNERS = {"main": on_main, "small_stack": on_small_stack}


def use_deep_chain(kind, tmp_path):
    """Builds the chain and uses it every way; returns what each use gave."""
    a = chain(STEPS[kind], DEPTH)
    got = {"numpy": a.numpy(), "region": a[1:], "compact": quv.compact(a).numpy(), "str": str(a), "repr": repr(a)}
    for name, write in (("write_array", quv.write_array), ("write_to", quv.Array.write_to)):
        path = tmp_path / f"{kind}.{name}.quv"
        write(a, str(path))
        got[f"{name} path"] = quv.read_array(str(path)).numpy()
        stream = io.BytesIO()
        write(a, stream)
        stream.seek(0)
        got[f"{name} stream"] = quv.read_array(stream).numpy()
    del a  # released here, on this thread
    return got


def same_bits(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("where", sorted(RUNNERS))
@pytest.mark.parametrize("kind", sorted(STEPS))
def test_deep_chain_reads_compacts_writes_prints_and_drops(kind, where, tmp_path):
    want = expected_of(kind)
    got = RUNNERS[where](lambda: use_deep_chain(kind, tmp_path))
    for use in ("numpy", "compact", "write_array path", "write_array stream", "write_to path", "write_to stream"):
        assert same_bits(got[use], want), use
    assert same_bits(got["region"], want[1:])
    # The printed tree stops after a few nodes, however deep the chain.
    for use in ("str", "repr"):
        assert got[use].startswith(f"Array(shape=({len(want)},), dtype=f64, storage=")
        assert got[use].endswith(">)") and "..." in got[use]
        assert len(got[use]) < 400


def test_chain_deeper_than_one_helper_stack():
    # Each helper thread's stack holds tens of thousands of levels; a deeper
    # read moves on from helper to helper.
    want = expected(quv.negative, 100_000, chunk=5_000)
    assert same_bits(on_small_stack(lambda: chain(quv.negative, 100_000).numpy()), want)


@pytest.mark.parametrize("where", sorted(RUNNERS))
def test_dropping_a_million_deep_chain(where):
    def build_and_drop():
        a = chain(quv.negative, 1_000_000)
        del a
        return True

    assert RUNNERS[where](build_and_drop)


@pytest.mark.parametrize("where", sorted(RUNNERS))
def test_deep_chain_over_a_compact_leaf_read_by_regions(where):
    # The leaf decodes its blocks at the bottom of the chain, on a helper
    # thread's stack, once per region read; each step reads the leaf three
    # times.
    x = np.linspace(-1.0, 1.0, 64)
    leaf = quv.compact(x, params={"block_shape": [8]})

    def step(a):
        return quv.maximum(a, leaf) - quv.maximum(leaf, leaf) + leaf

    steps, chunk = 4000, 500
    want = x
    for _ in range(steps // chunk):
        want = chain(step, chunk, want).numpy()

    def use():
        a = chain(step, steps, x)
        return a.numpy(), [a[i : min(i + 7, 64)] for i in range(0, 64, 7)]

    whole, parts = RUNNERS[where](use)
    assert same_bits(whole, want)
    for i, part in zip(range(0, 64, 7), parts):
        assert same_bits(part, want[i : i + 7])


@pytest.mark.parametrize("where", sorted(RUNNERS))
def test_error_at_the_bottom_of_a_deep_chain(where, tmp_path):
    # A leaf's read fails far below the stack's end, on a helper thread: the
    # caller gets the same error as from a shallow chain.
    path = str(tmp_path / "leaf.quv")
    quv.write_array(quv.compact(np.linspace(0.0, 1.0, 4096), params={"block_shape": [256]}), path)
    leaf = quv.read_array(path, mmap=True)
    shallow, deep = quv.negative(leaf), chain(quv.negative, DEPTH, leaf)
    with open(path, "r+b") as f:
        f.truncate(100)
    with pytest.raises(RuntimeError) as first:
        shallow.numpy()
    with pytest.raises(RuntimeError) as again:
        RUNNERS[where](deep.numpy)
    assert str(again.value) == str(first.value)
    assert "mapped file shrank" in str(first.value)


def test_deep_reads_on_several_threads_at_once():
    # Each thread's read moves to helpers of its own; values as read alone.
    chains = {kind: chain(STEPS[kind], DEPTH) for kind in ("maximum", "sum_keepdims")}
    results, errors = [], []
    barrier = threading.Barrier(6)

    def body(kind):
        try:
            barrier.wait()
            for _ in range(3):
                results.append((kind, chains[kind].numpy()))
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    old = threading.stack_size(SMALL_STACK)
    try:
        threads = [threading.Thread(target=body, args=(kind,)) for kind in sorted(chains) * 3]
        for t in threads:
            t.start()
    finally:
        threading.stack_size(old)
    for t in threads:
        t.join()
    assert not errors
    assert len(results) == 18
    for kind, got in results:
        assert same_bits(got, expected_of(kind)), kind
