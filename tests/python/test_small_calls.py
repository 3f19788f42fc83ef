"""Small calls take shortcuts (operands of one shape skip the broadcast, the
row search keeps its last answer, a leaf reuses the last spec tuned for its
shape, a one-axis read runs without the n-d iterator, the export skips a
graph walk). Each must give what the general path gives, in every order of
calls."""

import threading

import numpy as np
import pytest

import quv

DTYPES = [np.float64, np.float32, np.int64, np.int32, np.int8, np.uint8, np.uint16]

SHAPES = [(16,), (1,), (0,), (), (3, 4), (2, 1, 5)]


def operand(shape, dtype, seed):
    rng = np.random.default_rng(seed)
    return (rng.integers(0, 100, size=shape)).astype(dtype)


@pytest.mark.parametrize("shape", SHAPES)
def test_one_shape_operands_in_every_dtype_order(shape):
    # The dtypes alternate, so the kept row answer and the kept leaf spec are
    # both hit and missed, and every result must be NumPy's.
    for _ in range(2):
        for dt in DTYPES + DTYPES[::-1]:
            x, y = operand(shape, dt, 1), operand(shape, dt, 2)
            for fn, ref in ((quv.add, np.add), (quv.multiply, np.multiply), (quv.subtract, np.subtract)):
                got = fn(x, y).numpy()
                want = ref(x, y)
                assert got.dtype == want.dtype and got.shape == want.shape, (dt, shape)
                np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize(
    "sa, sb",
    [((3, 1), (4,)), ((1,), (5,)), ((5,), ()), ((2, 3), (2, 3)), ((0,), (1,)), ((4, 1), (1, 4))],
)
def test_broadcast_beside_same_shape(sa, sb):
    x, y = operand(sa, np.float64, 3), operand(sb, np.float64, 4)
    np.testing.assert_array_equal(quv.add(x, y).numpy(), np.add(x, y))
    np.testing.assert_array_equal(quv.add(y, x).numpy(), np.add(y, x))
    a, b = quv.asarray(x), quv.asarray(y)
    np.testing.assert_array_equal((a + b).numpy(), x + y)


def test_one_axis_reads_of_every_layout():
    base = np.arange(40, dtype=np.float64)
    a = quv.asarray(base)
    views = [base[::2], base[1:2], base[5:5], base[3::7], base[:16]]
    for v in views:
        w = base[: v.size] if v.size else base[:0]
        np.testing.assert_array_equal(quv.add(v, w).numpy(), v + w)
        np.testing.assert_array_equal(quv.add(v, 1.5).numpy(), v + 1.5)
        np.testing.assert_array_equal(quv.multiply(2.0, v).numpy(), 2.0 * v)
    # Into a strided `out`, and a region of an Array.
    out = np.zeros(32)
    quv.add(base[:16], base[16:32]).numpy(out=out[::2])
    np.testing.assert_array_equal(out[::2], base[:16] + base[16:32])
    np.testing.assert_array_equal(out[1::2], 0)
    np.testing.assert_array_equal((a + a).numpy(slice(3, 9)), (base + base)[3:9])
    np.testing.assert_array_equal((a + 1)[7], base[7] + 1)


def test_refusals_unchanged_after_kept_answers():
    x = np.arange(4, dtype=np.float64)
    quv.add(x, x).numpy()
    with pytest.raises(RuntimeError, match="operands could not be broadcast together"):
        quv.add(x, np.arange(3.0))
    quv.floor_divide(np.arange(4), np.arange(1, 5)).numpy()
    with pytest.raises(RuntimeError, match=r"Op floor_divide does not support operands with dtypes \[f64, f64\]"):
        quv.floor_divide(x, x)
    # The same refusal when the call before it asked the same table.
    with pytest.raises(RuntimeError, match=r"Op floor_divide does not support operands with dtypes \[f64, f64\]"):
        quv.floor_divide(x, x)


def test_out_overlapping_an_input_still_goes_through_a_temporary():
    x = np.arange(16, dtype=np.float64)
    y = x.copy()
    want = x[::-1][::-1] + y
    quv.add(x, y).numpy(out=x)
    np.testing.assert_array_equal(x, want)


def test_threads_keep_their_own_answers():
    errors = []

    def work(dt):
        try:
            for i in range(200):
                shape = (16,) if i % 2 else (4, 4)
                x, y = operand(shape, dt, i), operand(shape, dt, i + 1)
                got = quv.add(x, y).numpy()
                if got.dtype != np.dtype(dt) or not np.array_equal(got, np.add(x, y)):
                    errors.append((dt, i))
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(dt,)) for dt in DTYPES]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
