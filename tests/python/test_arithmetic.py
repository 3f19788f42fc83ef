"""Values of the binary arithmetic functions, against NumPy where the rules
agree: integer wrap, f16 rounding, complex parts, floor division toward
negative infinity, power with integer and floating rows, Python numbers that
do not fit the selected row, and lazy chains over compact arrays."""

import numpy as np
import pytest

import quv

RNG = np.random.default_rng(7)
INTS = [np.uint8, np.int8, np.uint16, np.int16, np.uint32, np.int32, np.uint64, np.int64]
FLOATS = [np.float16, np.float32, np.float64]
COMPLEX = [np.complex64, np.complex128]


def sample(dtype, n=1000, nonzero=False):
    dtype = np.dtype(dtype)
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        x = RNG.integers(info.min, info.max, size=n, dtype=dtype, endpoint=True)
        if nonzero:
            x[x == 0] = 1
        return x
    if dtype.kind == "f":
        x = (RNG.standard_normal(n) * 100).astype(dtype)
        x[:4] = [0.0, -0.0, np.inf, np.nan]
        return x
    return (RNG.standard_normal(n) + 1j * RNG.standard_normal(n)).astype(dtype)


def check(actual, expected, exact=True):
    assert actual.dtype == expected.dtype
    if exact:
        # Bit for bit: NaNs, signed zeros and wrapped integers included.
        assert actual.tobytes() == expected.tobytes()
    else:
        np.testing.assert_allclose(actual, expected, rtol=4 * np.finfo(expected.dtype).eps)


@pytest.mark.parametrize("name", ["add", "subtract", "multiply"])
@pytest.mark.parametrize("dtype", INTS + FLOATS + COMPLEX, ids=lambda d: np.dtype(d).name)
def test_add_sub_mul_match_numpy(name, dtype):
    a, b = sample(dtype), sample(dtype)
    with np.errstate(all="ignore"):
        expected = getattr(np, name)(a, b)
    check(getattr(quv, name)(a, b).numpy(), expected, exact=np.dtype(dtype).kind != "c" or name != "multiply")


@pytest.mark.parametrize("dtype", FLOATS + COMPLEX, ids=lambda d: np.dtype(d).name)
def test_divide_matches_numpy(dtype):
    a, b = sample(dtype), sample(dtype)
    with np.errstate(all="ignore"):
        expected = a / b
    got = quv.divide(a, b).numpy()
    if np.dtype(dtype).kind == "f":
        check(got, expected)
    else:
        finite = np.isfinite(expected)
        check(got[finite], expected[finite], exact=False)


def test_integer_division_promotes_to_float():
    a = np.array([1, 2, 3], np.int16)
    got = quv.divide(a, 2).numpy()
    assert got.dtype == np.float32 and got.tolist() == [0.5, 1.0, 1.5]
    assert quv.divide(np.array([True]), np.array([True])).numpy().dtype == np.float16


@pytest.mark.parametrize("dtype", INTS, ids=lambda d: np.dtype(d).name)
def test_floor_divide_rounds_toward_negative_infinity(dtype):
    a, b = sample(dtype), sample(dtype, nonzero=True)
    if np.dtype(dtype).kind == "i":
        b[b == -1] = 3  # MIN // -1 stops the evaluation (below)
    check(quv.floor_divide(a, b).numpy(), np.floor_divide(a, b))
    check((quv.asarray(a) // b).numpy(), np.floor_divide(a, b))


def test_floor_divide_small_cases():
    a = np.array([-7, 7, -7, 7, -8, 0, -1], np.int32)
    b = np.array([2, -2, -2, 2, 2, -5, 3], np.int32)
    assert quv.floor_divide(a, b).numpy().tolist() == [-4, -4, 3, 3, -4, 0, -1]
    assert quv.floor_divide(-7, 2).numpy() == -4
    assert quv.floor_divide(np.array([250], np.uint8), 7).numpy().tolist() == [35]


@pytest.mark.parametrize("divisor", [0, -1])
def test_integer_division_faults_surface_when_read(divisor):
    a = np.array([np.iinfo(np.int32).min, 5], np.int32)
    r = quv.floor_divide(a, divisor)  # built without reading
    with pytest.raises(ZeroDivisionError if divisor == 0 else OverflowError) as info:
        r.numpy()
    assert str(info.value) == ("attempt to divide by zero" if divisor == 0 else "attempt to divide with overflow")


POW_INT_ROWS = [(np.uint8, np.uint8), (np.int8, np.uint8), (np.uint16, np.uint16), (np.int16, np.uint16),
                (np.uint32, np.uint32), (np.int32, np.uint32), (np.uint64, np.uint32), (np.int64, np.uint32)]


@pytest.mark.parametrize("base, exp", POW_INT_ROWS, ids=lambda d: np.dtype(d).name)
def test_integer_power_wraps(base, exp):
    a = sample(base)
    e = RNG.integers(0, 70, size=a.size).astype(exp)
    # Exact reference: Python integers, wrapped to the base's width.
    bits = np.dtype(base).itemsize * 8
    signed = np.dtype(base).kind == "i"
    ref = [pow(int(x), int(y), 2**bits) for x, y in zip(a, e)]
    ref = [v - 2**bits if signed and v >= 2 ** (bits - 1) else v for v in ref]
    expected = np.array(ref, dtype=base)
    check(quv.power(a, e).numpy(), expected)


def test_float_power():
    a = np.array([2.0, -3.0, 0.5, 0.0, np.inf], np.float32)
    got = quv.power(a, np.array([3, -2, 10, -1, 2], np.int32)).numpy()
    assert got.dtype == np.float32
    assert got.tolist() == [8.0, np.float32(1) / np.float32(9), 0.5**10, np.inf, np.inf]
    x = np.abs(sample(np.float64)[4:]) + 0.5
    y = RNG.standard_normal(x.size)
    check(quv.power(x, y).numpy(), np.power(x, y), exact=False)
    # A Python int exponent takes the i32 row of the float base.
    f16 = np.array([1.5, 2.0], np.float16)
    r = quv.power(f16, 2)
    assert r.dtype == np.float32 and r.numpy().tolist() == [2.25, 4.0]


def test_python_int_out_of_range_for_the_row_raises():
    i8 = np.array([1, 2], np.int8)
    with pytest.raises(OverflowError) as info:
        quv.add(i8, 1000)
    assert str(info.value) == "Python integer 1000 out of bounds for i8"
    with pytest.raises(OverflowError, match="^Python integer -129 out of bounds for i8$"):
        quv.subtract(-129, i8)
    with pytest.raises(OverflowError, match="^Python integer 9223372036854775808 out of bounds for i64$"):
        quv.multiply(np.zeros(2, np.int64), 2**63)
    with pytest.raises(OverflowError, match="^Python integer 70000 out of bounds for i16$"):
        quv.add(np.zeros(2, np.int16), 70000)
    with pytest.raises(OverflowError, match="^Python integer 9223372036854775808 out of bounds for u8$"):
        quv.add(np.zeros(2, np.uint8), 2**63)
    # Values that fit pass, the extremes included; the result still wraps.
    assert quv.add(i8, 127).numpy().tolist() == [-128, -127]
    assert quv.add(i8, -128).numpy().tolist() == [-127, -126]
    assert quv.add(np.array([200], np.uint8), np.uint8(100)).numpy().tolist() == [44]
    assert quv.add(np.array([1], np.uint64), 2**64 - 2).numpy().tolist() == [2**64 - 1]
    # Rows and result dtypes stay: u8 with a Python int is i16.
    assert quv.add(np.array([255], np.uint8), 1000).numpy().tolist() == [1255]


def test_f16_is_rounded_once():
    a = np.array([2048.0, 1.0, 65504.0, 0.1], np.float16)
    b = np.array([1.0, 2**-11, 65504.0, 0.2], np.float16)
    with np.errstate(over="ignore"):
        check(quv.add(a, b).numpy(), a + b)
        check(quv.multiply(a, b).numpy(), a * b)


def test_python_numbers_are_converted_to_the_row_type():
    r = quv.add(np.array([1.0], np.float32), 0.1)
    assert r.dtype == np.float32 and r.numpy()[0] == np.float32(1.0) + np.float32(0.1)
    r = quv.add(np.array([1], np.uint8), 1.5)
    assert r.dtype == np.float16 and r.numpy().tolist() == [2.5]
    assert quv.add(True, True).numpy() == 2 and quv.add(True, True).dtype == np.uint8


def test_broadcast_values():
    a = np.arange(3, dtype=np.int16).reshape(3, 1)
    b = np.arange(4, dtype=np.int16)
    np.testing.assert_array_equal(quv.subtract(a, b).numpy(), a - b)
    np.testing.assert_array_equal(quv.multiply(b, quv.asarray(a)).numpy(), b * a)
    np.testing.assert_array_equal(quv.add(np.float32(2), b[None]).numpy(), b[None] + np.float32(2))


def test_chain_over_compact_arrays():
    x = np.arange(10_000, dtype=np.float32).reshape(100, 100)
    y = (x % 7).astype(np.float32)
    a = quv.compact(x, params={"block_shape": [32, 32]})
    b = quv.compact(y, params={"block_shape": [16, 64]})
    chain = ((a + 1) * b - a) / (b + 1)
    expected = ((x + 1) * y - x) / (y + 1)
    check(chain.numpy(), expected)
    check(chain[5:70, 3:99], expected[5:70, 3:99])


def test_results_are_lazy_and_print_their_nodes():
    a = quv.asarray(np.ones(3, np.int32))
    assert str(quv.floor_divide(a, a)) == "Array(shape=(3,), dtype=i32, storage=Div<Plain, Plain>)"
    assert str(quv.add(a, 1)) == "Array(shape=(3,), dtype=i32, storage=Add<Plain, Cast<Scalar>>)"
    assert str(quv.power(a, np.uint32(2))) == "Array(shape=(3,), dtype=i32, storage=Pow<Plain, Scalar>)"
