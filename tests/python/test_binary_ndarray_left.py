"""Binary operators between quv.Array and NumPy operands on either side, and
the two arithmetic errors of integer division.

With an ndarray (or NumPy scalar) on the left, NumPy must defer to the
Array's reflected operator instead of broadcasting the Array as one scalar
object into an object array."""

import io
import operator

import numpy as np
import pytest

import quv

I = np.array([[-7, 7, 9], [12, -5, 3]], np.int32)
J = np.array([[2, -2, 3], [5, 3, 2]], np.int32)
F = np.array([[1.5, -2.0, 4.0], [8.0, 0.5, 3.0]])
G = np.array([[2.0, 4.0, -0.5], [0.25, 3.0, 1.0]])

# (operator, dunder, module function, left values, right values). quv's `/`
# truncates integers, so it (and `**`) is checked on floats, where NumPy's
# values are the reference. Shift counts stay within the width on both sides:
# quv masks a count to the width, where NumPy gives 0.
OPERATORS = [
    (operator.add, "add", "add", I, J),
    (operator.sub, "sub", "subtract", I, J),
    (operator.mul, "mul", "multiply", I, J),
    (operator.truediv, "truediv", "divide", F, G),
    (operator.floordiv, "floordiv", "floor_divide", I, J),
    (operator.pow, "pow", "power", F, G),
    (operator.lt, "lt", "less", I, J),
    (operator.le, "le", "less_equal", I, J),
    (operator.eq, "eq", "equal", I, J),
    (operator.ne, "ne", "not_equal", I, J),
    (operator.gt, "gt", "greater", I, J),
    (operator.ge, "ge", "greater_equal", I, J),
    (operator.and_, "and", "bitwise_and", I, J),
    (operator.or_, "or", "bitwise_or", I, J),
    (operator.xor, "xor", "bitwise_xor", I, J & 7),
    (operator.lshift, "lshift", "bitwise_left_shift", I & 15, J & 7),
    (operator.rshift, "rshift", "bitwise_right_shift", I & 15, J & 7),
]


def expect(op, dunder, name, call, reference):
    """The call gives a lazy Array with NumPy's values."""
    if not hasattr(quv.Array, f"__{dunder}__"):
        # No operator slot yet: a TypeError (NumPy's or Python's), never an
        # object array.
        with pytest.raises(TypeError):
            call()
        return
    r = call()
    assert isinstance(r, quv.Array)
    got = r.numpy()
    assert got.shape == reference.shape
    np.testing.assert_array_equal(got, reference)


@pytest.mark.parametrize("op, dunder, name, a, b", OPERATORS, ids=[o[1] for o in OPERATORS])
@pytest.mark.parametrize("layout", ["same-shape", "broadcast", "numpy-scalar"])
def test_ndarray_on_either_side_gives_an_array(op, dunder, name, a, b, layout):
    if layout == "broadcast":
        a, b = a[:, :1], b[0]  # (2, 1) with (3,) -> (2, 3)
    elif layout == "numpy-scalar":
        a = a.dtype.type(a[0, 1])
    with np.errstate(all="ignore"):
        forward = np.asarray(op(a, b))
        reflected = np.asarray(op(b, a))
    qb = quv.asarray(b)
    expect(op, dunder, name, lambda: op(a, qb), forward)  # NumPy on the left
    expect(op, dunder, name, lambda: op(qb, a), reflected)  # NumPy on the right
    if layout != "numpy-scalar":
        expect(op, dunder, name, lambda: op(b, quv.asarray(a)), reflected)


def test_the_bug_as_reported():
    r = np.full((2, 3), 7, np.int32) + quv.asarray(np.arange(6, dtype=np.int32).reshape(2, 3))
    assert type(r) is quv.Array and r.dtype == np.int32
    assert r.numpy().tolist() == [[7, 8, 9], [10, 11, 12]]


def test_numpy_ufuncs_and_in_place_operators_refuse_the_array():
    # The protocol's other side: NumPy no longer mistakes an Array for an
    # object scalar anywhere.
    assert quv.Array.__array_ufunc__ is None
    a = np.ones(3, np.int32)
    with pytest.raises(TypeError):
        np.add(a, quv.asarray(a))
    with pytest.raises(TypeError):
        a += quv.asarray(a)
    assert a.tolist() == [1, 1, 1]


# ---- Integer division errors ----------------------------------------------------------

ZERO = (ZeroDivisionError, "attempt to divide by zero")
OVERFLOW = (OverflowError, "attempt to divide with overflow")
MIN32 = np.iinfo(np.int32).min


def division_cases():
    """(id, build, error): lazy divisions that stop when read. The large cases
    are read with the interpreter lock released. (`/` over integers reads
    them as f64, as NumPy does, so only `//` divides integers here.)"""
    small = np.array([5, 6, 7], np.int32)
    big = np.full(1 << 16, 9, np.int32)
    big_zero = np.ones_like(big)
    big_zero[-1] = 0
    big_min = big.copy()
    big_min[40000] = MIN32
    big_neg = np.ones_like(big)
    big_neg[40000] = -1
    return [
        ("floor_divide-zero", lambda: quv.asarray(small) // np.array([0, 1, 1], np.int32), ZERO),
        ("ndarray-left-zero", lambda: small // quv.asarray(np.array([1, 1, 0], np.int32)), ZERO),
        ("floor_divide-overflow", lambda: quv.floor_divide(np.array([MIN32, 4], np.int32), -1), OVERFLOW),
        ("i8-overflow", lambda: quv.asarray(np.array([-128], np.int8)) // np.int8(-1), OVERFLOW),
        ("u64-zero", lambda: quv.floor_divide(np.array([1, 2], np.uint64), np.uint64(0)), ZERO),
        ("large-zero", lambda: quv.asarray(big) // big_zero, ZERO),
        ("large-overflow", lambda: big_min // quv.asarray(big_neg), OVERFLOW),
        ("compact-inputs", lambda: quv.compact(big, params={"block_shape": [1024]}) // quv.compact(big_zero), ZERO),
    ]


CASES = division_cases()


@pytest.mark.parametrize("build, error", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
@pytest.mark.parametrize("read", ["numpy", "out", "compact", "write_array"])
def test_integer_division_errors_when_read(build, error, read):
    kind, text = error
    r = build()  # built without reading
    assert isinstance(r, quv.Array)
    calls = {
        "numpy": lambda: r.numpy(),
        "out": lambda: r.numpy(out=np.empty(r.shape, r.dtype)),
        "compact": lambda: quv.compact(r),
        "write_array": lambda: quv.write_array(r, io.BytesIO()),
    }
    try:
        calls[read]()
    except Exception as e:  # an ordinary exception, caught by `except Exception`
        assert type(e) is kind
        assert str(e) == text
    else:
        pytest.fail("no error")
    # The module stays usable, and a region clear of the fault reads.
    assert (quv.asarray(np.array([6], np.int32)) // 4).numpy().tolist() == [1]


def test_division_error_in_one_thread_leaves_the_others_alone():
    import threading

    big = np.full(1 << 16, 9, np.int32)
    bad = np.ones_like(big)
    bad[123] = 0
    errors, values = [], []

    def worker(divisor):
        try:
            values.append(int((quv.asarray(big) // divisor).numpy().sum()))
        except ZeroDivisionError as e:
            errors.append(str(e))

    threads = [threading.Thread(target=worker, args=(bad if i % 2 else np.full_like(big, 3),)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == ["attempt to divide by zero"] * 4
    assert values == [3 * big.size] * 4
