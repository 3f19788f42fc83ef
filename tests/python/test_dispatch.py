"""Operation dispatch: which row of each operation's table a call selects
(the result dtype, for weak Python numbers, NumPy scalars and arrays), the
refusal message, broadcasting of two operands and the order of the errors
(conversion, then broadcast, then dispatch)."""

import re
import threading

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


def arr(name, shape=(3,)):
    return np.zeros(shape, dtype=BY_NAME[name])


def selected(fn, *args):
    """The row the call selects, as "t" or "t, u"; None when refused."""
    try:
        out = fn(*args)
    except OverflowError as e:
        # A Python int that the selected row's integer type cannot hold.
        m = re.fullmatch(r"Python integer -?\d+ out of bounds for (\w+)", str(e))
        assert m, str(e)
        return m.group(1)
    except RuntimeError as e:
        assert re.fullmatch(r"Op \w+ does not support operands with dtypes \[.*\]", str(e)), str(e)
        return None
    return DISPLAY[out.dtype]


# ---- Unary tables ---------------------------------------------------------------

BIG = 2**63
PY_INPUTS = {"py_bool": True, "py_int": 3, "py_big": BIG, "py_float": 2.5, "py_complex": 1 + 2j}

UNARY_INPUTS = ["i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f16", "f32", "f64",
                "Complex<f32>", "Complex<f64>", "bool", *PY_INPUTS]
SAME = {k: k for k in ["i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f16", "f32", "f64",
                       "Complex<f32>", "Complex<f64>"]}


def column(**over):
    return {k: over.get(k) for k in UNARY_INPUTS}


MATH = column(i8="f16", i16="f32", i32="f64", i64="f64", u8="f16", u16="f32", u32="f64", u64="f64",
              f16="f16", f32="f32", f64="f64", bool="f16", py_bool="f16", py_int="f64", py_big="f64",
              py_float="f64")
EXACT_FLOAT = column(f16="f16", f32="f32", f64="f64", py_float="f64")
SIGN = column(**{k: SAME[k] for k in SAME if not k.startswith("Complex")},
              bool="i8", py_bool="i8", py_int="i64", py_big="u64", py_float="f64")
SQUARE = column(**SAME, py_int="i64", py_big="u64", py_float="f64", py_complex="Complex<f64>")
ABSOLUTE = column(**{k: SAME[k] for k in SAME if not k.startswith("u")},
                  py_int="i64", py_float="f64", py_complex="Complex<f64>")
NEGATIVE = column(**{k: SAME[k] for k in SAME if not k.startswith("u")}, u8="i16", u16="i32", u32="i64",
                  u64="f64", bool="i8", py_bool="i8", py_int="i64", py_big="f64", py_float="f64",
                  py_complex="Complex<f64>")
PARTS = column(**{"Complex<f32>": "Complex<f32>", "Complex<f64>": "Complex<f64>"}, py_complex="Complex<f64>")

UNARY_TABLES = [
    *[(name, MATH) for name in ["sin", "cos", "tan", "asin", "acos", "atan", "exp", "sqrt", "log"]],
    *[(name, EXACT_FLOAT) for name in ["ceil", "floor", "round", "is_nan", "is_finite", "is_infinite"]],
    ("sign", SIGN), ("square", SQUARE), ("absolute", ABSOLUTE), ("negative", NEGATIVE),
    ("real", PARTS), ("imag", PARTS),
]


# The result dtype of a row, where it is not the row's own element type.
PARTS_RESULT = {"Complex<f32>": "f32", "Complex<f64>": "f64"}
ROW_RESULT = {
    "absolute": PARTS_RESULT, "real": PARTS_RESULT, "imag": PARTS_RESULT,
    **{name: {"f16": "bool", "f32": "bool", "f64": "bool"} for name in ["is_nan", "is_finite", "is_infinite"]},
}


def unary_input(key):
    return PY_INPUTS[key] if key in PY_INPUTS else arr(key)


@pytest.mark.parametrize("name, expected", UNARY_TABLES, ids=[t[0] for t in UNARY_TABLES])
def test_unary_table_rows(name, expected):
    fn = getattr(quv, name)
    got = {k: selected(fn, unary_input(k)) for k in UNARY_INPUTS}
    results = ROW_RESULT.get(name, {})
    assert got == {k: results.get(row, row) for k, row in expected.items()}


def test_unary_refusal_names_the_operand():
    for call, message in [
        (lambda: quv.ceil(2), "Op ceil does not support operands with dtypes [int]"),
        (lambda: quv.absolute(True), "Op absolute does not support operands with dtypes [bool]"),
        (lambda: quv.absolute(arr("u8")), "Op absolute does not support operands with dtypes [u8]"),
        (lambda: quv.sin(arr("Complex<f32>")), "Op sin does not support operands with dtypes [Complex<f32>]"),
        (lambda: quv.real(np.float64(1.0)), "Op real does not support operands with dtypes [f64]"),
        (lambda: quv.ceil(np.int32(2)), "Op ceil does not support operands with dtypes [i32]"),
    ]:
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == message


def test_numpy_scalars_and_0d_arrays_are_exact():
    # Not weak: a NumPy int8 scalar is i8, not a 64-bit int.
    assert selected(quv.sin, np.int8(1)) == "f16"
    assert selected(quv.sin, np.array(1, np.int16)) == "f32"
    assert selected(quv.square, np.uint16(3)) == "u16"
    # A NumPy bool scalar is weak like a Python bool.
    assert selected(quv.negative, np.bool_(True)) == "i8"


def test_log_base_is_converted_before_the_array():
    with pytest.raises(TypeError) as info:
        quv.log(object(), base="a")
    assert info.value.__notes__ == ["while processing 'base'"]
    assert selected(quv.log, arr("f32"), 2) == "f32"
    assert selected(quv.log, arr("f32"), None) == "f32"
    assert selected(quv.log, arr("i32"), np.float32(10)) == "f64"


# ---- Binary tables ----------------------------------------------------------------

ARITH_DTYPES = ["u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64", "f16", "f32", "f64",
                "Complex<f32>", "Complex<f64>"]


@pytest.mark.parametrize("name", ["add", "subtract", "multiply"])
def test_add_family_rows(name):
    fn = getattr(quv, name)
    for t in ARITH_DTYPES:
        assert selected(fn, arr(t), arr(t)) == t
    cases = [
        ((arr("bool"), arr("bool")), "u8"),
        ((arr("u8"), arr("i8")), "i16"),
        ((arr("u8"), arr("i32")), "i32"),
        ((arr("u32"), arr("i32")), "i64"),
        ((arr("i32"), arr("f32")), "f64"),
        ((arr("u64"), arr("i64")), "f64"),
        ((arr("f16"), arr("Complex<f32>")), "Complex<f32>"),
        ((arr("f64"), arr("Complex<f32>")), "Complex<f64>"),
        # Python ints are weak signed integers.
        ((arr("u8"), 1), "i16"), ((arr("u16"), 1), "i32"), ((arr("u32"), 1), "i64"), ((arr("u64"), 1), "f64"),
        ((arr("bool"), 1), "i8"), ((arr("i8"), 1), "i8"), ((arr("i16"), 1), "i16"), ((arr("f16"), 1), "f16"),
        ((arr("Complex<f32>"), 1), "Complex<f32>"),
        # Above the signed 64-bit range: a weak unsigned integer fits every width.
        ((arr("u8"), BIG), "u8"), ((arr("u64"), BIG), "u64"), ((arr("bool"), BIG), "u8"),
        ((arr("f32"), BIG), "f32"),
        # Python floats.
        ((arr("u8"), 1.5), "f16"), ((arr("bool"), 1.5), "f16"), ((arr("i16"), 1.5), "f32"),
        ((arr("i32"), 1.5), "f64"), ((arr("i64"), 1.5), "f64"), ((arr("f16"), 1.5), "f16"),
        ((arr("f32"), 1.5), "f32"),
        # Python complex numbers.
        ((arr("i16"), 1j), "Complex<f32>"), ((arr("f32"), 1j), "Complex<f32>"), ((arr("bool"), 1j), "Complex<f32>"),
        ((arr("i32"), 1j), "Complex<f64>"), ((arr("f64"), 1j), "Complex<f64>"),
        # Two Python numbers are both taken at 64 bits.
        ((1, 2), "i64"), ((1, 2.5), "f64"), ((True, True), "u8"), ((BIG, 1), "f64"), ((1j, 1), "Complex<f64>"),
        # A NumPy bool scalar is weak, so the int beside it is widened.
        ((np.bool_(True), 1), "i64"),
        ((np.uint8(1), 1), "i16"), ((np.float32(1), np.int16(1)), "f32"),
    ]
    for args, row in cases:
        assert selected(fn, *args) == row, args
        # The row does not depend on the operand order for these tables.
        assert selected(fn, *args[::-1]) == row, args[::-1]


def test_divide_rows():
    for t, row in [("u8", "f16"), ("i8", "f16"), ("bool", "f16"), ("u16", "f32"), ("i16", "f32"),
                   ("u32", "f64"), ("i32", "f64"), ("u64", "f64"), ("i64", "f64"), ("f16", "f16"),
                   ("f32", "f32"), ("Complex<f32>", "Complex<f32>"), ("Complex<f64>", "Complex<f64>")]:
        assert selected(quv.divide, arr(t), arr(t)) == row, t
        if t.startswith(("u", "i", "b")):
            for scalar in (1, True, 1.5):
                assert selected(quv.divide, arr(t), scalar) == row, (t, scalar)
    assert selected(quv.divide, 1, 2) == "f64"
    assert selected(quv.divide, True, True) == "f16"


def test_floor_divide_rows():
    for t in ["u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64"]:
        assert selected(quv.floor_divide, arr(t), arr(t)) == t
    assert selected(quv.floor_divide, arr("bool"), arr("bool")) == "u8"
    assert selected(quv.floor_divide, arr("u8"), arr("i32")) == "i32"
    assert selected(quv.floor_divide, arr("u8"), 2) == "i16"
    assert selected(quv.floor_divide, arr("u32"), 2) == "i64"
    assert selected(quv.floor_divide, arr("bool"), 2) == "i8"
    assert selected(quv.floor_divide, 7, 2) == "i64"
    for args in [(arr("u64"), 2), (arr("i32"), 2.0), (arr("f32"), arr("f32")), (arr("Complex<f64>"), 1)]:
        assert selected(quv.floor_divide, *args) is None, args


def test_power_rows():
    cases = [
        ((arr("u8"), arr("u8")), "u8"), ((arr("i8"), arr("u8")), "i8"), ((arr("u8"), arr("u16")), "u16"),
        ((arr("i32"), arr("u32")), "i32"), ((arr("i64"), arr("u32")), "i64"), ((arr("u16"), arr("u16")), "u16"),
        ((arr("u8"), arr("u64")), "f64"), ((arr("i8"), arr("i8")), "f32"), ((arr("i16"), arr("i32")), "f32"),
        ((arr("i32"), arr("i32")), "f64"), ((arr("i64"), arr("i8")), "f64"), ((arr("i8"), arr("i64")), "f64"),
        ((arr("f16"), arr("f16")), "f32"), ((arr("f32"), arr("u32")), "f64"), ((arr("bool"), arr("bool")), "u8"),
        ((arr("i32"), np.uint32(3)), "i32"),
        ((arr("i32"), 3), "f64"), ((arr("u8"), 3), "f32"), ((arr("i16"), 3), "f32"), ((arr("u64"), 3), "f64"),
        ((arr("f32"), 3), "f32"), ((arr("f16"), 3), "f32"), ((arr("f64"), 3), "f64"),
    ]
    for args, base in cases:
        assert selected(quv.power, *args) == base, args
    for args in [(arr("Complex<f32>"), 2), (arr("f64"), 1j)]:
        assert selected(quv.power, *args) is None


def test_binary_refusal_message_names_operands_in_order():
    with pytest.raises(RuntimeError) as info:
        quv.floor_divide(np.int64(3), 2.5)
    assert str(info.value) == "Op floor_divide does not support operands with dtypes [i64, float]"
    with pytest.raises(RuntimeError) as info:
        quv.floor_divide(1j, arr("u8"))
    assert str(info.value) == "Op floor_divide does not support operands with dtypes [Complex, u8]"
    with pytest.raises(RuntimeError) as info:
        quv.power(2**64 - 1, np.complex64(1))
    assert str(info.value) == "Op power does not support operands with dtypes [uint, Complex<f32>]"


def test_structured_operand_is_refused_by_its_dtype_text():
    rec = np.zeros(3, dtype=[("a", "<i4"), ("b", "<f4")])
    with pytest.raises(RuntimeError) as info:
        quv.add(rec, 1)
    message = str(info.value)
    assert message.startswith("Op add does not support operands with dtypes [Dtype {")
    assert message.endswith(", int]")
    assert quv.asarray(rec).dtype == rec.dtype  # the refused operand was not consumed for good


# ---- Broadcasting and the order of errors ----------------------------------------------

@pytest.mark.parametrize("sa, sb, out", [
    ((3, 1), (1, 4), (3, 4)), ((4,), (3, 4), (3, 4)), ((1, 4), (4,), (1, 4)), ((2, 3), (2, 3), (2, 3)),
    ((0,), (1,), (0,)), ((2, 0), (2, 1), (2, 0)), ((), (2, 3), (2, 3)), ((1,) * 8, (5,), (1,) * 7 + (5,)),
])
def test_broadcast_shapes(sa, sb, out):
    a = np.arange(int(np.prod(sa)), dtype=np.int32).reshape(sa)
    b = np.arange(int(np.prod(sb)), dtype=np.int32).reshape(sb)
    for x, y in [(a, b), (quv.asarray(a), quv.asarray(b))]:
        r = quv.add(x, y)
        assert r.shape == out
        np.testing.assert_array_equal(r.numpy(), a + b)


def test_scalar_operands_take_the_shape():
    assert quv.add(1, np.zeros((2, 3), np.int8)).shape == (2, 3)
    assert quv.add(1, 2).shape == ()
    assert quv.add(quv.asarray(np.int8(5)), np.ones((2, 3), np.int8)).numpy().tolist() == [[6] * 3] * 2


@pytest.mark.parametrize("sa, sb", [((3,), (4,)), ((0,), (3,)), ((2, 3), (3, 2))])
def test_broadcast_error(sa, sb):
    with pytest.raises(RuntimeError) as info:
        quv.add(np.zeros(sa), np.zeros(sb))
    assert str(info.value) == "operands could not be broadcast together"


def test_broadcast_size_overflow_is_refused():
    # Stride-0 NumPy views: nothing of this size is ever allocated.
    a = np.broadcast_to(np.zeros(1), (2**32, 1))
    b = np.broadcast_to(np.zeros(1), (1, 2**32))
    with pytest.raises(RuntimeError) as info:
        quv.add(a, b)
    assert str(info.value) == "shape has overflowed u64 product with itemsize 8: [4294967296, 4294967296]"


def test_error_order_conversion_then_broadcast_then_dispatch():
    # b is converted before any shape question is asked.
    with pytest.raises(OverflowError, match="^Integer value is too large to fit in 64 bits$"):
        quv.add(2**70, np.array(["a", "b"]))
    with pytest.raises(ValueError, match="^Unsupported"):
        quv.add(np.zeros(3), np.array(["a", "b"]))
    # a shape mismatch is reported before an unsupported dtype pair.
    with pytest.raises(RuntimeError, match="^operands could not be broadcast together$"):
        quv.floor_divide(np.zeros(2, np.complex64), np.zeros(3, np.complex64))
    with pytest.raises(RuntimeError, match="^Op floor_divide does not support"):
        quv.floor_divide(np.zeros(2, np.complex64), np.zeros(2, np.complex64))


def test_arguments_are_parsed_before_conversion():
    with pytest.raises(TypeError, match=r"^add\(\) missing 1 required positional argument: 'b'$"):
        quv.add([2**70])
    with pytest.raises(TypeError, match=r"^add\(\) takes 2 positional arguments but 3 were given$"):
        quv.add(1, 2, 3)
    assert quv.add(a=np.int8(1), b=2).dtype == np.int8


def test_dispatch_reads_nothing():
    # An integer division by zero only fails when the result is read.
    r = quv.floor_divide(np.arange(4, dtype=np.int32), np.zeros(4, np.int32))
    assert r.shape == (4,) and r.dtype == np.int32


def test_tables_from_many_threads():
    x = np.arange(1000, dtype=np.uint8)
    results = []

    def work():
        for _ in range(50):
            results.append(quv.multiply(x, 2).dtype)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [np.dtype(np.int16)] * 400
