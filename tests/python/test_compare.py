"""The six comparisons, maximum and minimum against NumPy for every real
dtype (NaN and signed zeros included), the result dtypes their tables give,
Python numbers on either side, the comparison operators, bool arrays holding
bytes other than 0 and 1, and Python ints that the selected row cannot hold."""

import operator

import numpy as np
import pytest

import quv

RNG = np.random.default_rng(11)
INTS = [np.uint8, np.int8, np.uint16, np.int16, np.uint32, np.int32, np.uint64, np.int64]
FLOATS = [np.float16, np.float32, np.float64]
REAL = INTS + FLOATS + [np.bool_]
COMPARISONS = ["equal", "not_equal", "less", "less_equal", "greater", "greater_equal"]
OPERATORS = {"equal": operator.eq, "not_equal": operator.ne, "less": operator.lt, "less_equal": operator.le,
             "greater": operator.gt, "greater_equal": operator.ge}
REFLECTED = {"equal": "equal", "not_equal": "not_equal", "less": "greater", "less_equal": "greater_equal",
             "greater": "less", "greater_equal": "less_equal"}
CANONICAL_NAN = {np.dtype(np.float16): 0x7E00, np.dtype(np.float32): 0x7FC00000,
                 np.dtype(np.float64): 0x7FF8000000000000}
UINT = {2: np.uint16, 4: np.uint32, 8: np.uint64}


def sample(dtype, n=2000):
    """Values with many ties, the extremes, and for floats NaN, infinities and
    both zeros; a length that covers whole blocks and a tail."""
    dtype = np.dtype(dtype)
    if dtype.kind == "b":
        return RNG.integers(0, 2, n).astype(bool)
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        x = RNG.integers(info.min, info.max, size=n, dtype=dtype, endpoint=True)
        x[RNG.integers(0, n, n // 3)] = RNG.integers(max(info.min, -3), 4, n // 3).astype(dtype)
        x[:2] = [info.min, info.max]
        return x
    x = (RNG.integers(-4, 5, n) / 2).astype(dtype)
    x[:8] = [0.0, -0.0, np.inf, -np.inf, np.nan, -np.nan, np.finfo(dtype).tiny, -np.finfo(dtype).max]
    return RNG.permutation(x)


@pytest.mark.parametrize("name", COMPARISONS)
@pytest.mark.parametrize("dtype", REAL, ids=lambda d: np.dtype(d).name)
def test_comparisons_match_numpy(name, dtype):
    a, b = sample(dtype), sample(dtype)
    want = getattr(np, name)(a, b)
    for x, y, w in [(a, b, want), (a[::3], b[::3], want[::3]), (a.reshape(40, 50).T, b.reshape(40, 50).T,
                                                                  want.reshape(40, 50).T)]:
        got = getattr(quv, name)(x, y).numpy()
        assert got.dtype == np.bool_
        np.testing.assert_array_equal(got, w)


def expected_extremum(name, a, b):
    """NumPy's values; where a NaN is involved, the canonical NaN; on a tie of
    +0 and -0, the second operand for f32 and f64 and the first for f16."""
    want = getattr(np, name)(a, b)
    if a.dtype.kind == "f":
        bits = want.view(UINT[a.dtype.itemsize])
        bits[np.isnan(a) | np.isnan(b)] = CANONICAL_NAN[a.dtype]
        tie = (a == b) & (a == 0)
        want[tie] = a[tie] if a.dtype == np.float16 else b[tie]
    return want


@pytest.mark.parametrize("name", ["maximum", "minimum"])
@pytest.mark.parametrize("dtype", REAL, ids=lambda d: np.dtype(d).name)
def test_extrema_match_numpy(name, dtype):
    a, b = sample(dtype), sample(dtype)
    want = expected_extremum(name, a, b)
    got = getattr(quv, name)(a, b).numpy()
    # Two bool arrays take the u8 row.
    assert got.dtype == (np.uint8 if dtype is np.bool_ else want.dtype)
    assert got.tobytes() == want.astype(got.dtype).tobytes()
    strided = getattr(quv, name)(a[1::2], b[::2]).numpy()
    assert strided.tobytes() == expected_extremum(name, a[1::2], b[::2]).astype(got.dtype).tobytes()


@pytest.mark.parametrize("dtype", FLOATS, ids=lambda d: np.dtype(d).name)
def test_signed_zero_ties_and_nan_payloads(dtype):
    z, nz = np.array([0.0], dtype), np.array([-0.0], dtype)
    first_wins = dtype is np.float16
    assert np.signbit(quv.maximum(z, nz).numpy()[0]) == (not first_wins)
    assert np.signbit(quv.minimum(nz, z).numpy()[0]) == first_wins
    for zero_a, zero_b in [(z, nz), (nz, z)]:
        assert quv.equal(zero_a, zero_b).numpy()[0] and not quv.less(zero_a, zero_b).numpy()[0]
        assert quv.less_equal(zero_a, zero_b).numpy()[0] and quv.greater_equal(zero_a, zero_b).numpy()[0]
    payload = np.array([CANONICAL_NAN[np.dtype(dtype)] | 0x5], UINT[np.dtype(dtype).itemsize]).view(dtype)
    negative = -payload
    for x in (payload, negative):
        for name in ("maximum", "minimum"):
            got = getattr(quv, name)(np.array([1.0], dtype), x).numpy()
            assert got.view(UINT[np.dtype(dtype).itemsize])[0] == CANONICAL_NAN[np.dtype(dtype)]
        assert not quv.equal(x, x).numpy()[0] and quv.not_equal(x, x).numpy()[0]


@pytest.mark.parametrize("name", COMPARISONS + ["maximum", "minimum"])
def test_python_numbers_on_either_side(name):
    a = sample(np.float32)
    for number in (1, -0.5, True):
        np.testing.assert_array_equal(getattr(quv, name)(a, number).numpy(), getattr(np, name)(a, np.float32(number)))
        np.testing.assert_array_equal(getattr(quv, name)(number, a).numpy(), getattr(np, name)(np.float32(number), a))
    i = sample(np.int16)
    np.testing.assert_array_equal(getattr(quv, name)(i, -7).numpy(), getattr(np, name)(i, np.int16(-7)))
    assert getattr(quv, name)(3, 4.5).numpy() == getattr(np, name)(3, 4.5)


@pytest.mark.parametrize("name", COMPARISONS)
def test_operators_and_their_reflected_forms(name):
    a, b = sample(np.int32, 300), sample(np.int32, 300)
    qa = quv.asarray(a)
    op = OPERATORS[name]
    np.testing.assert_array_equal(op(qa, b).numpy(), op(a, b))
    np.testing.assert_array_equal(op(qa, quv.asarray(b)).numpy(), op(a, b))
    np.testing.assert_array_equal(op(qa, 5).numpy(), op(a, 5))
    # A number on the left is reflected onto the array: 5 < a is a > 5.
    reflected = op(5, qa)
    assert reflected.dtype == np.bool_
    assert str(reflected).startswith(f"Array(shape=(300,), dtype=bool, storage={quv_node(REFLECTED[name])}<")
    np.testing.assert_array_equal(reflected.numpy(), op(5, a))


def quv_node(name):
    return "".join(part.capitalize() for part in name.split("_"))


@pytest.mark.parametrize(
    "name, left, right, row",
    [
        ("less", np.array([True, False]), np.array([True, True]), "u8"),
        ("maximum", np.array([True, False]), np.array([False, False]), "u8"),
        ("maximum", np.array([True]), np.array([-3], np.int8), "i8"),
        ("less", np.array([200], np.uint8), 300, "i16"),
        ("maximum", np.array([200], np.uint8), 300, "i16"),
        ("maximum", np.array([2**63], np.uint64), 5, "f64"),
        ("maximum", np.array([7], np.uint8), 0.5, "f16"),
        ("maximum", np.array([7], np.uint16), np.array([1.5], np.float16), "f32"),
        ("maximum", np.array([True]), 3, "i8"),
        ("minimum", np.array([1], np.uint32), np.array([-1], np.int32), "i64"),
        ("maximum", np.array([1], np.uint64), np.array([-1], np.int64), "f64"),
        ("maximum", np.array([1.5], np.float32), 3, "f32"),
    ],
)
def test_result_dtypes_follow_the_table_order(name, left, right, row):
    row_dtype = np.dtype({"u8": np.uint8, "i8": np.int8, "i16": np.int16, "i64": np.int64, "f16": np.float16,
                          "f32": np.float32, "f64": np.float64}[row])
    got = getattr(quv, name)(left, right)
    assert got.dtype == (row_dtype if name in ("maximum", "minimum") else np.bool_)
    want = getattr(np, name)(np.asarray(left).astype(row_dtype), np.asarray(right).astype(row_dtype))
    np.testing.assert_array_equal(got.numpy(), want)


def test_complex_arrays_compare_for_equality_only():
    a = np.array([1 + 2j, np.nan, 0j], np.complex64)
    b = np.array([1 + 2j, np.nan, complex(-0.0, -0.0)], np.complex128)
    np.testing.assert_array_equal(quv.equal(a, b).numpy(), [True, False, True])
    np.testing.assert_array_equal(quv.not_equal(a, np.float64(1.0)).numpy(), [True, True, True])
    for name in ("less", "maximum"):
        with pytest.raises(RuntimeError, match=rf"^Op {name} does not support operands with dtypes "
                                               r"\[Complex<f32>, Complex<f32>\]$"):
            getattr(quv, name)(a, a)
    with pytest.raises(RuntimeError, match=r"^Op maximum does not support operands with dtypes \[i32, Complex\]$"):
        quv.maximum(np.array([1], np.int32), 1j)


def test_shapes_must_broadcast():
    with pytest.raises(RuntimeError, match="^operands could not be broadcast together"):
        quv.less(np.zeros(3), np.zeros(4))
    got = quv.greater(np.arange(3).reshape(3, 1), np.arange(4)).numpy()
    np.testing.assert_array_equal(got, np.arange(3).reshape(3, 1) > np.arange(4))


def raw_bools(byte_values):
    return np.frombuffer(bytes(byte_values), dtype=np.bool_)


def test_bool_bytes_other_than_one_are_true_in_every_loop_form():
    # 300 elements: whole blocks and a tail; 2..255 are true like 1.
    raw = RNG.integers(0, 256, 600).astype(np.uint8)
    raw[RNG.integers(0, 600, 300)] = 0
    a = np.frombuffer(raw.tobytes(), dtype=np.bool_)
    b = np.frombuffer(RNG.permutation(raw).tobytes(), dtype=np.bool_)
    na, nb = raw != 0, np.frombuffer(b.tobytes(), np.uint8) != 0
    for x, y, nx, ny in [(a, b, na, nb), (a[::2], b[1::2], na[::2], nb[1::2]), (a, True, na, True)]:
        for name in COMPARISONS:
            np.testing.assert_array_equal(getattr(quv, name)(x, y).numpy(), getattr(np, name)(nx, ny), err_msg=name)
        for name in ("maximum", "minimum"):
            got = getattr(quv, name)(x, y).numpy()
            assert set(np.unique(got.view(np.uint8))) <= {0, 1}
            np.testing.assert_array_equal(got, getattr(np, name)(nx, ny))
    clamped = quv.clamp(a, min=False, max=True).numpy()
    assert clamped.view(np.uint8).max() <= 1 and np.array_equal(clamped, na)
    assert quv.clamp(raw_bools([0, 2, 255]), min=True).numpy().view(np.uint8).tolist() == [1, 1, 1]
    assert quv.clamp(raw_bools([0, 2, 255]), max=False).numpy().view(np.uint8).tolist() == [0, 0, 0]


def test_python_int_that_the_row_cannot_hold_raises():
    u8 = np.array([0, 200, 255], np.uint8)
    with pytest.raises(OverflowError, match="^Python integer 70000 out of bounds for i16$"):
        quv.less(u8, 70000)
    with pytest.raises(OverflowError, match="^Python integer 9223372036854775808 out of bounds for u8$"):
        quv.asarray(u8) == 2**63  # noqa: B015
    with pytest.raises(OverflowError, match="^Python integer 18446744073709551615 out of bounds for i64$"):
        quv.maximum(np.array([1], np.int64), 2**64 - 1)
    with pytest.raises(OverflowError, match="^Python integer -129 out of bounds for i8$"):
        quv.minimum(np.array([True]), -129)
    # Within the row's range: compared by value.
    np.testing.assert_array_equal(quv.less(u8, 300).numpy(), [True, True, True])
    np.testing.assert_array_equal(quv.greater(u8, -1).numpy(), [True, True, True])
