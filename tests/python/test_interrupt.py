"""Ctrl-C during long work: exports, reductions, compaction and archive writing and reading stop
promptly with KeyboardInterrupt (a timer signal handled as Ctrl-C stands in for the key), leave
their outputs as a failed write leaves them, and leave threads other than the main one alone."""

import io
import os
import signal
import threading
import time

import numpy as np
import pytest

import quv

# Far more than any interrupted call below may take; each would run for
# many seconds without the interrupt.
PROMPT = 10.0


def long_chain(rows=2**32):
    """A lazy f32 chain of rows x 4 elements that costs time to compute."""
    return quv.sin(quv.broadcast(np.ones((1, 1), np.float32), (rows, 4)))


def interrupted(work, delay=0.3):
    """Runs work() on the main thread with a timer signal after `delay` seconds whose handler is
    the one of Ctrl-C; returns the seconds it ran before KeyboardInterrupt ended it."""
    assert threading.current_thread() is threading.main_thread()
    previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
    start = time.monotonic()
    signal.setitimer(signal.ITIMER_REAL, delay)
    try:
        with pytest.raises(KeyboardInterrupt):
            work()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    return time.monotonic() - start


@pytest.mark.parametrize(
    "work",
    [
        lambda: quv.sum(long_chain(), axis=0).numpy(),
        lambda: quv.var(long_chain(), axis=0).numpy(),
        lambda: quv.compact(long_chain(2**30)),
    ],
    ids=["export of a sum", "var", "compact"],
)
def test_long_work_stops_for_ctrl_c(work):
    assert interrupted(work) < PROMPT
    # The module works on afterwards.
    np.testing.assert_allclose(quv.sum(long_chain(8), axis=0).numpy(), [8 * np.sin(1.0)] * 4, rtol=1e-6)


def test_ctrl_c_sent_from_another_thread_stops_a_reduction_over_a_broadcast():
    # The reduction reads almost nothing yet computes for many seconds: it lets
    # other threads run meanwhile, so one of them can send the signal.
    sender = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    start = time.monotonic()
    sender.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            quv.sum(long_chain(), axis=0).numpy()
    finally:
        sender.cancel()
        sender.join()
        signal.signal(signal.SIGINT, previous)
    assert time.monotonic() - start < PROMPT


def test_ctrl_c_reaches_a_reduction_below_a_chain_deeper_than_the_stack():
    # Past a few thousand levels the read goes on on helper threads with
    # large stacks; the interrupt of the main thread is handed down to them.
    x = quv.sum(long_chain(), axis=0)
    for _ in range(20_000):
        x = quv.negative(x)
    assert interrupted(x.numpy) < PROMPT


def test_interrupted_export_leaves_the_tiles_it_wrote():
    rows = 2**22
    x = quv.compact((np.arange(rows * 4) % 7).astype(np.float32).reshape(rows, 4),
                    params={"block_shape": [2**12, 4]})
    for _ in range(60):
        x = quv.sin(x)
    out = np.full((rows, 4), np.nan, np.float32)
    assert interrupted(lambda: x.numpy(out=out)) < PROMPT
    # `out` holds the tiles written before the interrupt, the rest as it was.
    np.testing.assert_array_equal(out[0], x.numpy(0))
    assert np.isnan(out[-1]).all()


def test_interrupted_path_write_leaves_a_file_that_is_refused(tmp_path):
    path = tmp_path / "x.quv"
    assert interrupted(lambda: quv.write_array(long_chain(2**30), path)) < PROMPT
    assert path.exists()
    with pytest.raises(RuntimeError):
        quv.read_array(path)


def test_archive_read_from_a_slow_object_stops_for_ctrl_c():
    data = io.BytesIO()
    quv.write_array(np.arange(2**20, dtype=np.int64), data, params={"block_shape": [1024]})
    blob = data.getvalue()

    class Trickle(io.BytesIO):
        """Hands out at most 64 bytes per read, slowly."""

        def read(self, n=-1):
            time.sleep(0.001)
            return super().read(min(n, 64))

    assert interrupted(lambda: quv.read_array(Trickle(blob))) < PROMPT


def test_other_threads_are_not_interrupted():
    # A reader on another thread finishes with its right result while the
    # main thread takes the interrupt.
    results = []

    def reader():
        results.append(quv.sum(long_chain(2**24), axis=0).numpy())

    worker = threading.Thread(target=reader)
    worker.start()
    interrupted(lambda: time.sleep(PROMPT), delay=0.05)
    worker.join()
    assert len(results) == 1
    expected = quv.sum(long_chain(2**24), axis=0).numpy()
    np.testing.assert_array_equal(results[0], expected)


def test_a_handler_exception_other_than_keyboard_interrupt_is_raised_unchanged():
    class Deadline(Exception):
        pass

    def on_alarm(signum, frame):
        raise Deadline("out of time")

    previous = signal.signal(signal.SIGALRM, on_alarm)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        start = time.monotonic()
        with pytest.raises(Deadline, match="out of time"):
            quv.sum(long_chain(), axis=0).numpy()
        assert time.monotonic() - start < PROMPT
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
