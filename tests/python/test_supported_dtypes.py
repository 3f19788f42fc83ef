"""Each operation's "Supported dtypes" sentence against what its dispatch
rows admit: every element type is tried as the first operand (beside a
second operand of any element type), and the types that some call accepts
must be exactly those the sentence names, computed as they are or cast
first."""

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
SENTENCE = re.compile(r"Supported dtypes: (?P<direct>[^;.]+)(?:; (?P<cast>[^.]+?) are cast (?:to (?P<one>\S+) first|first, to (?P<many>[^.]+)))?\.")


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


def accepts(name, dtype):
    """Whether some call of `name` with a `dtype` array first passes dispatch."""
    fn = getattr(quv, name)
    first = np.ones(3, DTYPES[dtype])
    params = list(inspect.signature(fn).parameters)
    if params[:2] == ["a", "b"]:
        extra = (1e-5, 1e-8) if name == "isclose" else ()
        seconds = [np.ones(3, d) for d in DTYPES.values()]
        calls = [(first, b, *extra) for b in seconds]
    elif name == "clamp":
        calls = [(first, 0, 1)]
    else:
        calls = [(first,)]
    for args in calls:
        try:
            fn(*args)
            return True
        except RuntimeError as e:
            assert re.fullmatch(r"Op \w+ does not support operands with dtypes \[.*\]", str(e)), str(e)
    return False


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
    cast = kinds(m["cast"]) if m["cast"] else set()
    assert not direct & cast
    if m["cast"]:
        targets = {m["one"]} if m["one"] else kinds(m["many"])
        assert targets <= direct
    admitted = {d for d in DTYPES if accepts(name, d)}
    assert admitted == direct | cast


def test_moments_state_bool():
    # var and std admit bool arrays (their rows take every element type).
    for name in ("std", "var"):
        assert "Supported dtypes: all types." in getattr(quv, name).__doc__
        assert getattr(quv, name)(np.array([True, False])).numpy() == pytest.approx(0.5 if name == "std" else 0.25)
