"""clamp (and its alias clip and the Array method) and isclose: their
arguments and messages, how limits are brought into the array's element type
(saturating, rounding inward, checked on the values given), and how the
tolerances are rounded to the compared type."""

import math

import numpy as np
import pytest

import quv

INTS = [np.uint8, np.int8, np.uint16, np.int16, np.uint32, np.int32, np.uint64, np.int64]
FLOATS = [np.float16, np.float32, np.float64]


def clamp(x, **limits):
    return quv.clamp(x, **limits).numpy()


# ---- clamp: values and arguments ----------------------------------------------------


@pytest.mark.parametrize("dtype", INTS + FLOATS, ids=lambda d: np.dtype(d).name)
def test_clamp_matches_numpy_for_limits_inside_the_type(dtype):
    x = np.random.default_rng(3).integers(0, 100, 1000).astype(dtype)
    for lo, hi in [(10, 50), (0, 0), (99, 99)]:
        got = clamp(x, min=lo, max=hi)
        assert got.dtype == x.dtype
        np.testing.assert_array_equal(got, np.clip(x, dtype(lo), dtype(hi)))
    np.testing.assert_array_equal(clamp(x, min=20), np.maximum(x, dtype(20)))
    np.testing.assert_array_equal(clamp(x[::3], max=20), np.minimum(x[::3], dtype(20)))


def test_clamp_small_cases_alias_and_method():
    x = np.array([-3, 0, 5, 10], np.int32)
    assert clamp(x, min=0, max=7).tolist() == [0, 0, 5, 7]
    assert clamp(x, max=4).tolist() == [-3, 0, 4, 4]
    assert quv.clip(x, 0, 7).numpy().tolist() == [0, 0, 5, 7]
    assert quv.asarray(x).clamp(max=4).numpy().tolist() == [-3, 0, 4, 4]
    assert str(quv.clamp(x, 1)).startswith("Array(shape=(4,), dtype=i32, storage=Map<")


def test_clamp_without_limits_returns_its_input():
    a = quv.asarray(np.array([1 + 1j]))
    assert quv.clamp(a) is a
    assert quv.clamp(a, None, None) is a
    assert quv.clamp(a, min=None, max=None) is a
    n = np.array([3.0, 4.0])
    wrapped = quv.clamp(n)
    assert isinstance(wrapped, quv.Array) and wrapped.numpy().tolist() == [3.0, 4.0]


def test_clamp_errors():
    x = np.array([1.0, 2.0], np.float32)
    with pytest.raises(ValueError, match="^min must be less than or equal to max$"):
        quv.clamp(x, min=5, max=1)
    with pytest.raises(ValueError, match="^min must be less than or equal to max$"):
        quv.clamp(x, min=float("nan"), max=1.0)
    with pytest.raises(ValueError, match="^min must be less than or equal to max$"):
        quv.clamp(x, min=1.0, max=float("nan"))
    for limits in [{"min": 1j}, {"max": 2j}, {"min": complex(1, 0)}, {"min": 1j, "max": -5}]:
        for dtype in INTS + FLOATS + [np.bool_]:
            with pytest.raises(TypeError, match=r"^clamp does not support complex limits; pass a real-valued "
                                                r"min and max$"):
                quv.clamp(np.zeros(2, dtype), **limits)
    with pytest.raises(TypeError, match="^expected a scalar value$"):
        quv.clamp(x, min=[1, 2])
    with pytest.raises(RuntimeError, match=r"^Op clamp does not support operands with dtypes \[Complex<f64>\]$"):
        quv.clamp(np.array([1j]), min=0)
    with pytest.raises(RuntimeError, match=r"^Op clamp does not support operands with dtypes \[Complex<f64>\]$"):
        quv.clamp(np.array([1j]), min=1j)
    with pytest.raises(TypeError, match=r"^clamp\(\) got an unexpected keyword argument 'lo'$"):
        quv.clamp(x, lo=1)
    with pytest.raises(OverflowError):
        quv.clamp(x, max=2**70)


def test_clamp_of_python_numbers_takes_their_own_row():
    assert quv.clamp(True, max=False).numpy() == np.False_
    assert quv.clamp(5, max=3).numpy().dtype == np.int64
    assert quv.clamp(2**63, max=3).numpy().dtype == np.uint64
    assert quv.clamp(2.5, min=3).numpy() == 3.0


# ---- clamp: limits in the array's element type -------------------------------------------


def test_integer_limits_beyond_the_type_saturate():
    u8 = np.array([0, 100, 255], np.uint8)
    assert clamp(u8, max=300).tolist() == [0, 100, 255]
    assert clamp(u8, min=-1).tolist() == [0, 100, 255]
    assert clamp(u8, min=-1, max=10).tolist() == [0, 10, 10]
    assert clamp(u8, min=300).tolist() == [255, 255, 255]
    assert clamp(u8, max=-5).tolist() == [0, 0, 0]
    i8 = np.array([-128, 0, 127], np.int8)
    assert clamp(i8, min=200).tolist() == [127, 127, 127]
    assert clamp(i8, min=1000.0).tolist() == [127, 127, 127]
    assert clamp(i8, max=-1e300, min=-math.inf).tolist() == [-128, -128, -128]
    i64 = np.array([np.iinfo(np.int64).min, 0, np.iinfo(np.int64).max], np.int64)
    assert clamp(i64, max=2**63).tolist() == i64.tolist()
    assert clamp(i64, min=-(2**63), max=2**64 - 1).tolist() == i64.tolist()
    u64 = np.array([0, 2**64 - 1], np.uint64)
    assert clamp(u64, min=-1).tolist() == u64.tolist()
    assert clamp(u64, max=1.8446744073709552e19).tolist() == u64.tolist()
    assert clamp(u64, min=1.8446744073709552e19).tolist() == [2**64 - 1, 2**64 - 1]
    assert clamp(u64, max=math.inf, min=-math.inf).tolist() == u64.tolist()


def test_fractional_limits_round_inward_on_integer_arrays():
    x = np.array([1, 2, 3, 4], np.int32)
    assert clamp(x, min=2.1).tolist() == [3, 3, 3, 4]
    assert clamp(x, max=2.9).tolist() == [1, 2, 2, 2]
    assert clamp(x, min=-2.5, max=3.5).tolist() == [1, 2, 3, 3]
    assert clamp(x, min=2.0, max=3.0).tolist() == [2, 2, 3, 3]
    # The order is checked on the values given.
    with pytest.raises(ValueError, match="^min must be less than or equal to max$"):
        quv.clamp(x, min=2.9, max=2.1)
    with pytest.raises(ValueError, match="^min must be less than or equal to max$"):
        quv.clamp(x, min=3, max=2.5)
    with pytest.raises(ValueError, match="^no i32 value lies between min and max$"):
        quv.clamp(x, min=2.2, max=2.8)
    # Exactly, beyond the doubles' integer precision.
    big = np.array([2**62], np.int64)
    with pytest.raises(ValueError, match="^min must be less than or equal to max$"):
        quv.clamp(big, min=2**53 + 1, max=float(2**53))
    assert clamp(big, min=2**53, max=float(2**53)).tolist() == [2**53]


def test_nan_limit_on_integer_and_bool_arrays_is_refused():
    for dtype, name in [(np.int32, "i32"), (np.uint8, "u8"), (np.bool_, "bool")]:
        x = np.zeros(2, dtype)
        with pytest.raises(ValueError, match=rf"^min cannot be NaN when clamping an array of dtype {name}$"):
            quv.clamp(x, min=float("nan"))
        with pytest.raises(ValueError, match=rf"^max cannot be NaN when clamping an array of dtype {name}$"):
            quv.clamp(x, min=0, max=float("nan"))


@pytest.mark.parametrize("dtype", FLOATS, ids=lambda d: np.dtype(d).name)
def test_float_limits(dtype):
    x = np.array([-np.inf, -1.0, -0.0, 0.0, 1.0, np.inf, np.nan], dtype)
    # A NaN limit alone changes nothing, NaN elements stay.
    for limits in [{"min": float("nan")}, {"max": float("nan")}]:
        assert clamp(x, **limits).tobytes() == x.tobytes()
    got = clamp(x, min=0.0)
    assert got[1:5].tolist() == [0.0, 0.0, 0.0, 1.0] and np.signbit(got[2]) and got[0] == 0.0 and np.isnan(got[6])
    got = clamp(x, max=-0.0)
    assert np.signbit(got[4]) and np.signbit(got[5]) and not np.signbit(got[3]) and got[0] == -np.inf
    both = clamp(x, min=0.0, max=-0.0)  # equal values: accepted
    assert both[0] == 0 and not np.signbit(both[0]) and np.signbit(both[4])


def test_f16_limits_round_through_f32():
    x = np.array([1.0, np.inf, -np.inf], np.float16)
    assert clamp(x, max=1e6).tobytes() == x.tobytes()  # the limit is +inf
    assert clamp(np.array([0.5], np.float16), min=1.0004882821813226).tolist() == [1.0]


def test_bool_limits():
    x = np.array([False, True])
    assert clamp(x, min=True).tolist() == [True, True]
    assert clamp(x, max=False).tolist() == [False, False]
    assert clamp(x, min=False, max=True).tolist() == [False, True]
    assert clamp(x, min=2).tolist() == [True, True]
    assert clamp(x, max=-0.0).tolist() == [False, False]
    assert clamp(x, max=0.5).tolist() == [False, False]
    assert clamp(x, min=0.5).tolist() == [True, True]
    assert clamp(x, min=-3, max=7).tolist() == [False, True]
    with pytest.raises(ValueError, match="^min must be less than or equal to max$"):
        quv.clamp(x, min=True, max=False)
    with pytest.raises(ValueError, match="^no bool value lies between min and max$"):
        quv.clamp(x, min=0.25, max=0.75)


# ---- isclose ---------------------------------------------------------------------------


def isclose(a, b, rtol, atol):
    return quv.isclose(a, b, rtol, atol).numpy()


def test_isclose_rule():
    a = np.array([1.0, 100.0, 1.0, np.inf, np.inf, np.nan, -0.0, 1e308])
    b = np.array([1.0 + 1e-9, 101.0, 1.5, np.inf, -np.inf, np.nan, 0.0, -1e308])
    got = isclose(a, b, 0.01, 1e-8)
    assert got.dtype == np.bool_
    assert got.tolist() == [True, True, False, True, False, False, True, False]
    # |a - b| <= max(atol, rtol * max(|a|, |b|)): a maximum, not a sum.
    assert isclose(np.array([1.0]), 1.5, 0.15, 0.3).tolist() == [False]
    assert isclose(np.array([1e308]), -1e308, 0.0, math.inf).tolist() == [True]
    assert isclose(np.array([100.0]), 101, 0.00995, 0).tolist() == [True]
    assert isclose(101, np.array([100.0]), 0.00995, 0).tolist() == [True]


def test_isclose_types_and_tolerance_rounding():
    one = np.array([1.0], np.float16)
    nxt = np.array([1.0009765625], np.float16)
    assert isclose(one, nxt, 0.0, 0.001).tolist() == [True]  # atol rounds up to 0.0010004
    assert isclose(one, nxt, 0.0, 0.0009).tolist() == [False]  # and this one down
    assert isclose(np.array([65504.0], np.float16), np.float16(-65504.0), 1.0, 65504).tolist() == [False]
    assert isclose(np.array([65504.0], np.float16), np.float16(-65504.0), 2.0, 0).tolist() == [True]
    assert isclose(np.array([1], np.uint8), np.array([2], np.uint8), 0.0, 1.0).tolist() == [True]
    # u8 compares in f16: 1e-8 rounds to 0 there; i32 compares in f64.
    assert isclose(np.array([0], np.uint8), np.array([0], np.uint8), 0.0, 1e-8).tolist() == [True]
    big = np.array([2**31 - 1], np.int32)
    assert isclose(big, big - 1, 0.0, 0.5).tolist() == [False]
    assert isclose(np.array([1.0]), 1.5, True, False).tolist() == [True]
    assert isclose(np.array([1.0]), 1.5, 0, np.float32(0.5)).tolist() == [True]


def test_isclose_complex():
    a = np.array([1 + 2j], np.complex64)
    b = np.array([1.01 + 2.1j], np.complex64)
    assert isclose(a, b, 0.0, complex(0.02, 0.2)).tolist() == [True]
    assert isclose(a, b, 0.0, 0.02).tolist() == [False]
    assert isclose(np.array([complex(math.inf, 1)]), complex(math.inf, 1.5), 0.0, 0.5j).tolist() == [True]
    assert isclose(np.array([complex(math.nan, 0)]), complex(math.nan, 0), 1.0, 1.0).tolist() == [False]


def test_isclose_arguments():
    a = np.array([1.0, 2.0], np.float32)
    with pytest.raises(TypeError, match=r"^isclose\(\) missing 2 required positional arguments: 'rtol' and 'atol'$"):
        quv.isclose(a, a)
    for rtol, atol in [(1j, 0.0), (complex(1, 0), 0.0), (0.0, 0.5j)]:
        with pytest.raises(TypeError, match="^a complex can't be cast to a real type for rtol or atol$"):
            quv.isclose(a, a, rtol, atol)
    with pytest.raises(TypeError, match="^a complex can't be cast to a real type for rtol or atol$"):
        quv.isclose(a.astype(np.complex64), a, 1j, 0.0)
    with pytest.raises(TypeError, match="^expected a scalar value$"):
        quv.isclose(a, a, [0.1], 0.0)
    # Tolerances are converted before the operands are looked at.
    with pytest.raises(TypeError, match="^expected a scalar value$"):
        quv.isclose(np.zeros(3), np.zeros(4), 0.0, [1])
    with pytest.raises(RuntimeError, match="^operands could not be broadcast together"):
        quv.isclose(np.zeros(3), np.zeros(4), 0.0, 0.0)
    with pytest.raises(RuntimeError, match=r"^Op isclose does not support operands with dtypes"):
        quv.isclose(np.zeros(2, [("x", "f4")]), 1.0, 0.0, 0.0)
    assert isclose(a, a, rtol=-1.0, atol=float("nan")).tolist() == [True, True]
