"""Values of the unary functions: the math functions against the C library
(f64 through Python's math module, f32 through the single-precision
functions of libm itself, f16 through f32), the arithmetic ones, the class
tests and the complex parts against NumPy where the rules agree, the sign and
rounding rules where they do not, log with a base, Python and NumPy scalars,
methods and operators, and inputs that are strided, compact, lazy, empty or
0-d."""

import ctypes
import ctypes.util
import math
import operator

import numpy as np
import pytest

import quv

RNG = np.random.default_rng(13)
LIBM = ctypes.CDLL(ctypes.util.find_library("m"))
MATH = ["sin", "cos", "tan", "asin", "acos", "atan", "exp", "sqrt", "ceil", "floor", "round"]
# The C library's name of each function (log is ln).
C_NAME = {**{n: n for n in MATH}, "log": "log"}


def libm(name, single):
    f = getattr(LIBM, name + ("f" if single else ""))
    t = ctypes.c_float if single else ctypes.c_double
    f.restype, f.argtypes = t, [t]
    return f


def reference(name, x):
    """The C library's function over each element, in the array's precision
    (f16 through f32, one rounding back)."""
    x = np.asarray(x)
    if x.dtype == np.float64:
        f = libm(C_NAME[name], False)
        return np.array([f(v) for v in x.ravel().tolist()], np.float64).reshape(x.shape)
    f = libm(C_NAME[name], True)
    wide = x.astype(np.float32)
    out = np.array([f(v) for v in wide.ravel().tolist()], np.float32).reshape(x.shape)
    with np.errstate(over="ignore"):
        return out.astype(x.dtype)


def floats(dtype, n=600):
    x = (RNG.standard_normal(n) * 3).astype(dtype)
    specials = [0.0, -0.0, np.inf, -np.inf, np.nan, 0.5, -0.5, 1.5, 2.5, -2.5, 1.0, -1.0, 1e-3, 700.0]
    x[: len(specials)] = np.array(specials).astype(dtype)
    return x


def same(a, b):
    """Equal values of one dtype; NaN equals NaN and the sign of a zero counts."""
    a, b = np.asarray(a), np.asarray(b)
    assert a.dtype == b.dtype and a.shape == b.shape
    nan = np.isnan(a) if a.dtype.kind in "fc" else np.zeros(a.shape, bool)
    if a.dtype.kind == "c":
        np.testing.assert_array_equal(np.isnan(a), np.isnan(b))
        ok = nan | ((a == b) & (np.signbit(a.real) == np.signbit(b.real)) & (np.signbit(a.imag) == np.signbit(b.imag)))
    elif a.dtype.kind == "f":
        np.testing.assert_array_equal(nan, np.isnan(b))
        ok = nan | ((a == b) & (np.signbit(a) == np.signbit(b)))
    else:
        ok = a == b
    assert ok.all(), (a[~ok][:5], b[~ok][:5])


# ---- Math functions against the C library -----------------------------------------

@pytest.mark.parametrize("dtype", [np.float16, np.float32, np.float64])
@pytest.mark.parametrize("name", MATH + ["log"])
def test_math_functions_equal_the_c_library(name, dtype):
    x = floats(dtype)
    got = getattr(quv, name)(x).numpy()
    assert got.dtype == np.dtype(dtype)
    same(got, reference(name, x))


def test_f64_math_equals_pythons_math_module():
    x = floats(np.float64)
    finite = x[np.isfinite(x)]
    for name, f in [("sin", math.sin), ("cos", math.cos), ("atan", math.atan), ("exp", math.exp),
                    ("sqrt", math.sqrt), ("floor", math.floor), ("ceil", math.ceil)]:
        arg = np.abs(finite) if name == "sqrt" else finite[finite < 700] if name == "exp" else finite
        got = getattr(quv, name)(arg).numpy()
        assert got.tolist() == [float(f(v)) for v in arg.tolist()], name
    positive = np.abs(finite[finite != 0])
    assert quv.log(positive).numpy().tolist() == [math.log(v) for v in positive.tolist()]
    small = finite[np.abs(finite) <= 1]
    assert quv.asin(small).numpy().tolist() == [math.asin(v) for v in small.tolist()]


def test_integer_inputs_are_computed_in_the_row_type():
    # i8 -> f16, i16 -> f32, i32 -> f64: the values are those of the cast input.
    for dtype, row in [(np.int8, np.float16), (np.uint8, np.float16), (np.int16, np.float32),
                       (np.uint16, np.float32), (np.int32, np.float64), (np.uint64, np.float64), (np.bool_, np.float16)]:
        x = np.arange(0, 40).astype(dtype)
        same(quv.exp(x).numpy(), reference("exp", x.astype(row)))
        same(quv.sqrt(x).numpy(), reference("sqrt", x.astype(row)))


def test_round_is_half_away_from_zero():
    x = np.array([0.5, -0.5, 1.5, 2.5, -2.5, 1.4, 1.6, -0.3, -0.0, 0.49999999999999994, 4503599627370495.5])
    same(quv.round(x).numpy(), np.array([1, -1, 2, 3, -3, 1, 2, -0.0, -0.0, 0, 4503599627370496.0]))
    same(quv.round(np.float32(8388607.5)).numpy(), np.float32(8388608.0))
    same(quv.round(np.array([0.49999997], np.float32)).numpy(), np.array([0.0], np.float32))
    same(quv.round(np.array([2.5, 0.49951171875], np.float16)).numpy(), np.array([3, 0], np.float16))
    # NumPy rounds halves to even; away from halves the two agree.
    y = floats(np.float64)
    y = y[np.isfinite(y)]
    y = y[np.abs(y - np.trunc(y)) != 0.5]
    same(quv.round(y).numpy(), np.round(y))
    same(quv.floor(y).numpy(), np.floor(y))
    same(quv.ceil(y).numpy(), np.ceil(y))


def test_f16_math_at_the_narrowing_boundaries():
    h = lambda *v: np.array(v, np.float16)
    assert quv.exp(h(11.0, 11.0859375, 11.09375, -17.0, -18.0)).numpy().view(np.uint16).tolist() == \
        [0x7B4F, 0x7BF7, 0x7C00, 0x0001, 0x0000]
    assert quv.log(h(0.0, -0.0, np.inf)).numpy().tolist() == [-np.inf, -np.inf, np.inf]
    assert quv.sqrt(np.array([0x7D00, 0x7E00], np.uint16).view(np.float16)).numpy().view(np.uint16).tolist() == \
        [0x7F00, 0x7E00]
    assert np.signbit(quv.sin(h(-0.0)).numpy())


# ---- log with a base ------------------------------------------------------------------

def test_log_with_a_base_is_a_product_by_one_over_ln_base():
    x = np.abs(floats(np.float64))
    for base in [2, 10, 0.5, 3.7, np.float32(10), np.int8(3)]:
        factor = 1.0 / math.log(float(base))
        same(quv.log(x, base).numpy(), reference("log", x) * factor)
    assert quv.log(np.array([10.0]), 10).numpy().tolist() == [0.9999999999999999]
    assert quv.log(np.array([8.0]), 2).numpy().tolist() == [2.9999999999999996]
    x32 = np.abs(floats(np.float32))
    same(quv.log(x32, 2).numpy(), reference("log", x32) * np.float32(1.0 / math.log(2.0)))
    assert quv.log(x32, 2).dtype == np.float32
    # f16: the rounded logarithm times the factor rounded through f32.
    assert quv.log(np.array([1024], np.float16), 2).numpy().tolist() == [9.9921875]
    assert quv.log(np.array([100], np.int8), base=10).numpy().tolist() == [2.0]
    assert quv.log(np.array([1100], np.float16), 1.0001).numpy().tolist() == [np.inf]


def test_log_base_edges():
    x = np.array([2.0, 1.0, 0.5, 0.0, np.inf, -1.0, np.nan])
    same(quv.log(x, 1).numpy(), np.array([np.inf, np.nan, -np.inf, -np.inf, np.inf, np.nan, np.nan]))
    same(quv.log(x, 0).numpy(), np.array([-0.0, -0.0, 0.0, np.nan, np.nan, np.nan, np.nan]))
    same(quv.log(x, np.inf).numpy(), np.array([0.0, 0.0, -0.0, np.nan, np.nan, np.nan, np.nan]))
    for base in [-2, -np.inf, np.nan]:
        assert np.isnan(quv.log(x, base).numpy()).all()
    f16 = quv.log(np.array([2.0, 1.0, 0.5], np.float16), 1.00001).numpy()
    assert np.isinf(f16[[0, 2]]).all() and np.isnan(f16[1])
    assert np.isfinite(quv.log(np.array([2.0], np.float32), 1.00001).numpy()).all()


def test_log_without_a_base_is_the_natural_logarithm_node():
    x = quv.asarray(np.array([1.0, 2.0]))
    for a in (quv.log(x), quv.log(x, None), quv.log(x, base=None), x.log(), x.log(None)):
        assert str(a).endswith("storage=Ln<Plain>)")
        assert a.numpy().tolist() == [0.0, math.log(2.0)]
    for a in (quv.log(x, 2), x.log(2), x.log(base=2)):
        assert str(a).endswith("storage=Map<Op1<Ln<Plain>>>)")
        assert a.numpy().tolist() == [0.0, 1.0]


# ---- Arithmetic, class tests and parts ---------------------------------------------------

SIGNED = [np.int8, np.int16, np.int32, np.int64]
UNSIGNED = [np.uint8, np.uint16, np.uint32, np.uint64]


def ints(dtype, n=600):
    info = np.iinfo(dtype)
    x = RNG.integers(info.min, info.max, size=n, dtype=dtype, endpoint=True)
    x[:4] = [info.min, info.max, 0, 1 if info.min == 0 else -1]
    return x


def complexes(dtype, n=400):
    x = (RNG.standard_normal(n) * 5 + 1j * RNG.standard_normal(n) * 5).astype(dtype)
    x[:6] = [3 - 4j, complex(np.inf, np.nan), complex(np.nan, -np.inf), complex(np.nan, 1), 1e20 + 1e20j, 0j]
    return x


@pytest.mark.parametrize("dtype", SIGNED + [np.float16, np.float32, np.float64])
def test_absolute_and_negative_wrap_and_flip_like_numpy(dtype):
    x = ints(dtype) if np.dtype(dtype).kind == "i" else floats(dtype)
    with np.errstate(over="ignore"):
        same(quv.absolute(x).numpy(), np.absolute(x))
        same(quv.negative(x).numpy(), np.negative(x))
        same(quv.square(x).numpy(), (x * x) if np.dtype(dtype).kind == "i" else np.square(x))


@pytest.mark.parametrize("dtype", [np.complex64, np.complex128])
def test_complex_absolute_negative_square_and_parts(dtype):
    x = complexes(dtype)
    part = np.float32 if dtype == np.complex64 else np.float64
    got = quv.absolute(x).numpy()
    assert got.dtype == part
    hypot = libm("hypot", dtype == np.complex64)
    hypot.argtypes = [hypot.restype, hypot.restype]
    same(got, np.array([hypot(v.real, v.imag) for v in x.tolist()], part))
    same(quv.negative(x).numpy(), -x)
    with np.errstate(over="ignore", invalid="ignore"):
        sq = (x.real * x.real - x.imag * x.imag) + 1j * (x.real * x.imag * 2)
    same(quv.square(x[6:]).numpy(), sq[6:].astype(dtype))
    same(quv.real(x).numpy(), x.real)
    same(quv.imag(x).numpy(), x.imag)
    a = quv.asarray(x)
    same(a.real.numpy(), x.real)
    same(a.imag.numpy(), x.imag)


def test_square_overflow_and_special_complex_values():
    x = np.array([1e200 + 1e200j, 1e200 + 0j, complex(np.inf, 0), complex(0, np.inf), -1 + 0j], np.complex128)
    got = quv.square(x).numpy()
    same(got.real, np.array([np.nan, np.inf, np.inf, -np.inf, 1.0]))
    same(got.imag, np.array([np.inf, 0.0, np.nan, np.nan, -0.0]))


@pytest.mark.parametrize("dtype", UNSIGNED)
def test_unsigned_square_wraps_and_sign_is_zero_or_one(dtype):
    x = ints(dtype)
    same(quv.square(x).numpy(), x * x)
    same(quv.sign(x).numpy(), (x != 0).astype(dtype))


def test_sign_rules():
    for dtype in SIGNED:
        x = ints(dtype)
        same(quv.sign(x).numpy(), np.sign(x))
    x = np.array([3.0, -5.0, 0.0, -0.0, np.inf, -np.inf, 5e-324, -5e-324, np.nan, -np.nan])
    got = quv.sign(x).numpy()
    assert got[:8].tolist() == [1, -1, 1, -1, 1, -1, 1, -1]
    assert got[8:].view(np.uint64).tolist() == [0x7FF8000000000000] * 2
    h = quv.sign(np.array([0.0, -0.0, np.nan, -np.nan], np.float16)).numpy()
    assert h.view(np.uint16).tolist() == [0x3C00, 0xBC00, 0x7E00, 0x7E00]
    assert quv.sign(np.array([True, False, True])).numpy().tolist() == [1, 0, 1]
    assert quv.sign(np.array([True])).dtype == np.int8


@pytest.mark.parametrize("dtype", [np.float16, np.float32, np.float64])
def test_class_tests_like_numpy(dtype):
    x = floats(dtype)
    x = np.concatenate([x, np.array([np.nan, -np.nan, np.inf, -np.inf], dtype)])
    for name, ref in [("is_nan", np.isnan), ("is_finite", np.isfinite), ("is_infinite", np.isinf)]:
        got = getattr(quv, name)(x).numpy()
        assert got.dtype == np.bool_
        same(got, ref(x))
    # Signalling NaNs and payloads are NaNs.
    bits = np.array([0x7F800001, 0xFFC00000, 0x7F800000, 0x7F7FFFFF, 0x00000001], np.uint32).view(np.float32)
    assert quv.is_nan(bits).numpy().tolist() == [True, True, False, False, False]
    assert quv.is_infinite(bits).numpy().tolist() == [False, False, True, False, False]
    assert quv.is_finite(bits).numpy().tolist() == [False, False, False, True, True]


def test_negation_and_absolute_keep_nan_payloads():
    b = np.array([0x7FA00001, 0xFFC00123, 0x00000000], np.uint32)
    assert quv.negative(b.view(np.float32)).numpy().view(np.uint32).tolist() == [0xFFA00001, 0x7FC00123, 0x80000000]
    assert quv.absolute(b.view(np.float32)).numpy().view(np.uint32).tolist() == [0x7FA00001, 0x7FC00123, 0]
    c = np.array([0x7FA00001, 0xFFC00123], np.uint32).view(np.complex64)
    assert quv.real(c).numpy().view(np.uint32).tolist() == [0x7FA00001]
    assert quv.imag(c).numpy().view(np.uint32).tolist() == [0xFFC00123]


# ---- Result dtypes and refusals ------------------------------------------------------------

def test_result_dtypes_of_telling_inputs():
    cases = [
        (quv.sin, np.zeros(3, np.int32), np.float64), (quv.sin, np.zeros(3, np.uint8), np.float16),
        (quv.sin, np.zeros(3, np.bool_), np.float16), (quv.sign, np.zeros(3, np.bool_), np.int8),
        (quv.sign, np.zeros(3, np.uint8), np.uint8), (quv.negative, np.zeros(3, np.uint8), np.int16),
        (quv.negative, np.zeros(3, np.uint64), np.float64), (quv.negative, np.zeros(3, np.bool_), np.int8),
        (quv.absolute, np.zeros(3, np.complex64), np.float32), (quv.is_nan, np.zeros(3, np.float16), np.bool_),
        (quv.real, np.zeros(3, np.complex64), np.float32), (quv.imag, np.zeros(3, np.complex128), np.float64),
    ]
    for fn, x, want in cases:
        assert fn(x).dtype == np.dtype(want), fn.__name__
    assert quv.negative(np.array([True, False])).numpy().tolist() == [-1, 0]
    assert quv.negative(np.array([200], np.uint8)).numpy().tolist() == [-200]


def test_python_scalars_give_0d_arrays():
    for a, dtype, value in [(quv.sin(True), np.float16, np.float16(math.sin(1.0))),
                            (quv.ceil(2.5), np.float64, 3.0), (quv.square(3), np.int64, 9),
                            (quv.real(1 + 2j), np.float64, 1.0), (quv.imag(1 + 2j), np.float64, 2.0),
                            (quv.absolute(-4), np.int64, 4), (quv.negative(True), np.int8, -1),
                            (quv.square(2**63), np.uint64, 0), (quv.log(8, 2), np.float64, 2.9999999999999996)]:
        assert a.shape == () and a.dtype == dtype
        assert a.numpy() == value


@pytest.mark.parametrize("call, message", [
    (lambda: quv.absolute(np.zeros(2, np.uint8)), "Op absolute does not support operands with dtypes [u8]"),
    (lambda: quv.absolute(np.zeros(2, np.bool_)), "Op absolute does not support operands with dtypes [bool]"),
    (lambda: quv.square(np.zeros(2, np.bool_)), "Op square does not support operands with dtypes [bool]"),
    (lambda: quv.ceil(np.zeros(2, np.int64)), "Op ceil does not support operands with dtypes [i64]"),
    (lambda: quv.ceil(2), "Op ceil does not support operands with dtypes [int]"),
    (lambda: quv.sin(np.zeros(2, np.complex64)), "Op sin does not support operands with dtypes [Complex<f32>]"),
    (lambda: quv.log(np.zeros(2, np.complex128), 2), "Op log does not support operands with dtypes [Complex<f64>]"),
    (lambda: quv.real(np.zeros(2)), "Op real does not support operands with dtypes [f64]"),
    (lambda: quv.sign(1j), "Op sign does not support operands with dtypes [Complex]"),
    (lambda: quv.is_nan(np.zeros(2, np.int32)), "Op is_nan does not support operands with dtypes [i32]"),
    (lambda: quv.asarray(np.zeros(2)).real, "Op real does not support operands with dtypes [f64]"),
    (lambda: abs(quv.asarray(np.zeros(2, np.uint16))), "Op absolute does not support operands with dtypes [u16]"),
])
def test_refusals(call, message):
    with pytest.raises(RuntimeError) as info:
        call()
    assert str(info.value) == message


def test_log_base_that_is_not_a_number():
    with pytest.raises(TypeError) as info:
        quv.log(np.ones(2), base="a")
    assert info.value.__notes__ == ["while processing 'base'"]
    with pytest.raises(TypeError):
        quv.asarray(np.ones(2)).log("a")


# ---- Methods and operators ----------------------------------------------------------------

def test_methods_and_operators_give_the_functions_values():
    x = floats(np.float32)
    a = quv.asarray(x)
    for method in MATH + ["log", "sign", "square", "negative", "is_nan", "is_finite", "is_infinite"]:
        same(getattr(a, method)().numpy(), getattr(quv, method)(x).numpy())
    same(a.abs().numpy(), np.abs(x))
    same((-a).numpy(), -x)
    same(abs(a).numpy(), np.abs(x))
    same(abs(-a).numpy(), np.abs(x))
    same(a.log(10).numpy(), quv.log(x, 10).numpy())
    assert str(-a).endswith("storage=Neg<Plain>)") and str(abs(a)).endswith("storage=Abs<Plain>)")
    i = quv.asarray(np.array([-128, 5], np.int8))
    assert (-i).numpy().tolist() == [-128, -5]
    assert operator.neg(quv.asarray(np.array([7], np.uint32))).dtype == np.int64


# ---- Layouts, laziness and chains ---------------------------------------------------------------

def test_strided_transposed_compact_empty_and_0d_inputs():
    base = (RNG.standard_normal((40, 30)) * 4).astype(np.float32)
    for x in (base[::3, 1::2], base.T, base[5:6], base[::2].T[1:]):
        same(quv.sqrt(x).numpy(), reference("sqrt", x))
        same(quv.round(x).numpy(), reference("round", x))
        same(quv.absolute(x).numpy(), np.abs(x))
    c = quv.compact(base, params={"block_shape": [7, 9]})
    same(quv.exp(c).numpy(), reference("exp", base))
    same(quv.exp(c).numpy(index=(slice(3, 17), slice(2, 29))), reference("exp", base[3:17, 2:29]))
    same(quv.log(c, 2).numpy()[::5], (reference("log", base) * np.float32(1 / math.log(2)))[::5])
    for empty in (np.zeros((0, 3), np.float32), np.zeros((4, 0), np.complex64)):
        for fn in (quv.sin, quv.absolute, quv.negative, quv.square):
            if empty.dtype.kind == "c" and fn is quv.sin:
                continue
            got = fn(empty).numpy()
            assert got.shape == empty.shape and got.size == 0
    zero_d = quv.asarray(np.array(-2.25, np.float64))
    assert quv.floor(zero_d).numpy() == -3.0 and quv.floor(zero_d).shape == ()
    assert quv.real(np.complex64(1 - 2j)).numpy() == np.float32(1.0)


def test_chains_of_unary_nodes():
    x = (RNG.standard_normal((6, 50)) * 2).astype(np.float64)
    a = quv.sin(quv.exp(quv.asarray(x)))
    assert str(a).endswith("storage=Sin<Exp<Plain>>)")
    same(a.numpy(), reference("sin", reference("exp", x)))
    b = quv.sqrt(quv.square(quv.negative(x)))
    same(b.numpy(), np.sqrt(np.square(-x)))
    c = quv.is_nan(quv.log(quv.asarray(x) - 1))
    same(c.numpy(), np.isnan(reference("log", x - 1)))
    # Reading twice gives the same values; the node keeps nothing between reads.
    same(a.numpy(), a.numpy())
