"""The module as Python sees it: registration, signatures, argument parsing,
argument conversion, error conversion at the boundary, and that every
function is built (none is a stand-in that refuses every call)."""

import importlib
import inspect
import sys

import numpy as np
import pytest

import quv


FUNCTIONS = (
    "compact read_array write_array asarray astype add divide floor_divide multiply power subtract "
    "bitwise_and bitwise_left_shift bitwise_not bitwise_or bitwise_right_shift bitwise_rotate_left "
    "bitwise_rotate_right bitwise_xor count_ones count_zeros leading_zeros logical_and logical_not "
    "logical_or logical_xor reverse_bits swap_bytes trailing_zeros where equal greater greater_equal "
    "isclose less less_equal maximum minimum not_equal broadcast concatenate flatten flip insert_axis "
    "permute_axes remove_axis repeat reshape roll slice squeeze stack tile unsqueeze absolute acos asin "
    "atan ceil cos exp floor log negative round sign sin sqrt square tan is_finite is_infinite is_nan "
    "all any argmax argmin clamp max mean min product std sum var dtype_sub_field imag real"
).split()

BINARY = ("add divide floor_divide multiply power subtract bitwise_and bitwise_left_shift bitwise_or "
          "bitwise_right_shift bitwise_rotate_left bitwise_rotate_right bitwise_xor logical_and logical_or "
          "logical_xor equal greater greater_equal less less_equal maximum minimum not_equal").split()
UNARY = ("bitwise_not count_ones count_zeros leading_zeros logical_not reverse_bits swap_bytes trailing_zeros "
         "flatten absolute acos asin atan ceil cos exp floor negative round sign sin sqrt square tan is_finite "
         "is_infinite is_nan imag real").split()
REDUCTIONS = "all any argmax argmin max mean min product sum".split()

SIGNATURES = {
    "compact": "(array, *, dtype=None, params=None)",
    "asarray": "(value, *, dtype=None, params=None)",
    "read_array": "(path_or_reader, *, params=None, offset=None, len=None, mmap=False, validation=None)",
    "write_array": "(array, path_or_writer, *, append=False, params=None)",
    "astype": "(array, dtype)",
    "where": "(condition, x, y)",
    "isclose": "(a, b, rtol, atol)",
    "broadcast": "(array, shape)",
    "reshape": "(array, shape)",
    "concatenate": "(arrays, axis=0)",
    "stack": "(arrays, axis=0)",
    "flip": "(array, axis=None)",
    "squeeze": "(array, axis=None)",
    "insert_axis": "(array, axis)",
    "remove_axis": "(array, axis)",
    "unsqueeze": "(array, axis)",
    "permute_axes": "(array, axes=None)",
    "repeat": "(array, repeats, axis)",
    "roll": "(array, shift, axis=None)",
    "slice": "(array, index)",
    "tile": "(array, repeats, axis=None)",
    "log": "(array, base=None)",
    "std": "(array, axis=None, *, keepdims=False, ddof=Ellipsis)",
    "var": "(array, axis=None, *, keepdims=False, ddof=Ellipsis)",
    "clamp": "(array, min=None, max=None)",
    "dtype_sub_field": "(array, sub_field)",
}
SIGNATURES.update({n: "(a, b)" for n in BINARY})
SIGNATURES.update({n: "(array)" for n in UNARY})
SIGNATURES.update({n: "(array, axis=None, *, keepdims=False)" for n in REDUCTIONS})


def test_every_function_has_a_signature_entry():
    assert sorted(SIGNATURES) == sorted(FUNCTIONS)


# ---- Registration -----------------------------------------------------------

def test_all_lists_the_95_names_in_registration_order():
    expected = ["Array", *FUNCTIONS, "__version__", "_build_profile", "pow", "abs", "concat", "clip"]
    assert quv.__all__ == expected
    assert len(quv.__all__) == 95
    for name in expected:
        assert hasattr(quv, name), name


def test_module_attributes_are_added_in_order():
    public = [k for k in vars(quv) if k in set(quv.__all__)]
    assert public == quv.__all__


def test_aliases_are_the_same_function_objects():
    assert quv.pow is quv.power
    assert quv.abs is quv.absolute
    assert quv.concat is quv.concatenate
    assert quv.clip is quv.clamp
    assert quv.pow.__name__ == "power"


def test_version_strings():
    assert quv.__version__ == "0.0.5" and type(quv.__version__) is str
    assert quv._build_profile == "release" and type(quv._build_profile) is str


def test_panic_exception_is_not_a_module_name():
    assert "InternalError" not in quv.__all__


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_object(name):
    f = getattr(quv, name)
    assert f.__name__ == name
    assert f.__module__ == "quv"
    assert str(inspect.signature(f)) == SIGNATURES[name]
    doc = f.__doc__
    assert doc and not doc.startswith(name + "(")
    assert "Args:" in doc
    assert ("Returns:" in doc) == (name != "write_array")


def test_signature_kinds_and_defaults_of_sum():
    params = list(inspect.signature(quv.sum).parameters.values())
    assert [(p.name, p.kind, p.default) for p in params] == [
        ("array", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("axis", inspect.Parameter.POSITIONAL_OR_KEYWORD, None),
        ("keepdims", inspect.Parameter.KEYWORD_ONLY, False),
    ]


def test_docstrings():
    assert quv.add.__doc__.startswith("Element-wise addition of two arrays.")
    assert quv.__doc__ and "Quick start" in quv.__doc__ and "Limits" in quv.__doc__
    # Cross-references use the documentation's link form.
    assert "[`quv.Array`][quv.Array]" in quv.add.__doc__


def test_array_class():
    assert quv.Array.__module__ == "quv" and quv.Array.__name__ == "Array"
    with pytest.raises(TypeError):
        quv.Array()
    with pytest.raises(TypeError):
        class Sub(quv.Array):  # noqa: F841
            pass


def test_second_import_keeps_the_class_and_makes_new_functions():
    first = sys.modules.pop("quv")
    try:
        again = importlib.import_module("quv")
        assert again is not first
        assert again.Array is first.Array
        assert again.add is not first.add
        assert again.__all__ == first.__all__
    finally:
        sys.modules["quv"] = first


# ---- Argument parsing --------------------------------------------------------

PARSER_CASES = [
    (lambda: quv.add(1), "add() missing 1 required positional argument: 'b'"),
    (lambda: quv.add(), "add() missing 2 required positional arguments: 'a' and 'b'"),
    (lambda: quv.where(), "where() missing 3 required positional arguments: 'condition', 'x', and 'y'"),
    (lambda: quv.isclose(1, b=2), "isclose() missing 2 required positional arguments: 'rtol' and 'atol'"),
    (lambda: quv.add(b=1), "add() missing 1 required positional argument: 'a'"),
    (lambda: quv.add(1, 2, 3), "add() takes 2 positional arguments but 3 were given"),
    (lambda: quv.flatten(1, 2), "flatten() takes 1 positional arguments but 2 were given"),
    (lambda: quv.sum(1, 2, 3), "sum() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: quv.clamp(1, 2, 3, 4), "clamp() takes from 1 to 3 positional arguments but 4 were given"),
    (lambda: quv.compact(1, 2), "compact() takes 1 positional arguments but 2 were given"),
    (lambda: quv.add(1, c=2), "add() got an unexpected keyword argument 'c'"),
    (lambda: quv.add(1, 2, **{"\udcff": 1}), "add() got an unexpected keyword argument '\udcff'"),
    (lambda: quv.add(1, a=2), "add() got multiple values for argument 'a'"),
    (lambda: quv.sum(1, 0, axis=1), "sum() got multiple values for argument 'axis'"),
]


@pytest.mark.parametrize("call, message", PARSER_CASES)
def test_parser_messages(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_too_many_positional_is_reported_before_keywords():
    with pytest.raises(TypeError, match=r"^add\(\) takes 2 positional arguments but 3 were given$"):
        quv.add(1, 2, 3, c=4)


def test_keywords_in_any_order_and_optional_none():
    assert quv.subtract(b=1, a=3).numpy() == 2
    assert quv.std(1, ddof=0.0, keepdims=False, axis=None).numpy() == 0.0
    assert quv.var(ddof=-1.0, array=[1.0, 3.0]).numpy() == 2.0 / 3.0


# ---- Argument conversion -----------------------------------------------------

CONVERSION_CASES = [
    (lambda: quv.sum(1, keepdims=1), TypeError, "'int' object is not an instance of 'bool'", "keepdims"),
    (lambda: quv.sum(1, keepdims=None), TypeError, "'None' is not an instance of 'bool'", "keepdims"),
    (lambda: quv.read_array("f", mmap="yes"), TypeError, "'str' object is not an instance of 'bool'", "mmap"),
    (lambda: quv.read_array("f", params=[1]), TypeError, "'list' object is not an instance of 'dict'", "params"),
    (lambda: quv.read_array("f", validation=["minimal"]), TypeError,
     "'list' object is not an instance of 'str'", "validation"),
    (lambda: quv.read_array("f", offset=-1), OverflowError, None, "offset"),
    (lambda: quv.read_array("f", len=2**64), OverflowError, None, "len"),
    (lambda: quv.dtype_sub_field(1, None), TypeError, "'None' is not an instance of 'str'", "sub_field"),
    (lambda: quv.log(1, "e"), TypeError, None, "base"),
    (lambda: quv.roll(1, 1.5), TypeError, None, "shift"),
    (lambda: quv.roll(1, 2**63), OverflowError, None, "shift"),
    (lambda: quv.tile(1, -1), OverflowError, None, "repeats"),
    (lambda: quv.concatenate("ab"), TypeError, "Can't extract `str` to `Vec`", "arrays"),
    (lambda: quv.concatenate(5), TypeError, "'int' object is not an instance of 'Sequence'", "arrays"),
    (lambda: quv.concatenate([1], axis=None), TypeError, None, "axis"),
    (lambda: quv.permute_axes(1, [0, -1]), OverflowError, None, "axes"),
    (lambda: quv.reshape(1, 2.0), TypeError, "failed to extract enum ItemOrSequence", "shape"),
    (lambda: quv.sum(1, axis=2**31), OverflowError, None, "axis"),
    (lambda: quv.astype(1, None), TypeError, "dtype must be a dtype-like object, not None", "dtype"),
    (lambda: quv.astype(1, "not-a-dtype"), TypeError, None, "dtype"),
    (lambda: quv.astype(1, "U3"), ValueError, "Unsupported dtype: dtype('<U3')", "dtype"),
    (lambda: quv.compact(1, dtype="M8[ns]"), ValueError, "Unsupported dtype: dtype('<M8[ns]')", "dtype"),
]


@pytest.mark.parametrize("call, exc, message, param", CONVERSION_CASES)
def test_conversion_failures_keep_type_and_get_a_note(call, exc, message, param):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value).startswith(message)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_arguments_are_converted_in_parameter_order():
    # Both are wrong: the first parameter's failure wins.
    with pytest.raises(TypeError) as info:
        quv.read_array("f", validation=1, params=1)
    assert info.value.__notes__ == ["while processing 'params'"]


def test_flags_accept_python_and_numpy_bools():
    for flag in (True, False, np.True_, np.bool_(False)):
        assert quv.sum(1, keepdims=flag).numpy() == 1
    with pytest.raises(TypeError):
        quv.sum(1, keepdims=np.int8(1))


def test_item_or_sequence_message_names_both_variants():
    with pytest.raises(TypeError) as info:
        quv.sum(1, axis="0")
    assert str(info.value) == (
        "failed to extract enum ItemOrSequence ('Item | Sequence')\n"
        "- variant Item (Item): TypeError: failed to extract field ItemOrSequence::Item.0, caused by "
        "TypeError: 'str' object cannot be interpreted as an integer\n"
        "- variant Sequence (Sequence): TypeError: failed to extract field ItemOrSequence::Sequence.0, "
        "caused by TypeError: Can't extract `str` to `Vec`"
    )
    with pytest.raises(TypeError) as info:
        quv.sum(1, axis=1.0)
    assert "caused by TypeError: 'float' object is not an instance of 'Sequence'" in str(info.value)


class _Seq:
    """A sequence only through collections.abc registration."""

    def __init__(self, items):
        self.items = items

    def __iter__(self):
        return iter(self.items)


import collections.abc  # noqa: E402

collections.abc.Sequence.register(_Seq)


@pytest.mark.parametrize("value, expected", [
    (-1, [-1]),
    (True, [1]),
    (np.int64(3), [3]),
    ((0, 1), [0, 1]),
    ([2], [2]),
    (range(3), [0, 1, 2]),
    (np.array([1, 2], dtype=np.int16), [1, 2]),
    ([], []),
    (list(range(8)), list(range(8))),
    (_Seq([4, 5]), [4, 5]),
    (np.array(5), [5]),  # integer-like first
])
def test_axis_arguments(probe, value, expected):
    assert probe.axes_dims(value) == expected


class _Endless:
    """A sequence without a length whose items never end."""

    def __getitem__(self, i):
        return i


collections.abc.Sequence.register(_Endless)


def test_axis_and_shape_arguments_errors(probe):
    with pytest.raises(ValueError, match=r"^Number of dimensions 9 exceeds the maximum supported 8$"):
        probe.axes_dims(list(range(9)))
    # Reading stops at the first value past eight: the length is told from
    # len(), a huge range is refused at once and an endless sequence ends.
    with pytest.raises(ValueError, match=r"^Number of dimensions 100000000 exceeds the maximum supported 8$"):
        probe.axes_dims(range(10**8))
    with pytest.raises(ValueError, match=r"^Number of dimensions 9 exceeds the maximum supported 8$"):
        probe.shape_dims(_Endless())
    with pytest.raises(OverflowError):
        probe.axes_dims(2**31)
    with pytest.raises(OverflowError):
        probe.axes_dims([0, -2**31 - 1])
    with pytest.raises(OverflowError):
        probe.read_size_dims(-1)
    assert probe.shape_dims([-1, 2**63 - 1]) == [-1, 2**63 - 1]
    assert probe.read_size_dims([2**64 - 1]) == [2**64 - 1]
    with pytest.raises(TypeError, match="failed to extract enum"):
        probe.shape_dims({"a": 1})
    with pytest.raises(TypeError, match="failed to extract enum"):
        probe.shape_dims(None)
    with pytest.raises(TypeError, match="failed to extract enum"):
        probe.shape_dims([[1]])


@pytest.mark.parametrize("axes, ndim, expected", [
    ([-1], 3, [2]),
    ([0, -3], 3, [0, 0]),
    ([], 0, []),
    ([7, -8], 8, [7, 0]),
])
def test_normalize_axes(probe, axes, ndim, expected):
    assert probe.normalize_axes(axes, ndim) == expected


@pytest.mark.parametrize("axes, ndim, message", [
    ([3], 3, "axis 3 is out of bounds for array of dimension 3"),
    ([-4], 3, "axis -4 is out of bounds for array of dimension 3"),
    ([0], 0, "axis 0 is out of bounds for array of dimension 0"),
    ([0, 5], 2, "axis 5 is out of bounds for array of dimension 2"),
    ([-2**31], 8, "axis -2147483648 is out of bounds for array of dimension 8"),
    ([], 9, "Number of dimensions 9 exceeds the maximum supported 8"),
    ([], 2**64 - 1, "Number of dimensions 18446744073709551615 exceeds the maximum supported 8"),
])
def test_normalize_axes_errors(probe, axes, ndim, message):
    with pytest.raises(ValueError) as info:
        probe.normalize_axes(axes, ndim)
    assert str(info.value) == message


def test_normalize_axis_optional(probe):
    assert probe.normalize_axis_optional(None, 1) == 0
    assert probe.normalize_axis_optional(-1, 3) == 2
    for ndim in (0, 2):
        with pytest.raises(ValueError, match=r"^axis must be specified for arrays with ndim != 1$"):
            probe.normalize_axis_optional(None, ndim)
    with pytest.raises(ValueError, match=r"^axis 0 is out of bounds for array of dimension 0$"):
        probe.normalize_axis_optional(0, 0)
    # No limit of 8 on ndim here.
    assert probe.normalize_axis_optional(-1, 20) == 19


# ---- Boundary ----------------------------------------------------------------

def test_core_error_made_without_the_lock_is_a_runtime_error(probe):
    with pytest.raises(RuntimeError) as info:
        probe.core_error("Index range 2..12 out of bounds for shape dimension 0 with size 4")
    assert type(info.value) is RuntimeError
    assert str(info.value) == "Index range 2..12 out of bounds for shape dimension 0 with size 4"


def test_panic_becomes_a_base_exception_and_is_printed(probe, capfd):
    with pytest.raises(BaseException) as info:
        probe.panic("inline vector capacity exceeded")
    exc_type = info.type
    assert not issubclass(exc_type, Exception)
    assert exc_type.__name__ == "InternalError"
    assert str(info.value) == "inline vector capacity exceeded"
    assert "inline vector capacity exceeded" in capfd.readouterr().err


# ---- No stand-ins --------------------------------------------------------------

F = np.array([1.0, 4.0, 9.0])
I = np.array([1, 2, 3], dtype=np.int32)
U8 = np.array([1, 2, 12], dtype=np.uint8)
B = np.array([True, False, True])
M = np.arange(6.0).reshape(2, 3)
Z = np.array([1 + 2j, 3 - 4j])
REC = np.array([(1, 2.0), (3, 4.0)], dtype=[("a", "<i4"), ("b", "<f8")])

# Each function called with small arguments, and the values its result must
# hold (None for those that return no array).
RESULTS = {
    "asarray": ((I,), I),
    "astype": ((I, "f4"), I.astype(np.float32)),
    "add": ((I, 1), I + 1),
    "divide": ((F, 2), F / 2),
    "floor_divide": ((I, 2), I // 2),
    "multiply": ((I, I), I * I),
    "power": ((I, np.uint32(2)), I ** 2),
    "subtract": ((1, I), 1 - I),
    "bitwise_and": ((U8, 6), U8 & 6),
    "bitwise_left_shift": ((U8, 1), U8 << 1),
    "bitwise_not": ((U8,), ~U8),
    "bitwise_or": ((U8, 1), U8 | 1),
    "bitwise_right_shift": ((U8, 1), U8 >> 1),
    "bitwise_rotate_left": ((U8, np.uint32(1)), np.array([2, 4, 24], np.uint8)),
    "bitwise_rotate_right": ((U8, np.uint32(1)), np.array([128, 1, 6], np.uint8)),
    "bitwise_xor": ((U8, 3), U8 ^ 3),
    "count_ones": ((U8,), np.array([1, 1, 2])),
    "count_zeros": ((U8,), np.array([7, 7, 6])),
    "leading_zeros": ((U8,), np.array([7, 6, 4])),
    "logical_and": ((B, True), B),
    "logical_not": ((B,), ~B),
    "logical_or": ((B, False), B),
    "logical_xor": ((B, True), ~B),
    "reverse_bits": ((U8,), np.array([128, 64, 48], np.uint8)),
    "swap_bytes": ((np.array([1, 256], np.uint16),), np.array([256, 1], np.uint16)),
    "trailing_zeros": ((U8,), np.array([0, 1, 2])),
    "where": ((B, I, -I), np.where(B, I, -I)),
    "equal": ((I, 2), I == 2),
    "greater": ((I, 2), I > 2),
    "greater_equal": ((I, 2), I >= 2),
    "isclose": ((F, F + 1e-9, 1e-5, 1e-8), np.array([True, True, True])),
    "less": ((I, 2), I < 2),
    "less_equal": ((I, 2), I <= 2),
    "maximum": ((I, 2), np.maximum(I, 2)),
    "minimum": ((I, 2), np.minimum(I, 2)),
    "not_equal": ((I, 2), I != 2),
    "broadcast": ((np.array([[1], [2]]), (2, 3)), np.broadcast_to(np.array([[1], [2]]), (2, 3))),
    "concatenate": (([I, I],), np.concatenate([I, I])),
    "flatten": ((M,), M.ravel()),
    "flip": ((I,), I[::-1]),
    "insert_axis": ((I, 0), I[None]),
    "permute_axes": ((M,), M.T),
    "remove_axis": ((I[None], 0), I),
    "repeat": ((I, 2, None), np.repeat(I, 2)),
    "reshape": ((M, (3, 2)), M.reshape(3, 2)),
    "roll": ((I, 1), np.roll(I, 1)),
    "slice": ((M, (1, slice(0, 2))), M[1, 0:2]),
    "squeeze": ((M[None],), M),
    "stack": (([I, I],), np.stack([I, I])),
    "tile": ((I, 2), np.tile(I, 2)),
    "unsqueeze": ((I, 1), I[:, None]),
    "absolute": ((-I,), I),
    "acos": ((F / 10,), np.arccos(F / 10)),
    "asin": ((F / 10,), np.arcsin(F / 10)),
    "atan": ((F,), np.arctan(F)),
    "ceil": ((F / 2,), np.ceil(F / 2)),
    "cos": ((F,), np.cos(F)),
    "exp": ((F,), np.exp(F)),
    "floor": ((F / 2,), np.floor(F / 2)),
    "log": ((F, 2.0), np.log2(F)),
    "negative": ((I,), -I),
    "round": ((F / 4,), np.array([0.0, 1.0, 2.0])),
    "sign": ((-F,), np.array([-1.0, -1.0, -1.0])),
    "sin": ((F,), np.sin(F)),
    "sqrt": ((F,), np.sqrt(F)),
    "square": ((I,), I * I),
    "tan": ((F,), np.tan(F)),
    "is_finite": ((np.array([1.0, np.inf, np.nan]),), np.array([True, False, False])),
    "is_infinite": ((np.array([1.0, np.inf, np.nan]),), np.array([False, True, False])),
    "is_nan": ((np.array([1.0, np.inf, np.nan]),), np.array([False, False, True])),
    "all": ((B,), False),
    "any": ((B,), True),
    "argmax": ((I,), 2),
    "argmin": ((I,), 0),
    "clamp": ((I, 2, 2), np.array([2, 2, 2])),
    "max": ((M, 0), M.max(0)),
    "mean": ((M, 1), M.mean(1)),
    "min": ((M,), 0.0),
    "product": ((I,), 6),
    "std": ((F,), np.std(F)),
    "sum": ((M, 1), M.sum(1)),
    "var": ((F,), np.var(F)),
    "dtype_sub_field": ((REC, "b"), REC["b"]),
    "imag": ((Z,), Z.imag),
    "real": ((Z,), Z.real),
}


def test_every_function_has_a_result_case():
    assert sorted([*RESULTS, "compact", "read_array", "write_array"]) == sorted(FUNCTIONS)


@pytest.mark.parametrize("name", sorted(RESULTS))
def test_no_function_is_a_stand_in(name):
    """Every function parses, converts and dispatches its arguments and
    computes the values it documents."""
    args, expected = RESULTS[name]
    out = getattr(quv, name)(*args)
    assert isinstance(out, quv.Array)
    np.testing.assert_allclose(out.numpy(), expected, rtol=1e-12)
    with pytest.raises(TypeError, match=rf"^{name}\(\) got an unexpected keyword argument 'bogus'$"):
        getattr(quv, name)(*args, bogus=1)


def test_archive_functions_are_not_stand_ins(tmp_path):
    path = str(tmp_path / "a.quv")
    a = quv.compact(M, params={"block_shape": [1, 2]})
    np.testing.assert_array_equal(a.numpy(), M)
    assert quv.write_array(a, path) is None
    np.testing.assert_array_equal(quv.read_array(path).numpy(), M)
    for name in ("compact", "read_array", "write_array"):
        with pytest.raises(TypeError, match=rf"^{name}\(\) got an unexpected keyword argument 'bogus'$"):
            getattr(quv, name)(a if name != "read_array" else path, *([path] if name == "write_array" else []),
                               bogus=1)
