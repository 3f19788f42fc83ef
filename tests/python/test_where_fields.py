"""where and dtype_sub_field: results against NumPy over plain and compact
inputs, whole and by regions; the strict dtype and shape rules of where and
their order; condition bytes other than 0 and 1; field extraction from flat,
nested and multi-dimensional structured arrays; and the error texts."""

import numpy as np
import pytest

import quv
from shape_support import KINDS, make, raises


def check(result, expected, regions=()):
    expected = np.asarray(expected)
    assert isinstance(result, quv.Array)
    assert result.shape == expected.shape
    assert result.dtype == expected.dtype
    np.testing.assert_array_equal(result.numpy(), expected)
    out = np.empty_like(expected)
    result.numpy(out=out)
    np.testing.assert_array_equal(out, expected)
    for idx in regions:
        np.testing.assert_array_equal(result[idx], expected[idx])
        np.testing.assert_array_equal(quv.slice(result, idx).numpy(), expected[idx])


REGIONS = [(slice(1, 4), slice(2, 7)), (2,), (slice(None), 5), (slice(3, 3),), (Ellipsis, slice(1, 2))]


# ---- where -------------------------------------------------------------------


def test_where_basic():
    r = quv.where(np.array([True, False, True, False]), np.array([1, 2, 3, 4], np.int32),
                  np.array([10, 20, 30, 40], np.int32))
    check(r, np.array([1, 20, 3, 40], np.int32))
    r = quv.where(True, 1, 0)
    assert r.shape == () and r.dtype == np.int64 and r.numpy() == 1
    assert quv.where(False, 1.5, 2.5).numpy() == 2.5


@pytest.mark.parametrize("dtype", [np.bool_, np.int8, np.uint16, np.float16, np.int32, np.float32, np.float64,
                                   np.complex64, np.complex128, np.dtype([("a", "u1"), ("b", "u2")]),
                                   np.dtype([("a", "<f8"), ("b", "i1")], align=True)])
@pytest.mark.parametrize("kinds", [("plain",) * 3, ("compact",) * 3, ("compact", "plain", "compact")])
def test_where_against_numpy(dtype, kinds):
    rng = np.random.default_rng(7)
    shape = (6, 37)  # long enough for the blocked loops, odd enough for their tails
    cond = rng.integers(0, 2, shape).astype(bool)
    x = rng.integers(0, 100, shape).astype(dtype)
    y = rng.integers(100, 200, shape).astype(dtype)
    r = quv.where(make(cond, kinds[0]), make(x, kinds[1]), make(y, kinds[2]))
    check(r, np.where(cond, x, y), REGIONS)


def test_where_condition_bytes_other_than_one_are_true():
    # A bool array whose bytes are 0, 1, 2, 128 and 255: every non-zero byte
    # selects x, in the contiguous and in the strided loops, for each width.
    raw = np.array([0, 1, 2, 128, 255, 0, 7, 0] * 9, np.uint8)
    cond = raw.view(np.bool_)
    truth = raw != 0
    three_bytes = np.dtype([("p", "u1"), ("q", "u1"), ("r", "u1")])
    for dtype in (np.uint8, np.int16, np.float32, np.float64, np.complex128, three_bytes):
        x = np.arange(raw.size).astype(dtype)
        y = (np.arange(raw.size) + 1000).astype(dtype)
        check(quv.where(cond, x, y), np.where(truth, x, y))
        check(quv.where(cond[::3], x[::3], y[::3]), np.where(truth[::3], x[::3], y[::3]))
        check(quv.where(cond[::2], x[1::2], y[::2]), np.where(truth[::2], x[1::2], y[::2]))


def test_where_does_not_copy_numpy_inputs():
    cond = np.array([True, False, True])
    x = np.array([1.0, 2.0, 3.0])
    y = np.array([7.0, 8.0, 9.0])
    r = quv.where(cond, x, y)
    cond[1] = True
    x[1] = 5.0
    np.testing.assert_array_equal(r.numpy(), [1.0, 5.0, 3.0])


def test_where_result_dtype_object_comes_from_x():
    x = quv.asarray(np.arange(4, dtype=np.int16))
    r = quv.where(np.ones(4, bool), x, np.zeros(4, np.int16))
    assert r.dtype is x.dtype


def test_where_reads_into_the_memory_of_its_inputs():
    cond = np.array([True, False, True, False, False, True, True, False] * 5)
    x = np.arange(40)
    y = np.arange(40) + 100
    expected = np.where(cond, x, y)
    out = y
    quv.where(cond, x, y).numpy(out=out)
    np.testing.assert_array_equal(out, expected)
    x = np.arange(40)
    y = np.arange(40) + 100
    quv.where(cond, x, y).numpy(out=x)
    np.testing.assert_array_equal(x, expected)
    # x and y lent by the same buffer, shifted against the output.
    buf = np.arange(41)
    expected = np.where(cond, buf[1:], buf[:-1])
    quv.where(cond, buf[1:], buf[:-1]).numpy(out=buf[:-1])
    np.testing.assert_array_equal(buf[:-1], expected)


SHAPE_MESSAGE = "condition, x, and y arrays must have the same shape, got {}, {}, and {}"
WHERE_ERRORS = [
    (lambda: quv.where(np.array([1, 0, 1], np.int32), [1, 2, 3], [4, 5, 6]), "expected dtype bool but got i32"),
    (lambda: quv.where(1, 1, 0), "expected dtype bool but got i64"),
    (lambda: quv.where(np.ones(3, np.uint8), 1, 0.5), "expected dtype bool but got u8"),
    (lambda: quv.where(np.ones(3, bool), np.ones(3, np.int32), np.ones(3, np.int64)),
     "x and y arrays must have the same dtype, got i32 and i64"),
    (lambda: quv.where(np.ones(3, bool), 1, 0.5), "x and y arrays must have the same dtype, got i64 and f64"),
    (lambda: quv.where(np.ones(3, bool), np.ones(2, np.int32), np.ones(3, np.int64)),
     "x and y arrays must have the same dtype, got i32 and i64"),
    (lambda: quv.where(np.ones(3, bool), np.ones(1, np.int32), np.ones(1, np.int32)),
     SHAPE_MESSAGE.format([3], [1], [1])),
    (lambda: quv.where(np.ones(3, bool), 1, 0), SHAPE_MESSAGE.format([3], [], [])),
    (lambda: quv.where(np.ones((2, 3), bool), np.ones((2, 3)), np.ones((3, 2))),
     SHAPE_MESSAGE.format([2, 3], [2, 3], [3, 2])),
    (lambda: quv.where(True, np.ones(2), np.ones(2)), SHAPE_MESSAGE.format([], [2], [2])),
]


@pytest.mark.parametrize("call, message", WHERE_ERRORS, ids=[m for _, m in WHERE_ERRORS])
def test_where_errors(call, message):
    raises(RuntimeError, message, call)


def test_where_checks_the_condition_before_converting_x_and_y():
    raises(RuntimeError, "expected dtype bool but got i32",
           lambda: quv.where(np.zeros(2, np.int32), 2**64, [[1], [1, 2]]))
    # With a good condition, x is converted before y.
    raises(OverflowError, "Integer value is too large to fit in 64 bits",
           lambda: quv.where(np.ones(2, bool), 2**64, 2**65))
    with pytest.raises(ValueError):
        quv.where(np.ones(2, bool), np.ones(2), [[1], [1, 2]])


def test_where_arguments():
    c = np.ones(2, bool)
    check(quv.where(condition=c, x=np.ones(2), y=np.zeros(2)), np.ones(2))
    raises(TypeError, "where() missing 1 required positional argument: 'y'", lambda: quv.where(c, c))
    raises(TypeError, "where() takes 3 positional arguments but 4 were given", lambda: quv.where(c, c, c, c))


# ---- dtype_sub_field ---------------------------------------------------------

POINT = np.dtype([("x", "<i4"), ("y", "<i4")])


@pytest.mark.parametrize("kind", KINDS)
def test_fields_of_a_structured_array(kind):
    s = np.zeros((5, 8), POINT)
    s["x"] = np.arange(40).reshape(5, 8)
    s["y"] = -np.arange(40).reshape(5, 8)
    a = make(s, kind)
    check(quv.dtype_sub_field(a, "x"), s["x"], REGIONS)
    check(quv.dtype_sub_field(a, "y"), s["y"], REGIONS)
    flat = s.reshape(-1)[:7]
    check(quv.dtype_sub_field(flat, "y"), flat["y"])


@pytest.mark.parametrize("kind", KINDS)
def test_fields_with_offsets_padding_and_nesting(kind):
    inner = np.dtype([("u", "u1"), ("v", "<f8")], align=True)
    outer = np.dtype([("tag", [("p", "u1"), ("q", "u1"), ("r", "u1")]), ("c", "<c16"), ("inner", inner),
                      ("h", "<f2")])
    rng = np.random.default_rng(3)
    s = np.zeros((4, 9), outer)
    s["tag"]["q"] = rng.integers(0, 255, s.shape)
    s["c"] = rng.normal(size=s.shape) + 1j * rng.normal(size=s.shape)
    s["inner"]["u"] = rng.integers(0, 255, s.shape)
    s["inner"]["v"] = rng.normal(size=s.shape)
    s["h"] = rng.normal(size=s.shape)
    a = make(s, kind)
    for name in ("c", "h"):
        check(quv.dtype_sub_field(a, name), s[name], REGIONS)
    check(quv.dtype_sub_field(quv.dtype_sub_field(a, "tag"), "q"), s["tag"]["q"], REGIONS)
    nested = quv.dtype_sub_field(a, "inner")
    assert nested.dtype == inner and nested.shape == s.shape
    check(quv.dtype_sub_field(nested, "u"), s["inner"]["u"], REGIONS)
    check(quv.dtype_sub_field(nested, "v"), s["inner"]["v"], REGIONS)
    # Fields of a view, and a view of a field.
    check(quv.dtype_sub_field(quv.flip(a, 1), "h"), np.flip(s["h"], 1))
    check(quv.permute_axes(quv.dtype_sub_field(a, "c")), s["c"].T)


def test_field_result_has_its_own_dtype_cache():
    a = quv.asarray(np.zeros(3, POINT))
    r = quv.dtype_sub_field(a, "x")
    assert r.dtype == np.int32 and r.dtype is not a.dtype and r.dtype is r.dtype


def test_field_result_reads_the_input_memory():
    s = np.zeros(3, POINT)
    r = quv.dtype_sub_field(s, "y")
    s["y"] = [4, 5, 6]
    np.testing.assert_array_equal(r.numpy(), [4, 5, 6])


def test_field_errors():
    s = np.zeros(3, POINT)
    raises(RuntimeError, "dtype i32 does not have a field named 'x'",
           lambda: quv.dtype_sub_field(np.zeros(3, np.int32), "x"))
    raises(RuntimeError, "dtype i64 does not have a field named 'x'", lambda: quv.dtype_sub_field(5, "x"))
    with pytest.raises(RuntimeError, match=r"^dtype .* does not have a field named 'z'$"):
        quv.dtype_sub_field(s, "z")
    with pytest.raises(RuntimeError, match=r"^dtype .* does not have a field named 'X'$"):
        quv.dtype_sub_field(s, "X")  # names are compared byte for byte
    raises(TypeError, "'int' object is not an instance of 'str'", lambda: quv.dtype_sub_field(s, 1),
           "while processing 'sub_field'")
    raises(TypeError, "'bytes' object is not an instance of 'str'", lambda: quv.dtype_sub_field(s, b"x"),
           "while processing 'sub_field'")
    # A field that carries a sub-array shape cannot be split further.
    sub = quv.dtype_sub_field(np.zeros(3, [("a", "<i4", (2,)), ("b", "<i4")]), "a")
    with pytest.raises(RuntimeError,
                       match=r"^Can only take sub-field of a struct dtype with non-custom shape, but got dtype "):
        quv.dtype_sub_field(sub, "x")
    raises(TypeError, "dtype_sub_field() missing 1 required positional argument: 'sub_field'",
           lambda: quv.dtype_sub_field(s))
