"""Conversion of dtypes between NumPy and the core, in both directions."""

import sys

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import quv

LE = sys.byteorder == "little"

# (NumPy dtype, core name, item size, alignment)
PLAIN = [
    ("int8", "i8", 1, 1),
    ("int16", "i16", 2, 2),
    ("int32", "i32", 4, 4),
    ("int64", "i64", 8, 8),
    ("uint8", "u8", 1, 1),
    ("uint16", "u16", 2, 2),
    ("uint32", "u32", 4, 4),
    ("uint64", "u64", 8, 8),
    ("float16", "f16", 2, 2),
    ("float32", "f32", 4, 4),
    ("float64", "f64", 8, 8),
    ("complex64", "Complex<f32>", 8, 4),
    ("complex128", "Complex<f64>", 16, 8),
    ("bool", "bool", 1, 1),
]


@pytest.mark.parametrize("name, core, size, align", PLAIN)
def test_plain_kinds_both_ways(probe, name, core, size, align):
    d = np.dtype(name)
    assert probe.dtype_from_numpy(d) == ("scalar", core, size, align, ())
    back = probe.round_trip(d)
    assert back == d and back.isnative


@pytest.mark.parametrize("spelling", [np.int64, "i8", "<i8", "=i8", "int", np.dtype("q")])
def test_descriptor_conversion_of_dtype_likes(probe, spelling):
    d = probe.descr_from_any(spelling)
    assert probe.dtype_from_numpy(d)[:2] == ("scalar", "i64")


def test_descr_from_any(probe):
    assert probe.descr_from_any("float32") == np.dtype("float32")
    assert probe.descr_from_any(np.float32) == np.dtype("float32")
    assert probe.descr_from_any(bool) == np.dtype(bool)
    with pytest.raises(TypeError, match=r"^dtype must be a dtype-like object, not None$"):
        probe.descr_from_any(None)
    with pytest.raises(TypeError):
        probe.descr_from_any("no-such-dtype")


REFUSED = [
    (np.dtype("U3"), "Unsupported dtype: dtype('<U3')"),
    (np.dtype("O"), "Unsupported dtype: dtype('O')"),
    (np.dtype("M8[ns]"), "Unsupported dtype: dtype('<M8[ns]')"),
    (np.dtype("m8[s]"), "Unsupported dtype: dtype('<m8[s]')"),
    (np.dtype("S4"), "Unsupported dtype: dtype('S4')"),
    (np.dtype("V8"), "Unsupported dtype: dtype('V8')"),
    (np.dtype(("<f4", (1, 1, 1, 1, 1))), "Unsupported dtype: too many dimensions: 5"),
    (np.dtype(("u1", (70000,))), "Unsupported dtype: sub-array dimension 70000 exceeds the maximum supported 65535"),
    (np.dtype("V70000"), "Unsupported dtype: itemsize 70000 exceeds the maximum supported 65535"),
    (np.dtype(("<f4", (0,))), "Unsupported dtype shape: Dtype shape has zero elements"),
    # The shape is read first, then the item size: the size limit speaks first.
    (np.dtype(("<u1", (300, 300))), "Unsupported dtype: itemsize 90000 exceeds the maximum supported 65535"),
    (np.dtype({"names": ["a", "b"], "formats": ["<i4", "<i4"], "offsets": [0, 8], "itemsize": 12}),
     "Unsupported struct dtype: field offsets are not in a valid packed or aligned layout"),
    (np.dtype({"names": ["a"], "formats": ["u1"], "offsets": [70000], "itemsize": 70001}),
     "Unsupported dtype: itemsize 70001 exceeds the maximum supported 65535"),
]
if hasattr(np, "float128") and np.dtype(np.longdouble).itemsize == 16:
    REFUSED.append((np.dtype(np.longdouble), "Unsupported float itemsize: 16"))
    REFUSED.append((np.dtype(np.clongdouble), "Unsupported complex itemsize: 32"))


@pytest.mark.parametrize("dtype, message", REFUSED, ids=[str(i) for i in range(len(REFUSED))])
def test_refusals(probe, dtype, message):
    with pytest.raises(ValueError) as info:
        probe.dtype_from_numpy(dtype)
    assert str(info.value) == message


def test_field_offset_limit(probe):
    # An offset beyond 16 bits inside a struct whose total size is fine cannot
    # be built by NumPy, so the limit is reached through a nested field.
    inner = np.dtype({"names": ["x"], "formats": ["u1"], "offsets": [65535], "itemsize": 65536})
    with pytest.raises(ValueError, match="itemsize 65536 exceeds"):
        probe.dtype_from_numpy(inner)


def test_refusal_inside_a_struct_is_raised_unchanged(probe):
    d = np.dtype([("a", "<i4"), ("s", "U2")])
    with pytest.raises(ValueError, match=r"^Unsupported dtype: dtype\('<U2'\)$"):
        probe.dtype_from_numpy(d)


@pytest.mark.skipif(not LE, reason="little-endian host")
@pytest.mark.parametrize("spec", [">i4", ">f2", ">c16", ">u8", [("a", "<i4"), ("b", ">f8")],
                                  (">i2", (3,)), [("n", [("x", ">u2")])]])
def test_non_native_byte_order_is_refused(probe, spec):
    d = np.dtype(spec)
    with pytest.raises(ValueError) as info:
        probe.dtype_from_numpy(d)
    assert str(info.value).startswith("Unsupported non-native byte order: dtype('>")


@pytest.mark.skipif(not LE, reason="little-endian host")
def test_single_byte_and_explicit_little_endian_are_native(probe):
    for spec in ["<i4", "|u1", ">u1", ">b1", ">i1", [("a", "<f8"), ("b", "u1")]]:
        probe.dtype_from_numpy(np.dtype(spec))


def test_packed_struct(probe):
    d = np.dtype([("a", "<i4"), ("b", "<f8")])
    assert probe.dtype_from_numpy(d) == (
        "struct", False, 12, 1, (),
        [("a", 0, ("scalar", "i32", 4, 4, ())), ("b", 4, ("scalar", "f64", 8, 8, ()))])
    back = probe.round_trip(d)
    assert back == d and not back.isalignedstruct


def test_aligned_struct(probe):
    d = np.dtype([("a", "<i4"), ("b", "<f8")], align=True)
    desc = probe.dtype_from_numpy(d)
    assert desc[:5] == ("struct", True, 16, 8, ())
    assert [(f[0], f[1]) for f in desc[5]] == [("a", 0), ("b", 8)]
    back = probe.round_trip(d)
    assert back == d and back.isalignedstruct and back.alignment == 8


def test_sub_array_scalar(probe):
    d = np.dtype(("<f4", (2, 3)))
    assert probe.dtype_from_numpy(d) == ("scalar", "f32", 24, 4, (2, 3))
    back = probe.round_trip(d)
    assert back == d and back.shape == (2, 3) and back.base == np.float32


def test_nested_struct_with_sub_arrays(probe):
    inner = np.dtype([("x", "<u2"), ("v", "<f4", (3,))], align=True)
    d = np.dtype([("id", "<u8"), ("p", inner, (2,)), ("flag", "?")])
    desc = probe.dtype_from_numpy(d)
    assert desc[0] == "struct" and desc[2] == d.itemsize
    p = desc[5][1]
    assert p[0] == "p" and p[1] == 8
    assert p[2][0] == "struct" and p[2][4] == (2,) and p[2][2] == inner.itemsize * 2
    back = probe.round_trip(d)
    assert back == d
    assert back.fields["p"][0].base.isalignedstruct


def test_struct_with_sub_array_shape_round_trips(probe):
    d = np.dtype(([("a", "<i2"), ("b", "u1")], (4,)))
    assert probe.dtype_from_numpy(d)[:5] == ("struct", False, 12, 1, (4,))
    assert probe.round_trip(d) == d


def test_titles_are_not_extra_fields(probe):
    d = np.dtype({"names": ["a", "b"], "formats": ["<i4", "<i2"], "titles": ["A", "B"]})
    desc = probe.dtype_from_numpy(d)
    assert [f[0] for f in desc[5]] == ["a", "b"]


def test_empty_struct(probe):
    d = np.dtype([])
    assert probe.dtype_from_numpy(d) == ("struct", True, 0, 1, (), [])


def test_hostile_nesting_depth_is_a_recursion_error(probe):
    d = np.dtype("u1")
    for _ in range(5000):
        d = np.dtype([("a", d)])
    with pytest.raises(RecursionError):
        probe.dtype_from_numpy(d)


def test_dtype_argument_of_module_functions(probe):
    with pytest.raises(ValueError) as info:
        quv.astype(1, object)
    assert str(info.value) == "Unsupported dtype: dtype('O')"
    assert info.value.__notes__ == ["while processing 'dtype'"]
    # A structured target converts fine; the cast to it is what is refused.
    with pytest.raises(TypeError, match=r"^Unsupported cast from i64 to Dtype \{"):
        quv.astype(1, np.dtype([("a", "<i4")]))


# Random structures: packed or aligned, nested, with sub-arrays; each must
# come back from NumPy exactly as it went in.
SCALARS = st.sampled_from([p[0] for p in PLAIN])
SUB_SHAPES = st.one_of(st.just(()), st.lists(st.integers(1, 3), min_size=1, max_size=4).map(tuple))


def _field_dtypes(children):
    return st.tuples(
        st.lists(st.tuples(children, SUB_SHAPES), min_size=1, max_size=4),
        st.booleans(),
    ).map(lambda fa: np.dtype([(f"f{i}", t, s) if s else (f"f{i}", t) for i, (t, s) in enumerate(fa[0])],
                              align=fa[1]))


STRUCTS = st.recursive(SCALARS.map(np.dtype), _field_dtypes, max_leaves=12)


@settings(max_examples=150, deadline=None)
@given(STRUCTS, SUB_SHAPES)
def test_round_trip_of_random_dtypes(probe, base, outer):
    d = np.dtype((base, outer)) if outer else base
    if d.itemsize > 65535:
        return
    back = probe.round_trip(d)
    assert back == d
    assert back.itemsize == d.itemsize and back.alignment == d.alignment
    # A layout that satisfies both rules (e.g. one u1 field) is recorded as
    # aligned; otherwise the rule is kept.
    if d.isalignedstruct:
        assert back.isalignedstruct
    assert probe.dtype_from_numpy(back) == probe.dtype_from_numpy(d)
