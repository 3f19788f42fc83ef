"""Each operation's "Supported dtypes" sentence against what its dispatch
rows admit: every element type is tried as the first operand (beside a
second operand of any element type), and the types that some call accepts
must be exactly those the sentence names, computed as they are or cast
first; and a type said to be cast to a target gives what its values cast to
that target give."""

import inspect
import re

import numpy as np
import pytest

import quv

DTYPES = {
    "i8": "i1", "i16": "i2", "i32": "i4", "i64": "i8", "u8": "u1", "u16": "u2", "u32": "u4", "u64": "u8",
    "f16": "f2", "f32": "f4", "f64": "f8", "Complex<f32>": "c8", "Complex<f64>": "c16", "bool": "?",
}
GROUPS = {
    "signed integer": ["i8", "i16", "i32", "i64"],
    "unsigned integer": ["u8", "u16", "u32", "u64"],
    "integer": ["i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64"],
    "floating": ["f16", "f32", "f64"],
    "complex": ["Complex<f32>", "Complex<f64>"],
    "all": list(DTYPES),
}
SENTENCE = re.compile(
    r"Supported dtypes: (?P<direct>[^;.]+)"
    r"(?:; (?:(?P<inputs>[^;.]+?) inputs are cast to (?P<target>\S+) first|cast first: (?P<pairs>[^.]+)))?\.")
# isclose's rtol and atol where a call needs no others.
TOLERANCES = (1e-5, 1e-8)
# One pair of "cast first: f16 inputs to f32; bool inputs to u8".
PAIR = re.compile(r"(?P<inputs>.+) inputs to (?P<target>\S+)")


def kinds(phrase):
    """The element types a phrase such as "integer types, f32 and bool" names."""
    out = set()
    for word in re.split(r", | and ", phrase.replace(" types", "").replace(" inputs", "")):
        if word in GROUPS:
            out.update(GROUPS[word])
        else:
            assert word in DTYPES, (word, phrase)
            out.add(word)
    return out


def documented_functions():
    for name in quv.__all__:
        fn = getattr(quv, name)
        if name in ("pow", "abs", "clip") or not callable(fn) or isinstance(fn, type):
            continue
        if "Supported dtypes:" in (fn.__doc__ or ""):
            yield name


def casts(m):
    """The (input kinds, target) pairs a sentence's match names, in order."""
    if m["inputs"]:
        return [(kinds(m["inputs"]), m["target"])]
    pairs = []
    for text in m["pairs"].split("; ") if m["pairs"] else []:
        pair = PAIR.fullmatch(text)
        assert pair, text
        pairs.append((kinds(pair["inputs"]), pair["target"]))
    return pairs


def calls(name, first, second=None, tolerances=TOLERANCES):
    """The calls of `name` to try with a `first` array: beside each element
    type's ones as the second operand of a binary operation, or beside
    `second` when it is given."""
    params = list(inspect.signature(getattr(quv, name)).parameters)
    if params[:2] == ["a", "b"]:
        extra = tolerances if name == "isclose" else ()
        seconds = [np.ones(3, d) for d in DTYPES.values()] if second is None else [second]
        return [(first, b, *extra) for b in seconds]
    if name == "clamp":
        return [(first, 0, 1)]
    return [(first,)]


def accepts(name, dtype):
    """Whether some call of `name` with a `dtype` array first passes dispatch."""
    for args in calls(name, np.ones(3, DTYPES[dtype])):
        try:
            getattr(quv, name)(*args)
            return True
        except RuntimeError as e:
            assert re.fullmatch(r"Op \w+ does not support operands with dtypes \[.*\]", str(e)), str(e)
    return False


def sample(dtype, seed, zero=True):
    """Values of every sign the dtype holds, a zero among them unless `zero`
    is false (a divisor). Integers reach the top byte of their type, so that
    a cast to too narrow a floating type rounds them."""
    values = np.random.default_rng(seed).integers(-40, 100, 64)
    values[0] = 0
    if not zero:
        values[values == 0] = 1
    if dtype == "bool":
        return values % 2 == 1 if zero else values != 0
    if dtype in ("f16", "f32", "f64") or dtype.startswith("Complex"):
        return (values / 8).astype(DTYPES[dtype])
    if dtype.startswith("u"):
        values = np.abs(values)
    return values.astype(DTYPES[dtype]) << (8 * np.dtype(DTYPES[dtype]).itemsize - 8)


def same_result(name, dtype, target):
    """The call with a `dtype` array first gives what the call with the
    same values cast to `target` gives: the same dtype and the same values.
    A second operand (of `dtype` too, so that both calls take rows that
    admit it) is the same in both."""
    fn = getattr(quv, name)
    x, y = sample(dtype, 1), sample(dtype, 2, zero=False)
    tolerances = TOLERANCES
    if name == "isclose" and dtype != "bool":
        # Neighbours compared exactly: equal only where the target rounds them.
        y, tolerances = x + np.ones_like(x), (0.0, 0.0)
    [args] = calls(name, x, y, tolerances)
    [cast_args] = calls(name, x.astype(DTYPES[target]), y, tolerances)
    got, want = fn(*args).numpy(), fn(*cast_args).numpy()
    assert got.dtype == want.dtype, (name, dtype, target)
    np.testing.assert_array_equal(got, want, err_msg=f"{name}: {dtype} cast to {target}")


def test_every_table_operation_states_its_dtypes():
    names = set(documented_functions())
    # The operations without a dispatch table (shape, selection, conversion,
    # archive) have no such sentence.
    assert {"add", "power", "bitwise_rotate_left", "isclose", "clamp", "std", "var", "real", "log"} <= names
    assert not names & {"reshape", "where", "astype", "compact", "dtype_sub_field"}
    assert len(names) == 66


@pytest.mark.parametrize("name", sorted(documented_functions()))
def test_supported_dtypes_sentence_matches_the_rows(name):
    doc = getattr(quv, name).__doc__
    assert doc.count("Supported dtypes:") == 1
    m = SENTENCE.search(doc)
    assert m, doc[:300]
    direct = kinds(m["direct"])
    pairs = casts(m)
    cast = set()
    for inputs, target in pairs:
        assert target in direct, (target, doc[:300])
        assert not inputs & (direct | cast), doc[:300]
        cast |= inputs
    admitted = {d for d in DTYPES if accepts(name, d)}
    assert admitted == direct | cast
    # Each input is cast to the target the sentence names beside it.
    for inputs, target in pairs:
        for dtype in sorted(inputs):
            same_result(name, dtype, target)


def test_casts_are_named_beside_their_targets():
    # power casts f16 to f32 and bool to u8: a list of inputs followed by a
    # list of targets would pair them the wrong way round.
    for name in ("power", "pow"):
        assert "Supported dtypes: integer types, f32 and f64; cast first: f16 inputs to f32; bool inputs to u8." in (
            getattr(quv, name).__doc__)
    assert quv.power(np.ones(2, np.float16), np.ones(2, np.float16)).dtype == np.float32
    assert quv.power(np.ones(2, bool), np.ones(2, bool)).dtype == np.uint8


def test_moments_state_bool():
    # var and std admit bool arrays (their rows take every element type).
    for name in ("std", "var"):
        assert "Supported dtypes: all types." in getattr(quv, name).__doc__
        assert getattr(quv, name)(np.array([True, False])).numpy() == pytest.approx(0.5 if name == "std" else 0.25)
