"""astype: every accepted (source, target) pair on plain, strided and
compact inputs with edge values, the refused pairs, structured and sub-array
dtypes, the equal-dtype shortcut, argument errors, and the `dtype` argument
of asarray and compact, which casts the same way."""

import copy
import math
import re

import numpy as np
import pytest

import quv

DTYPES = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
          "float16", "float32", "float64", "complex64", "complex128", "bool"]
DISPLAY = dict(zip(DTYPES, ["i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f16", "f32", "f64",
                            "Complex<f32>", "Complex<f64>", "bool"]))
COMPLEX = {"complex64", "complex128"}
REAL_NON_BOOL = [d for d in DTYPES if d not in COMPLEX and d != "bool"]

ACCEPTED = [(s, t) for s in DTYPES for t in DTYPES if s not in COMPLEX or t in COMPLEX or t == "bool"]
REFUSED = [(s, t) for s in COMPLEX for t in REAL_NON_BOOL]
assert len(ACCEPTED) == 174 and len(REFUSED) == 22

FLOAT_EDGES = [
    math.nan, -math.nan, math.inf, -math.inf, 0.0, -0.0, 0.5, -0.5, 0.9999, -0.9999, 1.5, -1.5, 2.5,
    127.9, 128.0, -128.9, -129.0, 255.9, 256.0, -1.0, 32767.5, 32768.0, -32769.0, 65504.0, 65519.0,
    65520.0, 2.0**31, -(2.0**31) - 1, 2.0**32, 2.0**63, -(2.0**63), 2.0**64, 1e19, -1e19, 1e300, -1e300,
    1e-30, 6e-8, 2.0**-25 + 2.0**-49, 1.0 + 2.0**-11 + 2.0**-40, 16777217.0, np.finfo(np.float64).tiny,
]


def edge_values(dtype):
    """A 1-d array of dtype holding its edge values, repeated so that the
    cast runs over more than one loop block."""
    dt = np.dtype(dtype)
    if dt.kind in "iu":
        info = np.iinfo(dt)
        vals = [info.min, info.max, 0, 1, 2, info.max // 2, info.max - 1]
        if dt.kind == "i":
            vals += [-1, -2, info.min + 1, info.min // 2]
        rng = np.random.default_rng(dt.itemsize + (dt.kind == "i"))
        x = np.array(vals, dtype=dt)
        x = np.concatenate([x, rng.integers(info.min, info.max, size=40, dtype=dt, endpoint=True)])
    elif dt.kind == "f":
        with np.errstate(over="ignore", under="ignore"):
            x = np.array(FLOAT_EDGES, dtype=np.float64).astype(dt)
    elif dt.kind == "c":
        part = np.array(FLOAT_EDGES[:20], dtype=np.float64)
        re_, im_ = np.meshgrid(part, part[::-1][:7])
        with np.errstate(over="ignore", under="ignore"):
            x = (re_.ravel().astype(dt) + 0j).astype(dt)
            x.imag = im_.ravel()
    else:
        x = np.array([True, False, False, True, True], dtype=bool)
    return np.tile(x, 5)


def saturate(x, target):
    """Float to integer: truncation toward zero, clamped to the target's
    bounds; NaN is 0."""
    info = np.iinfo(target)
    out = []
    for v in x.astype(np.float64).ravel().tolist():
        if math.isnan(v):
            out.append(0)
        elif math.isinf(v):
            out.append(info.max if v > 0 else info.min)
        else:
            out.append(min(max(math.trunc(v), info.min), info.max))
    return np.array(out, dtype=target).reshape(x.shape)


def expected(x, target):
    src, dst = x.dtype, np.dtype(target)
    if src == dst:
        return x
    if dst == np.bool_:
        return x != 0
    if dst.kind in "iu" and src.kind == "f":
        return saturate(x, dst)
    if dst == np.float16 and src != np.bool_:
        # Every cast to f16 rounds to f32 first.
        with np.errstate(over="ignore"):
            return x.astype(np.float32).astype(np.float16)
    with np.errstate(over="ignore", invalid="ignore"):
        return x.astype(dst)


def assert_same(got, want):
    assert got.dtype == want.dtype and got.shape == want.shape
    if got.dtype.kind not in "fc":
        assert got.tobytes() == want.tobytes()
        return
    g = np.ascontiguousarray(got).reshape(-1)
    w = np.ascontiguousarray(want).reshape(-1)
    if got.dtype.kind == "c":
        g, w = g.view(g.real.dtype), w.view(w.real.dtype)
    nan = np.isnan(w)
    np.testing.assert_array_equal(np.isnan(g), nan)
    bits = {2: np.uint16, 4: np.uint32, 8: np.uint64}[g.dtype.itemsize]
    # Bit equality outside NaNs: -0.0, subnormals and the rounding all count.
    np.testing.assert_array_equal(g[~nan].view(bits), w[~nan].view(bits))


LAYOUTS = {
    "plain": lambda x, t: quv.astype(x, t),
    "strided": lambda x, t: quv.astype(quv.asarray(x[1::3]), t),
    "compact": lambda x, t: quv.astype(quv.compact(x.reshape(5, -1)), t),
    "method_2d": lambda x, t: quv.asarray(x.reshape(5, -1).T).astype(t),
    "asarray_arg": lambda x, t: quv.asarray(x, dtype=t),
    "compact_arg": lambda x, t: quv.compact(x, dtype=t),
}
LAYOUT_INPUT = {
    "plain": lambda x: x,
    "strided": lambda x: x[1::3],
    "compact": lambda x: x.reshape(5, -1),
    "method_2d": lambda x: x.reshape(5, -1).T,
    "asarray_arg": lambda x: x,
    "compact_arg": lambda x: x,
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("source,target", ACCEPTED, ids=[f"{s}-{t}" for s, t in ACCEPTED])
def test_every_accepted_pair(source, target, layout):
    x = edge_values(source)
    result = LAYOUTS[layout](x, np.dtype(target))
    assert result.dtype == np.dtype(target)
    assert_same(result.numpy(), expected(LAYOUT_INPUT[layout](x), target))


@pytest.mark.parametrize("source,target", [p for p in ACCEPTED if p[0] != p[1]][::7])
def test_a_cast_adds_one_lazy_node_and_leaves_the_input_alone(source, target):
    x = edge_values(source)
    a = quv.asarray(x)
    before = a.numpy().tobytes()
    b = quv.astype(a, target)
    assert str(b) == f"Array(shape=({x.size},), dtype={DISPLAY[target]}, storage=Cast<Plain>)"
    assert str(a) == f"Array(shape=({x.size},), dtype={DISPLAY[source]}, storage=Plain)"
    assert a.numpy().tobytes() == before
    del a
    assert_same(b.numpy(), expected(x, target))  # the cast keeps its input alive


def test_nothing_is_read_until_the_result_is():
    x = np.arange(6, dtype=np.float64)
    b = quv.astype(x, np.int16)
    x[:] = [-1e9, 1e9, np.nan, -2.7, 2.7, 40000]
    np.testing.assert_array_equal(b.numpy(), np.array([-32768, 32767, 0, -2, 2, 32767], np.int16))


# Spelled-out results where NumPy's own cast does something else (or nothing
# defined): saturation, NaN to 0 and the NaN patterns of f16.
SPELLED_OUT = [
    (np.float64, [np.nan, -np.inf, np.inf, -0.9, 3e9, -3e9], np.int32,
     [0, -2147483648, 2147483647, 0, 2147483647, -2147483648]),
    (np.float32, [-1.0, -np.inf, 300.7, np.nan, 4.3e9], np.uint32, [0, 0, 300, 0, 4294967295]),
    (np.float64, [2.0**64, -1.0, 1.8446744073709550e19], np.uint64, [2**64 - 1, 0, 18446744073709549568]),
    (np.float64, [2.0**63, -(2.0**63) - 4096], np.int64, [2**63 - 1, -(2**63)]),
    (np.float16, [np.inf, -65504, np.nan], np.int8, [127, -128, 0]),
]


@pytest.mark.parametrize("source,values,target,want", SPELLED_OUT)
def test_float_to_integer_saturates(source, values, target, want):
    got = quv.astype(np.array(values, dtype=source), target).numpy()
    assert got.tolist() == want and got.dtype == target


F16_BITS = [
    # (source dtype, source bit pattern, f16 result pattern)
    (np.float32, 0x7FC00000, 0x7E00), (np.float32, 0x7F800001, 0x7E00), (np.float32, 0x7FBFE000, 0x7FFF),
    (np.float32, 0xFFFFFFFF, 0xFFFF), (np.float32, 0x477FF000, 0x7C00), (np.float32, 0x477FEFFF, 0x7BFF),
    (np.float32, 0x33000000, 0x0000), (np.float32, 0x33000001, 0x0001), (np.float32, 0x80000000, 0x8000),
    (np.float64, 0x3FF0020000001000, 0x3C00), (np.float64, 0x7FF0000000000001, 0x7E00),
    (np.float64, 0xFFF8000000000000, 0xFE00),
]


@pytest.mark.parametrize("source,bits,want", F16_BITS)
def test_f16_results_to_the_bit(source, bits, want):
    uint = np.uint32 if source == np.float32 else np.uint64
    x = np.array([bits] * 3, dtype=uint).view(source)
    assert quv.astype(x, np.float16).numpy().view(np.uint16).tolist() == [want] * 3


def test_f16_nan_widens_quiet_with_its_payload():
    x = np.array([0x7C01, 0x7E00, 0xFD55], dtype=np.uint16).view(np.float16)
    assert quv.astype(x, np.float32).numpy().view(np.uint32).tolist() == [0x7FC02000, 0x7FC00000, 0xFFEAA000]


@pytest.mark.parametrize("target", [d for d in DTYPES if d != "bool"])
def test_every_non_zero_bool_byte_is_true(target):
    raw = np.array([0, 1, 2, 127, 128, 255] * 9, dtype=np.uint8)
    for view in (raw.view(bool), raw.view(bool)[::2]):
        want = (view.view(np.uint8) != 0).astype(target)
        assert quv.astype(view, target).numpy().tobytes() == want.tobytes()


def test_complex_to_bool_tests_both_parts():
    x = np.array([0j, -0.0 + 0j, 1e-45j, complex(np.nan, 0), complex(0, -0.0), 1 + 0j], dtype=np.complex64)
    assert quv.astype(x, bool).numpy().tolist() == [False, False, True, True, False, True]


@pytest.mark.parametrize("source,target", REFUSED, ids=[f"{s}-{t}" for s, t in REFUSED])
def test_complex_to_real_is_refused(source, target):
    a = quv.asarray(np.zeros(3, dtype=source))
    message = f"^Unsupported cast from {re.escape(DISPLAY[source])} to {DISPLAY[target]}$"
    calls = (lambda: quv.astype(a, target), lambda: a.astype(target), lambda: quv.asarray(a, dtype=target),
             lambda: quv.compact(a, dtype=target))
    for call in calls:
        with pytest.raises(TypeError, match=message):
            call()
    assert a.numpy().tolist() == [0j] * 3


def storage_dtype(array):
    """The display form of an array's dtype, from its printed form."""
    return re.fullmatch(r"Array\(shape=\(.*?\), dtype=(.*), storage=\w+\)", str(array)).group(1)


STRUCTS = [
    np.dtype([("a", "<i4"), ("b", "<f8")]),
    np.dtype([("a", "u1"), ("b", "<i4")], align=True),
    np.dtype([("a", "<f4", (2, 3)), ("n", [("x", "<i2")])]),
]


@pytest.mark.parametrize("dt", STRUCTS, ids=range(len(STRUCTS)))
def test_structured_dtypes_pass_only_to_themselves(dt):
    x = np.zeros(4, dtype=dt)
    a = quv.asarray(x)
    same = copy.deepcopy(dt)
    b = quv.astype(a, same)
    assert b is not a and b.dtype is same and str(b) == str(a)
    assert b.numpy().tobytes() == x.tobytes()
    others = [np.int32, np.bool_] + [d for d in STRUCTS if d != dt]
    for other in others:
        target = storage_dtype(quv.asarray(np.zeros(1, dtype=other)))
        with pytest.raises(TypeError, match=f"^Unsupported cast from {re.escape(storage_dtype(a))} to "
                                            f"{re.escape(target)}$"):
            quv.astype(a, other)


def test_a_sub_array_target_is_refused_even_from_its_element_type():
    with pytest.raises(TypeError) as info:
        quv.astype(np.zeros(2, np.float32), ("f4", (2,)))
    assert str(info.value) == "Unsupported cast from f32 to Dtype { scalar: F32, shape: [2], itemsize: 8, alignment: 4 }"


@pytest.mark.parametrize("dtype", DTYPES)
def test_equal_dtype_shares_the_node(dtype):
    x = edge_values(dtype)
    for a in (quv.asarray(x), quv.compact(x)):
        descr = np.dtype(dtype)
        for b in (quv.astype(a, descr), a.astype(descr), quv.asarray(a, dtype=descr)):
            assert b is not a and b.dtype is descr and str(b) == str(a)
            assert b.numpy().tobytes() == x.tobytes()


def test_the_result_reports_the_dtype_argument_as_numpy_made_it():
    a = quv.asarray(np.arange(4, dtype=np.int32))
    descr = np.dtype("float32")
    assert quv.astype(a, descr).dtype is descr
    for spelling in ("f4", "float32", np.float32, float, bool, "=u2"):
        assert quv.astype(a, spelling).dtype == np.dtype(spelling)
    assert quv.astype(array=a, dtype="u1").numpy().tolist() == [0, 1, 2, 3]


def test_python_values_are_converted_first():
    b = quv.astype([[1, 2], [300, -1]], np.uint8)
    assert str(b) == "Array(shape=(2, 2,), dtype=u8, storage=Cast<Plain>)"
    assert b.numpy().tolist() == [[1, 2], [44, 255]]
    s = quv.astype(-2.75, np.int8)
    assert str(s) == "Array(shape=(), dtype=i8, storage=Cast<Scalar>)" and s.numpy() == -2
    assert str(quv.astype(7, np.int64)) == "Array(shape=(), dtype=i64, storage=Scalar)"
    assert quv.astype(np.float16(1.5), np.complex128).numpy() == 1.5 + 0j
    assert quv.astype(np.zeros((0, 3), np.float64), np.int8).numpy().shape == (0, 3)


def test_argument_errors():
    a = quv.asarray(np.arange(3, dtype=np.float32))
    with pytest.raises(TypeError) as info:
        quv.astype(a, None)
    assert str(info.value) == "dtype must be a dtype-like object, not None"
    assert info.value.__notes__ == ["while processing 'dtype'"]
    with pytest.raises(TypeError) as info:
        a.astype(None)
    assert str(info.value) == "dtype must be a dtype-like object, not None"

    with pytest.raises(TypeError) as numpy_error:
        np.dtype("not-a-dtype")
    with pytest.raises(type(numpy_error.value)) as info:
        quv.astype(a, "not-a-dtype")
    assert str(info.value) == str(numpy_error.value)

    for dtype, message in ((object, "Unsupported dtype: dtype('O')"),
                           (">f4", "Unsupported non-native byte order: dtype('>f4')")):
        with pytest.raises(ValueError) as info:
            quv.astype(a, dtype)
        assert str(info.value).startswith(message)
        assert info.value.__notes__ == ["while processing 'dtype'"]

    # The array argument is converted before the dtype is looked at.
    with pytest.raises(ValueError, match=r"^Number of dimensions 9 exceeds the maximum supported 8$"):
        quv.astype(np.zeros((1,) * 9), None)

    parser_errors = [
        (lambda: quv.astype(a), "astype() missing 1 required positional argument: 'dtype'"),
        (lambda: quv.astype(), "astype() missing 2 required positional arguments: 'array' and 'dtype'"),
        (lambda: quv.astype(a, "f4", "f8"), "astype() takes 2 positional arguments but 3 were given"),
        (lambda: quv.astype(a, dtype="f4", copy=False), "astype() got an unexpected keyword argument 'copy'"),
        (lambda: quv.astype(a, "f4", dtype="f8"), "astype() got multiple values for argument 'dtype'"),
        (lambda: a.astype(), "Array.astype() missing 1 required positional argument: 'dtype'"),
    ]
    for call, message in parser_errors:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message


def test_dtype_argument_of_asarray_and_compact():
    x = np.array([[1.9, -1.9], [np.nan, 1e6]], dtype=np.float64)
    want = np.array([[1, -1], [0, 32767]], dtype=np.int16)
    v = quv.asarray(x, dtype="i2")
    assert str(v) == "Array(shape=(2, 2,), dtype=i16, storage=Cast<Plain>)"
    c = quv.compact(x, dtype=np.int16)
    assert str(c) == "Array(shape=(2, 2,), dtype=i16, storage=Compact)"
    for r in (v, c):
        assert r.dtype == np.int16 and r.numpy().tolist() == want.tolist()
    # A lazy chain and a compact source cast the same way.
    chain = quv.compact(quv.astype(quv.compact(x), np.float16), dtype=np.int16)
    assert chain.numpy().tolist() == want.tolist()
    with pytest.raises(TypeError, match=r"^Unsupported cast from f64 to Dtype \{"):
        quv.compact(x, dtype=[("a", "<f8")])
