"""Bitwise and logical functions and their operators: the element type each
call ends up with (the rows of their tables), values against Python-integer
references for every integer dtype, refusals and their messages, and inputs
of every kind (strided and broadcast NumPy memory, compact and lazy arrays,
bool bytes other than 0 and 1)."""

import operator
import re

import numpy as np
import pytest

import quv

NAMES = {
    np.int8: "i8", np.int16: "i16", np.int32: "i32", np.int64: "i64",
    np.uint8: "u8", np.uint16: "u16", np.uint32: "u32", np.uint64: "u64",
    np.float16: "f16", np.float32: "f32", np.float64: "f64",
    np.complex64: "Complex<f32>", np.complex128: "Complex<f64>", np.bool_: "bool",
}
DISPLAY = {np.dtype(k): v for k, v in NAMES.items()}
BY_NAME = {v: np.dtype(k) for k, v in NAMES.items()}
INT_DTYPES = ["u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64"]
BIG = 2**63

BINARY = ["bitwise_and", "bitwise_or", "bitwise_xor", "bitwise_left_shift", "bitwise_right_shift",
          "bitwise_rotate_left", "bitwise_rotate_right", "logical_and", "logical_or", "logical_xor"]
UNARY = ["bitwise_not", "logical_not"]


def arr(name, shape=(3,)):
    return np.zeros(shape, dtype=BY_NAME[name])


def result_type(fn, *args):
    """The dtype name of the result; None when no row admits the operands."""
    try:
        out = fn(*args)
    except RuntimeError as e:
        assert str(e).startswith(f"Op {fn.__name__} does not support operands with dtypes ["), str(e)
        return None
    return DISPLAY[out.dtype]


# ---- Result types ---------------------------------------------------------------

# Operands: arrays of each dtype, then a Python bool, a Python int and a
# Python int above the signed 64-bit range.
OPERANDS = ["bool", "u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64", "py_bool", "py_int", "py_big"]
PY = {"py_bool": True, "py_int": 3, "py_big": BIG}

AND_TABLE = """
bool    bool u8  i8  u16 i16 u32 i32 u64 i64 bool i8  u8
u8      u8   u8  i16 u16 i16 u32 i32 u64 i64 u8   i16 u8
i8      i8   i16 i8  i32 i16 i64 i32 -   i64 i8   i8  i8
u16     u16  u16 i32 u16 i32 u32 i32 u64 i64 u16  i32 u16
i16     i16  i16 i16 i32 i16 i64 i32 -   i64 i16  i16 i16
u32     u32  u32 i64 u32 i64 u32 i64 u64 i64 u32  i64 u32
i32     i32  i32 i32 i32 i32 i64 i32 -   i64 i32  i32 i32
u64     u64  u64 -   u64 -   u64 -   u64 -   u64  -   u64
i64     i64  i64 i64 i64 i64 i64 i64 -   i64 i64  i64 i64
py_bool bool u8  i8  u16 i16 u32 i32 u64 i64 bool i64 u64
py_int  i8   i16 i8  i32 i16 i64 i32 -   i64 i64  i64 -
py_big  u8   u8  i8  u16 i16 u32 i32 u64 i64 u64  -   u64
"""


def parse_table(text):
    table = {}
    for line in text.strip().splitlines():
        a, *cells = line.split()
        for b, cell in zip(OPERANDS, cells, strict=True):
            table[a, b] = None if cell == "-" else cell
    return table


def operand(key):
    return PY[key] if key in PY else arr(key)


# The shift tables are the same but for their missing bool row: two bool
# operands shift as u8.
@pytest.mark.parametrize("name, bool_row", [("bitwise_and", "bool"), ("bitwise_or", "bool"), ("bitwise_xor", "bool"),
                                            ("bitwise_left_shift", "u8"), ("bitwise_right_shift", "u8")])
def test_and_or_xor_and_shift_result_types(name, bool_row):
    fn = getattr(quv, name)
    for (a, b), want in parse_table(AND_TABLE).items():
        want = bool_row if want == "bool" else want
        # A Python int above the signed range fits only a 64-bit unsigned
        # row; in any narrower row it is refused as out of bounds.
        try:
            got = result_type(fn, operand(a), operand(b))
        except OverflowError as e:
            assert "py_big" in (a, b) and want not in (None, "u64"), (a, b)
            assert str(e) == f"Python integer {BIG} out of bounds for {want}"
            continue
        assert got == want, (a, b)


@pytest.mark.parametrize("name", ["bitwise_rotate_left", "bitwise_rotate_right"])
def test_rotation_result_types(name):
    fn = getattr(quv, name)
    for t in INT_DTYPES:
        for count in ("bool", "u8", "u16", "u32"):
            assert result_type(fn, arr(t), arr(count)) == t, (t, count)
        assert result_type(fn, arr(t), True) == t
        assert result_type(fn, arr(t), np.uint32(3)) == t
        # A Python int count, signed, u64, float and complex counts: no row.
        for count in (3, arr("i8"), arr("i32"), arr("u64"), arr("f32"), 1.5, 1j):
            assert result_type(fn, arr(t), count) is None, (t, count)
    # A bool value, and a Python number beside a count array, rotate as i8.
    assert result_type(fn, arr("bool"), arr("u8")) == "i8"
    assert result_type(fn, arr("bool"), arr("u32")) == "i8"
    assert result_type(fn, 3, arr("u32")) == "i8"
    assert result_type(fn, True, arr("u32")) == "i8"
    # Two Python numbers: the int is taken as 64-bit.
    assert result_type(fn, 3, True) == "i64"
    assert result_type(fn, 3, 1) is None
    # A Python int above the signed range is a weak unsigned value: as a
    # value it selects the first row, as a count beside an array u32, and
    # neither can hold it. Beside a Python value it counts as u64, which no
    # count row admits.
    with pytest.raises(OverflowError, match=rf"^Python integer {BIG} out of bounds for i8$"):
        fn(BIG, arr("u32"))
    with pytest.raises(OverflowError, match=rf"^Python integer {BIG} out of bounds for u32$"):
        fn(arr("u8"), BIG)
    assert result_type(fn, 3, BIG) is None


def test_logical_functions_take_every_dtype_and_give_bool():
    everything = [arr(t) for t in NAMES.values()] + [True, 3, BIG, 2.5, 1 + 2j, np.float32(0)]
    for name in ["logical_and", "logical_or", "logical_xor"]:
        fn = getattr(quv, name)
        for a in everything:
            for b in (arr("f32"), arr("Complex<f64>"), arr("u64"), 0.0):
                assert result_type(fn, a, b) == "bool"
    for a in everything:
        assert result_type(quv.logical_not, a) == "bool"


def test_not_takes_only_its_own_types():
    for t in INT_DTYPES + ["bool"]:
        assert result_type(quv.bitwise_not, arr(t)) == t
    assert result_type(quv.bitwise_not, True) == "bool"
    assert result_type(quv.bitwise_not, 5) == "i64"
    assert result_type(quv.bitwise_not, BIG) == "u64"
    assert result_type(quv.bitwise_not, np.uint16(5)) == "u16"
    for bad in (arr("f16"), arr("f64"), arr("Complex<f32>"), 1.5, 1j):
        assert result_type(quv.bitwise_not, bad) is None


def test_numpy_scalars_keep_their_type():
    assert result_type(quv.bitwise_and, np.uint8(1), np.int8(1)) == "i16"
    assert result_type(quv.bitwise_or, np.uint32(1), 1) == "i64"
    assert result_type(quv.bitwise_xor, np.bool_(True), arr("u16")) == "u16"


# ---- Values against Python integers --------------------------------------------------


def int_info(name):
    dt = BY_NAME[name]
    return dt, 8 * dt.itemsize, np.iinfo(dt)


def wrap(v, name):
    """The Python int v reduced to the dtype's range, as two's complement."""
    _, w, info = int_info(name)
    v &= (1 << w) - 1
    return v - (1 << w) if info.min < 0 and v >= 1 << (w - 1) else v


def values(name, n, seed):
    """n values of the dtype: its edges, then random bit patterns."""
    dt, w, info = int_info(name)
    rng = np.random.default_rng(seed)
    edges = [0, 1, 2, info.max, info.min, info.max - 1, info.min + 1, w - 1, w, w + 1, 2 * w - 1]
    edges = [wrap(int(e), name) for e in edges]
    raw = rng.integers(0, 2**63, size=n, dtype=np.uint64) * 2 + rng.integers(0, 2, size=n, dtype=np.uint64)
    rand = [wrap(int(x), name) for x in raw]
    return np.array((edges + rand)[:n], dtype=dt)


def ref_rotate_left(x, k, name):
    _, w, _ = int_info(name)
    k %= w
    u = x & ((1 << w) - 1)
    return wrap((u << k) | (u >> (w - k)), name)


REFERENCES = {
    "bitwise_and": lambda x, y, t: wrap(x & y, t),
    "bitwise_or": lambda x, y, t: wrap(x | y, t),
    "bitwise_xor": lambda x, y, t: wrap(x ^ y, t),
    # The count keeps its low log2(W) bits (a negative count its pattern's).
    "bitwise_left_shift": lambda x, y, t: wrap(x << (y % int_info(t)[1]), t),
    # Python's >> is arithmetic on negative ints; unsigned values are >= 0.
    "bitwise_right_shift": lambda x, y, t: wrap(x >> (y % int_info(t)[1]), t),
    "bitwise_rotate_left": lambda x, y, t: ref_rotate_left(x, y, t),
    "bitwise_rotate_right": lambda x, y, t: ref_rotate_left(x, int_info(t)[1] - y % int_info(t)[1], t),
}


@pytest.mark.parametrize("t", INT_DTYPES)
@pytest.mark.parametrize("name", list(REFERENCES))
def test_values_against_python_integers(name, t):
    n = 1000
    a = values(t, n, 1)
    if name.startswith("bitwise_rotate"):
        b = np.random.default_rng(2).integers(0, 2**32, size=n, dtype=np.uint32)
        b[:6] = [0, 1, 7, 8, 63, 2**32 - 1]
    else:
        b = values(t, n, 2)[::-1].copy()
    got = getattr(quv, name)(a, b).numpy()
    assert got.dtype == a.dtype
    want = [REFERENCES[name](int(x), int(y), t) for x, y in zip(a, b)]
    assert got.tolist() == want


@pytest.mark.parametrize("t", INT_DTYPES)
def test_not_against_python_integers(t):
    a = values(t, 300, 3)
    got = quv.bitwise_not(a).numpy()
    assert got.dtype == a.dtype
    assert got.tolist() == [wrap(~int(x), t) for x in a]
    assert (~quv.asarray(a)).numpy().tolist() == got.tolist()


def test_documented_values():
    u8 = lambda *v: np.array(v, np.uint8)  # noqa: E731
    i8 = lambda *v: np.array(v, np.int8)  # noqa: E731
    assert quv.bitwise_left_shift(u8(1, 1, 1), u8(8, 7, 9)).numpy().tolist() == [1, 128, 2]
    assert quv.bitwise_left_shift(i8(1), i8(-1)).numpy().tolist() == [-128]
    assert quv.bitwise_right_shift(i8(-128, -128, -128), i8(7, 8, 9)).numpy().tolist() == [-1, -128, -64]
    assert quv.bitwise_right_shift(u8(128, 128), u8(7, 9)).numpy().tolist() == [1, 64]
    assert quv.bitwise_left_shift(np.array([5], np.int32), np.array([32], np.int32)).numpy().tolist() == [5]
    assert quv.bitwise_left_shift(np.array([1], np.uint64), np.array([65], np.uint64)).numpy().tolist() == [2]
    assert quv.bitwise_right_shift(np.array([-2], np.int16), np.array([17], np.int16)).numpy().tolist() == [-1]
    c = np.array([1, 9, 256], np.uint32)
    assert quv.bitwise_rotate_left(u8(0x81, 0x81, 0x81), c).numpy().tolist() == [3, 3, 0x81]
    assert quv.bitwise_rotate_right(u8(0x81), np.uint32(1)).numpy().tolist() == [0xC0]
    assert quv.bitwise_rotate_left(i8(-128), np.uint32(1)).numpy().tolist() == [1]
    assert quv.bitwise_rotate_left(u8(1, 1), True).numpy().tolist() == [2, 2]
    x = np.array([1, 2, 3], np.int32)
    assert (2 << quv.asarray(x)).numpy().tolist() == [4, 8, 16]
    assert quv.bitwise_and(6, 3).numpy() == 2 and quv.bitwise_and(6, 3).dtype == np.int64
    assert quv.bitwise_not(True).numpy() == np.False_ and quv.bitwise_not(True).dtype == np.bool_
    assert quv.logical_not(0.0).numpy() == np.True_
    assert quv.logical_not(0).numpy() == np.True_


# ---- Operators -------------------------------------------------------------------


def outcome(call):
    try:
        r = call()
        return ("ok", r.dtype, r.shape, r.numpy().tolist())
    except Exception as e:  # noqa: BLE001 - the exception is what is compared
        return ("err", type(e), str(e))


OPERATORS = [(operator.and_, quv.bitwise_and), (operator.or_, quv.bitwise_or), (operator.xor, quv.bitwise_xor),
             (operator.lshift, quv.bitwise_left_shift)]


@pytest.mark.parametrize("op, fn", OPERATORS, ids=lambda v: getattr(v, "__name__", ""))
def test_operators_call_their_function_in_written_order(op, fn):
    for t in ["bool", "u8", "i32", "u64"]:
        a = quv.asarray(np.array([1, 0, 1, 1], BY_NAME[t]) if t == "bool" else np.array([1, 2, 3, 7], BY_NAME[t]))
        b = np.array([3, 1, 0, 2], BY_NAME[t])
        for left, right in [(a, b), (a, a), (a, 1), (1, a), (a, True), (True, a), (a, 1.5)]:
            assert outcome(lambda: op(left, right)) == outcome(lambda: fn(left, right)), (t, left, right)


def test_operator_result_types():
    assert (quv.asarray(arr("u8")) & 3).dtype == np.int16
    assert (quv.asarray(arr("i32")) & 3).dtype == np.int32
    assert (quv.asarray(arr("bool")) & 3).dtype == np.int8
    assert (quv.asarray(arr("bool")) & True).dtype == np.bool_
    assert (quv.asarray(arr("u8")) << 1).dtype == np.int16
    with pytest.raises(RuntimeError, match=r"^Op bitwise_and does not support operands with dtypes \[u64, int\]$"):
        quv.asarray(arr("u64")) & 1
    with pytest.raises(RuntimeError, match=r"^Op bitwise_left_shift does not support operands with dtypes \[u64, int\]$"):
        quv.asarray(arr("u64")) << 1
    b = quv.asarray(np.array([True, False]))
    assert str(~b).startswith("Array(shape=(2,), dtype=bool, storage=Not<Plain>")
    assert (~b).numpy().tolist() == [False, True]
    with pytest.raises(RuntimeError, match=r"^Op bitwise_not does not support operands with dtypes \[f64\]$"):
        ~quv.asarray(arr("f64"))


def test_no_right_shift_operator_and_no_in_place_slots():
    a = quv.asarray(np.array([4, 8], np.uint8))
    with pytest.raises(TypeError):
        a >> 1
    with pytest.raises(TypeError):
        1 >> a
    before = a
    a &= 6
    assert a is not before
    assert a.numpy().tolist() == [4, 0]


# ---- Refusals ----------------------------------------------------------------------


@pytest.mark.parametrize("call, message", [
    (lambda: quv.bitwise_and(arr("u64"), arr("i8")), "Op bitwise_and does not support operands with dtypes [u64, i8]"),
    (lambda: quv.bitwise_or(arr("f32"), arr("f32")), "Op bitwise_or does not support operands with dtypes [f32, f32]"),
    (lambda: quv.bitwise_xor(arr("i16"), 1.5), "Op bitwise_xor does not support operands with dtypes [i16, float]"),
    (lambda: quv.bitwise_and(1, BIG), "Op bitwise_and does not support operands with dtypes [int, uint]"),
    (lambda: quv.bitwise_left_shift(arr("Complex<f32>"), 1),
     "Op bitwise_left_shift does not support operands with dtypes [Complex<f32>, int]"),
    (lambda: quv.bitwise_right_shift(arr("u64"), arr("i64")),
     "Op bitwise_right_shift does not support operands with dtypes [u64, i64]"),
    (lambda: quv.bitwise_rotate_left(arr("i32"), 3),
     "Op bitwise_rotate_left does not support operands with dtypes [i32, int]"),
    (lambda: quv.bitwise_rotate_right(arr("u8"), arr("i32")),
     "Op bitwise_rotate_right does not support operands with dtypes [u8, i32]"),
    (lambda: quv.bitwise_not(arr("f16")), "Op bitwise_not does not support operands with dtypes [f16]"),
    (lambda: quv.bitwise_not(1j), "Op bitwise_not does not support operands with dtypes [Complex]"),
])
def test_no_row_is_a_runtime_error_naming_the_operands(call, message):
    with pytest.raises(RuntimeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("call, message", [
    (lambda: quv.bitwise_and(arr("i8"), 300), "Python integer 300 out of bounds for i8"),
    (lambda: quv.bitwise_or(arr("i16"), -40000), "Python integer -40000 out of bounds for i16"),
    (lambda: quv.bitwise_left_shift(arr("i32"), 2**40), "Python integer 1099511627776 out of bounds for i32"),
    (lambda: quv.bitwise_right_shift(arr("u8"), 70000), "Python integer 70000 out of bounds for i16"),
    (lambda: quv.bitwise_xor(arr("u8"), BIG), f"Python integer {BIG} out of bounds for u8"),
    (lambda: quv.bitwise_rotate_left(300, arr("u32")), "Python integer 300 out of bounds for i8"),
])
def test_python_int_outside_the_row_type_is_an_overflow_error(call, message):
    with pytest.raises(OverflowError) as info:
        call()
    assert str(info.value) == message


def test_python_int_beyond_64_bits():
    with pytest.raises(OverflowError, match="^Integer value is too large to fit in 64 bits$"):
        quv.bitwise_and(arr("u64"), 2**64)


def test_argument_errors():
    with pytest.raises(TypeError, match=r"^bitwise_and\(\) "):
        quv.bitwise_and(1)
    with pytest.raises(TypeError, match=r"^logical_not\(\) "):
        quv.logical_not(1, 2)
    assert quv.bitwise_and(b=np.uint8(3), a=np.uint8(6)).numpy() == 2
    assert quv.bitwise_not(array=np.int8(0)).numpy() == -1
    with pytest.raises(RuntimeError, match="^operands could not be broadcast together"):
        quv.bitwise_and(arr("u8", (3,)), arr("u8", (4,)))


# ---- Inputs of every kind ----------------------------------------------------------------


def test_strided_broadcast_and_caller_buffers():
    rng = np.random.default_rng(4)
    a = rng.integers(-2**31, 2**31, size=(40, 300), dtype=np.int64).astype(np.int32)
    b = rng.integers(-2**31, 2**31, size=(300, 40), dtype=np.int64).astype(np.int32)
    assert np.array_equal(quv.bitwise_xor(a, b.T).numpy(), a ^ b.T)
    assert np.array_equal(quv.bitwise_and(a[:, ::3], b.T[:, ::3]).numpy(), a[:, ::3] & b.T[:, ::3])
    col = rng.integers(0, 32, size=(40, 1), dtype=np.int32)
    assert np.array_equal(quv.bitwise_left_shift(a, col).numpy(), np.left_shift(a, col))
    assert np.array_equal(quv.bitwise_right_shift(a, 5).numpy(), a >> 5)
    out = np.zeros((40, 600), np.int32)
    quv.bitwise_or(a, b.T).numpy(out=out[:, ::2])
    assert np.array_equal(out[:, ::2], a | b.T)
    assert not out[:, 1::2].any()
    counts = np.arange(300, dtype=np.uint32)
    assert np.array_equal(quv.bitwise_rotate_right(a, counts).numpy(),
                          np.array([[ref_rotate_left(int(x), 32 - int(k) % 32, "i32") for x, k in zip(row, counts)]
                                    for row in a], np.int32))


def test_compact_and_lazy_inputs():
    rng = np.random.default_rng(5)
    a = rng.integers(0, 2**16, size=(64, 100), dtype=np.uint16)
    b = rng.integers(0, 2**16, size=(64, 100), dtype=np.uint16)
    ca = quv.compact(a, params={"block_shape": [16, 32]})
    cb = quv.compact(b)
    assert np.array_equal((ca & cb).numpy(), a & b)
    assert np.array_equal(quv.bitwise_rotate_left(ca, quv.compact(b.astype(np.uint32))).numpy(),
                          np.array([[ref_rotate_left(int(x), int(k), "u16") for x, k in zip(r, s)] for r, s in zip(a, b)],
                                   np.uint16))
    lazy = quv.asarray(a) + np.uint16(1)
    assert np.array_equal((lazy ^ cb).numpy(), (a + np.uint16(1)) ^ b)
    assert np.array_equal((~(lazy | cb)).numpy(), ~((a + np.uint16(1)) | b))
    assert np.array_equal(quv.logical_and(lazy, cb).numpy(), ((a + np.uint16(1)) != 0) & (b != 0))
    # A region of a lazy expression.
    expr = quv.bitwise_right_shift(ca, np.uint16(3)) ^ cb
    assert np.array_equal(expr[5:20, 7:93], ((a >> 3) ^ b)[5:20, 7:93])


def test_bool_bytes_other_than_0_and_1_are_true():
    raw = np.array([0, 1, 2, 0x80, 0xFF, 0, 0x10, 3] * 100, np.uint8)
    other = np.array([0x40, 0, 1, 0, 0x81, 7, 0, 2] * 100, np.uint8)
    x, y = raw != 0, other != 0
    weird_x, weird_y = raw.view(np.bool_), other.view(np.bool_)
    forms = {
        "contiguous": (weird_x, weird_y, slice(None)),
        "strided": (weird_x[::3], weird_y[::3], slice(None, None, 3)),
    }
    for form, (a, b, s) in forms.items():
        for fn, want in [(quv.bitwise_and, x[s] & y[s]), (quv.bitwise_or, x[s] | y[s]), (quv.bitwise_xor, x[s] ^ y[s]),
                         (quv.logical_and, x[s] & y[s]), (quv.logical_or, x[s] | y[s]),
                         (quv.logical_xor, x[s] ^ y[s])]:
            got = fn(a, b).numpy()
            assert got.view(np.uint8).max() <= 1, (form, fn.__name__)
            assert np.array_equal(got, want), (form, fn.__name__)
        for fn in (quv.bitwise_not, quv.logical_not):
            got = fn(a).numpy()
            assert got.view(np.uint8).max() <= 1
            assert np.array_equal(got, ~x[s]), (form, fn.__name__)
    # Beside a broadcast scalar, and into a strided caller buffer.
    assert np.array_equal(quv.bitwise_and(weird_x, True).numpy(), x)
    assert np.array_equal(quv.bitwise_xor(True, weird_x).numpy(), ~x)
    out = np.zeros(2 * raw.size, np.bool_)
    quv.logical_or(weird_x, weird_y).numpy(out=out[::2])
    assert out.view(np.uint8).max() <= 1
    assert np.array_equal(out[::2], x | y)


def test_logical_of_mixed_dtypes():
    f = np.array([0.0, -0.0, np.nan, 2.5, 0.0], np.float32)
    c = np.array([0, 1j, 0, 0, 1e-300 + 0j], np.complex128)
    i = np.array([0, 0, -3, 1, 0], np.int64)
    assert quv.logical_xor(f, c).numpy().tolist() == [False, True, True, True, True]
    assert quv.logical_and(f, i).numpy().tolist() == [False, False, True, True, False]
    assert quv.logical_or(i, 0).numpy().tolist() == [False, False, True, True, False]
    assert quv.logical_not(c).numpy().tolist() == [True, False, True, True, False]
    # The logical and bitwise forms over bool build the same node.
    x, y = np.array([True, False, True]), np.array([True, True, False])
    assert str(quv.logical_and(x, y)) == str(quv.bitwise_and(x, y))
    assert str(quv.logical_not(x)) == str(quv.bitwise_not(x))
    assert "storage=And<Plain, Plain>" in str(quv.logical_and(x, y))
    assert "storage=Xor<Plain, Plain>" in str(quv.logical_xor(x, y))


def test_empty_and_zero_dimensional():
    e = np.zeros((3, 0), np.int16)
    assert quv.bitwise_and(e, e).numpy().shape == (3, 0)
    assert quv.bitwise_rotate_left(e, np.uint32(1)).numpy().shape == (3, 0)
    z = quv.bitwise_left_shift(np.int16(3), np.int16(17))
    assert z.shape == () and z.numpy() == 6


@pytest.mark.parametrize("name", BINARY + UNARY)
def test_docstring_examples_run_and_show_their_results(name):
    doc = getattr(quv, name).__doc__
    code = re.search(r"```python\n(.*?)```", doc, re.S).group(1)
    env = {}
    checked = 0
    for line in (line.strip() for line in code.splitlines()):
        if line.endswith(")") and "  # " in line:
            expr, shown = line.split("  # ", 1)
            assert repr(eval(expr, env)) == shown, line
            checked += 1
        else:
            exec(line, env)
    assert checked == 1
