"""The operation methods of quv.Array: the member table, signatures and
docstrings, argument parsing and conversion (with the parameter's note), and
delegation to the module functions, compared by outcome: the method must do
exactly what its function does, values and errors alike."""

import inspect

import numpy as np
import pytest

import quv

METHODS = [
    "numpy", "plain", "compact", "write_to", "add", "subtract", "multiply", "divide", "pow", "negative", "abs",
    "exp", "sqrt", "square", "ceil", "floor", "round", "all", "any", "max", "min", "argmax", "argmin", "sum",
    "mean", "prod", "std", "var", "astype", "reshape", "flatten", "permute_axes", "broadcast", "slice",
    "squeeze", "unsqueeze", "repeat", "flip", "roll", "tile", "sin", "cos", "tan", "asin", "acos", "atan",
    "log", "clamp", "sign", "is_finite", "is_infinite", "is_nan", "insert_axis", "remove_axis",
]
NO_ARGS = {"negative", "abs", "exp", "sqrt", "square", "ceil", "floor", "round", "flatten", "sin", "cos",
           "tan", "asin", "acos", "atan", "sign", "is_finite", "is_infinite", "is_nan"}
SIGNATURES = {
    "add": "(self, /, other)", "pow": "(self, /, exponent)",
    "sum": "(self, /, axis=None, *, keepdims=False)", "argmax": "(self, /, axis=None, *, keepdims=False)",
    "std": "(self, /, axis=None, *, keepdims=False, ddof=0.0)", "astype": "(self, /, dtype)",
    "reshape": "(self, /, shape)", "permute_axes": "(self, /, axes=None)", "repeat": "(self, /, repeats, axis)",
    "roll": "(self, /, shift, axis=None)", "tile": "(self, /, repeats, axis=None)", "log": "(self, /, base=None)",
    "clamp": "(self, /, min=None, max=None)", "unsqueeze": "(self, /, axis)", "slice": "(self, /, index)",
}
CROSS_REF = {"abs": "absolute", "pow": "power", "prod": "product"}


def a23():
    return quv.asarray(np.arange(6, dtype=np.float64).reshape(2, 3))


def outcome(call):
    try:
        r = call()
    except BaseException as e:  # noqa: BLE001 - the exception is the outcome
        return (type(e), str(e), getattr(e, "__notes__", None))
    return ("value", r.shape, r.dtype, r.numpy().tobytes())


def test_method_table_order():
    names = [n for n, v in vars(quv.Array).items() if callable(v) and not n.startswith("__")]
    assert names == METHODS


def test_no_argument_methods_and_signatures():
    for name in METHODS[4:]:
        sig = str(inspect.signature(getattr(quv.Array, name)))
        if name in NO_ARGS:
            assert sig == "(self, /)", name
        elif name in SIGNATURES:
            assert sig == SIGNATURES[name], name
    for name in NO_ARGS:
        with pytest.raises(TypeError, match="takes no arguments"):
            getattr(a23(), name)(1)


def test_docstrings_end_with_the_cross_reference():
    assert quv.Array.add.__doc__ == "Element-wise addition of two arrays. See [`quv.add()`][quv.add]."
    assert quv.Array.pow.__doc__ == "Element-wise exponentiation (`a ** b`). See [`quv.power()`][quv.power]."
    for name in METHODS[4:]:
        target = CROSS_REF.get(name, name)
        assert quv.Array.__dict__[name].__doc__.endswith(f" See [`quv.{target}()`][quv.{target}]."), name
        assert quv.Array.__dict__[name].__text_signature__.startswith("($self"), name


def test_arithmetic_methods_build_the_module_operation():
    x = a23()
    for method, fn in [("add", quv.add), ("subtract", quv.subtract), ("multiply", quv.multiply),
                       ("divide", quv.divide), ("pow", quv.power)]:
        assert outcome(lambda: getattr(x, method)(2)) == outcome(lambda: fn(x, 2))
        assert outcome(lambda: getattr(x, method)(other=3) if method != "pow" else x.pow(exponent=3)) == \
            outcome(lambda: fn(x, 3))
    assert x.add(2).numpy().tolist() == (x + 2).numpy().tolist()
    r = x.add(1)
    assert r is not x and str(r).startswith("Array(shape=(2, 3,), dtype=f64, storage=Add<")


@pytest.mark.parametrize("method, call", [
    ("negative", lambda x: quv.negative(x)), ("abs", lambda x: quv.absolute(x)), ("exp", lambda x: quv.exp(x)),
    ("sqrt", lambda x: quv.sqrt(x)), ("square", lambda x: quv.square(x)), ("ceil", lambda x: quv.ceil(x)),
    ("floor", lambda x: quv.floor(x)), ("round", lambda x: quv.round(x)), ("sin", lambda x: quv.sin(x)),
    ("cos", lambda x: quv.cos(x)), ("tan", lambda x: quv.tan(x)), ("asin", lambda x: quv.asin(x)),
    ("acos", lambda x: quv.acos(x)), ("atan", lambda x: quv.atan(x)), ("sign", lambda x: quv.sign(x)),
    ("is_finite", lambda x: quv.is_finite(x)), ("is_infinite", lambda x: quv.is_infinite(x)),
    ("is_nan", lambda x: quv.is_nan(x)), ("flatten", lambda x: quv.flatten(x)), ("log", lambda x: quv.log(x)),
])
def test_no_argument_delegation(method, call):
    for x in (a23(), quv.asarray(np.arange(3, dtype=np.uint8))):
        assert outcome(lambda: getattr(x, method)()) == outcome(lambda: call(x))


DELEGATIONS = [
    (lambda x: x.sum(), lambda x: quv.sum(x)),
    (lambda x: x.sum(None), lambda x: quv.sum(x)),
    (lambda x: x.sum((0, 1)), lambda x: quv.sum(x, [0, 1])),
    (lambda x: x.sum([0] * 9), lambda x: quv.sum(x, [0] * 9)),
    (lambda x: x.all(0, keepdims=True), lambda x: quv.all(x, 0, keepdims=True)),
    (lambda x: x.any(keepdims=np.bool_(True)), lambda x: quv.any(x, keepdims=True)),
    (lambda x: x.max([0]), lambda x: quv.max(x, [0])),
    (lambda x: x.min(-1), lambda x: quv.min(x, -1)),
    (lambda x: x.argmax(1), lambda x: quv.argmax(x, 1)),
    (lambda x: x.argmin(), lambda x: quv.argmin(x)),
    (lambda x: x.mean(1), lambda x: quv.mean(x, 1)),
    (lambda x: x.prod(), lambda x: quv.product(x)),
    (lambda x: x.std(), lambda x: quv.std(x, ddof=0.0)),
    (lambda x: x.var(0, ddof=1), lambda x: quv.var(x, 0, ddof=1.0)),
    (lambda x: x.astype(np.int32), lambda x: quv.astype(x, np.int32)),
    (lambda x: x.reshape(6), lambda x: quv.reshape(x, 6)),
    (lambda x: x.reshape([3, 2]), lambda x: quv.reshape(x, (3, 2))),
    (lambda x: x.permute_axes(), lambda x: quv.permute_axes(x)),
    (lambda x: x.permute_axes([1, 0]), lambda x: quv.permute_axes(x, [1, 0])),
    (lambda x: x.broadcast([4, 2, 3]), lambda x: quv.broadcast(x, [4, 2, 3])),
    (lambda x: x.slice((0, slice(1, 3))), lambda x: quv.slice(x, (0, slice(1, 3)))),
    (lambda x: x.squeeze(), lambda x: quv.squeeze(x)),
    (lambda x: x.unsqueeze(0), lambda x: quv.insert_axis(x, 0)),
    (lambda x: x.insert_axis([0, 2]), lambda x: quv.insert_axis(x, [0, 2])),
    (lambda x: x.remove_axis(0), lambda x: quv.remove_axis(x, 0)),
    (lambda x: x.repeat(2, 1), lambda x: quv.repeat(x, 2, 1)),
    (lambda x: x.repeat(2, None), lambda x: quv.repeat(x, 2, None)),
    (lambda x: x.flip(), lambda x: quv.flip(x)),
    (lambda x: x.flip(None), lambda x: quv.flip(x)),
    (lambda x: x.roll(-1, 1), lambda x: quv.roll(x, -1, 1)),
    (lambda x: x.tile(3), lambda x: quv.tile(x, 3)),
    (lambda x: x.tile(3, axis=0), lambda x: quv.tile(x, 3, 0)),
    (lambda x: x.clamp(), lambda x: quv.clamp(x)),
    (lambda x: x.clamp(None, 1), lambda x: quv.clamp(x, max=1)),
    (lambda x: x.log(2), lambda x: quv.log(x, 2.0)),
    (lambda x: x.log(None), lambda x: quv.log(x)),
]


@pytest.mark.parametrize("method, function", DELEGATIONS)
def test_methods_do_what_their_functions_do(method, function):
    for x in (a23(), quv.asarray(np.arange(4, dtype=np.int16))):
        assert outcome(lambda: method(x)) == outcome(lambda: function(x))


def test_clamp_without_limits_returns_what_its_function_returns():
    x = a23()
    expected = quv.clamp(x)
    assert (x.clamp() is x) == (expected is x)


ARGUMENT_ERRORS = [
    # Parser errors name the method as Array.<name>().
    (lambda x: x.sum(0, True), TypeError,
     "Array.sum() takes from 0 to 1 positional arguments but 2 were given", None),
    (lambda x: x.add(), TypeError, "Array.add() missing 1 required positional argument: 'other'", None),
    (lambda x: x.add(1, b=2), TypeError, "Array.add() got an unexpected keyword argument 'b'", None),
    (lambda x: x.pow(2, exponent=2), TypeError, "Array.pow() got multiple values for argument 'exponent'", None),
    (lambda x: x.repeat(2), TypeError, "Array.repeat() missing 1 required positional argument: 'axis'", None),
    (lambda x: x.compact({}), TypeError, "Array.compact() takes 0 positional arguments but 1 was given", None),
    # Conversions carry the note naming the parameter.
    (lambda x: x.sum(keepdims=1), TypeError, "'int' object is not an instance of 'bool'", "keepdims"),
    (lambda x: x.max(keepdims=None), TypeError, "'None' is not an instance of 'bool'", "keepdims"),
    (lambda x: x.std(ddof=None), TypeError, None, "ddof"),
    (lambda x: x.argmax([0]), TypeError, None, "axis"),
    (lambda x: x.argmin(2**40), OverflowError, None, "axis"),
    (lambda x: x.repeat(-1, 0), OverflowError, None, "repeats"),
    (lambda x: x.tile(2**64, 0), OverflowError, None, "repeats"),
    (lambda x: x.roll(2**63, 0), OverflowError, None, "shift"),
    (lambda x: x.unsqueeze(None), TypeError, None, "axis"),
    (lambda x: x.insert_axis(None), TypeError, None, "axis"),
    (lambda x: x.remove_axis("0"), TypeError, None, "axis"),
    (lambda x: x.permute_axes("01"), TypeError, "Can't extract `str` to `Vec`", "axes"),
    (lambda x: x.permute_axes([-1, 0]), OverflowError, None, "axes"),
    (lambda x: x.reshape(None), TypeError, None, "shape"),
    (lambda x: x.broadcast([2, 2**63]), OverflowError, None, "shape"),
    (lambda x: x.compact(params=[("a", 1)]), TypeError, "'list' object is not an instance of 'dict'", "params"),
    (lambda x: x.log("a"), TypeError, None, "base"),
]


@pytest.mark.parametrize("call, exc, message, note", ARGUMENT_ERRORS)
def test_argument_handling(call, exc, message, note):
    x = a23()
    with pytest.raises(exc) as info:
        call(x)
    if message is not None:
        assert str(info.value) == message
    assert getattr(info.value, "__notes__", None) == ([f"while processing '{note}'"] if note else None)


def test_conversion_stops_at_the_first_failure():
    with pytest.raises(TypeError) as info:
        a23().std(axis="x", keepdims=1, ddof=None)
    assert info.value.__notes__ == ["while processing 'axis'"]


def test_methods_never_change_the_array():
    x = a23()
    before = x.numpy().copy()
    for m in (lambda: x.add(5), lambda: x.subtract(x), lambda: x.pow(2)):
        m()
    np.testing.assert_array_equal(x.numpy(), before)
    assert x.shape == (2, 3) and x.dtype == np.float64
