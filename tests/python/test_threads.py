"""Concurrent reads from several Python threads: every value every thread
reads is checked against NumPy. Reads of one shared array and of arrays of
their own, regions small enough to run with the interpreter lock held and
large enough to release it, lazy chains over compact inputs, and threads
that come and go (each keeps a read context of its own while it lives)."""

import os
import signal
import sys
import threading
import time

import numpy as np
import pytest

import quv

THREADS = 8


def run_threads(target, count=THREADS):
    errors = []
    barrier = threading.Barrier(count)

    def body(i):
        try:
            barrier.wait()
            target(i)
        except BaseException as e:  # noqa: BLE001 - reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]


def random_region(rng, shape, max_side):
    """A random region of up to `max_side` per axis, as slices and the origin."""
    index = []
    for extent in shape:
        side = int(rng.integers(1, min(max_side, extent) + 1))
        lo = int(rng.integers(0, extent - side + 1))
        index.append(slice(lo, lo + side))
    return tuple(index)


def data(shape, dtype, seed):
    rng = np.random.default_rng(seed)
    if np.dtype(dtype).kind == "f":
        return rng.normal(size=shape).astype(dtype)
    return rng.integers(-1000, 1000, size=shape).astype(dtype)


# Region sides: 3 decodes one small block with the lock held, 40 several
# blocks with it released, 300 many.
SIDES = [3, 40, 300]


@pytest.mark.parametrize("layout", ["shared", "own"])
def test_concurrent_region_reads_are_exact(layout):
    sources = [data((600, 500), np.float32, seed) for seed in range(THREADS if layout == "own" else 1)]
    arrays = [quv.compact(s, params={"block_shape": [32, 64]}) for s in sources]

    def reader(i):
        k = i % len(arrays)
        rng = np.random.default_rng(1000 + i)
        for n in range(150):
            index = random_region(rng, sources[k].shape, SIDES[n % len(SIDES)])
            got = arrays[k][index]
            np.testing.assert_array_equal(got, sources[k][index])

    run_threads(reader)


def test_one_thread_switching_between_arrays_of_other_dtypes_and_blocks():
    # A thread's read context serves every array it reads: pooled buffers
    # and the decoder state must not leak between arrays of other layouts.
    cases = [
        (data((200, 300), np.float64, 1), [16, 16]),
        (data((200, 300), np.int8, 2), [64, 8]),
        (data((200, 300), np.uint16, 3), [7, 33]),
        (data((200, 300), np.float32, 4), [200, 300]),
    ]
    arrays = [(quv.compact(s, params={"block_shape": b}), s) for s, b in cases]

    def reader(i):
        rng = np.random.default_rng(i)
        for n in range(200):
            array, source = arrays[(i + n) % len(arrays)]
            index = random_region(rng, source.shape, SIDES[n % len(SIDES)])
            np.testing.assert_array_equal(array[index], source[index])

    run_threads(reader)


def test_lazy_chains_over_a_shared_compact_input():
    # One compact input read twice per region (its blocks kept for the
    # evaluation in the reading thread's context), from every thread.
    x = data((400, 400), np.int32, 7)
    c = quv.compact(x, params={"block_shape": [32, 32]})
    chain = c * c + c
    expected = x * x + x

    def reader(i):
        rng = np.random.default_rng(50 + i)
        for n in range(80):
            index = random_region(rng, x.shape, SIDES[n % len(SIDES)])
            np.testing.assert_array_equal(chain[index], expected[index])
            out = np.empty(expected[index].shape, np.int32)
            chain.numpy(index, out=out)
            np.testing.assert_array_equal(out, expected[index])

    run_threads(reader)


def test_threads_that_come_and_go():
    x = data((256, 256), np.float32, 9)
    c = quv.compact(x, params={"block_shape": [16, 16]})
    for round_ in range(20):
        def reader(i, round_=round_):
            rng = np.random.default_rng(round_ * THREADS + i)
            for n in range(6):
                index = random_region(rng, x.shape, SIDES[n % len(SIDES)])
                np.testing.assert_array_equal(c[index], x[index])

        run_threads(reader, count=4)
    # The main thread reads on with its own context.
    np.testing.assert_array_equal(c.numpy(), x)


def test_a_read_failing_in_one_thread_leaves_the_others_exact():
    x = data((300, 300), np.int32, 11)
    divisor = np.ones_like(x)
    divisor[150, 150] = 0
    c = quv.compact(x, params={"block_shape": [32, 32]})
    bad = c // divisor

    def reader(i):
        rng = np.random.default_rng(70 + i)
        for n in range(60):
            if i % 2:
                with pytest.raises(ZeroDivisionError):
                    bad[140:160, 140:160]
            index = random_region(rng, x.shape, SIDES[n % len(SIDES)])
            np.testing.assert_array_equal(c[index], x[index])

    run_threads(reader)


def test_many_readers_beside_threads_that_hold_the_lock_elsewhere():
    # More readers than may wait awake for the lock, beside a thread that
    # keeps the lock in pure Python and one that leaves a read for a sleep
    # (the last to take the lock back is then not the one holding it): every
    # read is exact and every thread finishes.
    x = data((512, 512), np.float32, 13)
    c = quv.compact(x, params={"block_shape": [32, 32]})
    stop = threading.Event()

    def busy():
        n = 0
        while not stop.is_set():
            n += 1

    def sleeper():
        while not stop.is_set():
            np.testing.assert_array_equal(c[0:40, 0:40], x[0:40, 0:40])
            stop.wait(0.002)

    side_threads = [threading.Thread(target=busy), threading.Thread(target=sleeper)]
    for t in side_threads:
        t.start()

    def reader(i):
        rng = np.random.default_rng(300 + i)
        for n in range(40):
            index = random_region(rng, x.shape, SIDES[1 + n % 2])
            np.testing.assert_array_equal(c[index], x[index])

    try:
        run_threads(reader, count=24)
    finally:
        stop.set()
        for t in side_threads:
            t.join(timeout=60)
    assert not any(t.is_alive() for t in side_threads)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_child_forked_while_threads_read_reads_on():
    # The child has only the forking thread: whatever the readers of the
    # parent were doing when it forked, the reads of its own threads must
    # not wait on them.
    x = data((256, 256), np.float32, 17)
    c = quv.compact(x, params={"block_shape": [16, 16]})
    stop = threading.Event()

    first_reads = threading.Semaphore(0)

    def reader(i):
        rng = np.random.default_rng(400 + i)
        # A thread's first read sets up what it keeps for later reads, under
        # locks of the module's own that a fork must not catch held: forks
        # start once every reader is past it.
        np.testing.assert_array_equal(c[:40, :40], x[:40, :40])
        first_reads.release()
        while not stop.is_set():
            index = random_region(rng, x.shape, 40)
            np.testing.assert_array_equal(c[index], x[index])
            # Python work, which the interpreter's switches interrupt: the
            # lock then passes on without this module seeing it, and the
            # other readers wait for it awake.
            sum(range(2000))

    threads = [threading.Thread(target=reader, args=(i,)) for i in range(THREADS)]
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    for t in threads:
        t.start()
    try:
        for _ in range(THREADS):
            assert first_reads.acquire(timeout=60)
        for _ in range(50):
            pid = os.fork()
            if pid == 0:  # the child: read from threads of its own, and leave without the parent's cleanup
                ok = []

                def child_reader(i):
                    ok.append(all(np.array_equal(c[r:r + 40, r + i:r + i + 40], x[r:r + 40, r + i:r + i + 40])
                                  for r in range(0, 200, 10)))

                children = [threading.Thread(target=child_reader, args=(i,)) for i in range(4)]
                for t in children:
                    t.start()
                for t in children:
                    t.join()
                os._exit(0 if ok == [True] * 4 else 1)
            deadline = time.monotonic() + 30
            while True:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    break
                if time.monotonic() > deadline:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
                    pytest.fail("a forked child's reads did not finish")
                time.sleep(0.01)
            assert os.waitstatus_to_exitcode(status) == 0
    finally:
        stop.set()
        for t in threads:
            t.join()
        sys.setswitchinterval(interval)
