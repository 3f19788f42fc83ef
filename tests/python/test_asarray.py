"""asarray and operand conversion: every element type, structured dtypes,
Python and NumPy scalars, nested lists, zero-copy views, and NumPy memory
the core cannot read as it is (non-native byte order, misaligned data)."""

import zlib

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import quv

DTYPES = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
          "float16", "float32", "float64", "complex64", "complex128", "bool"]
DISPLAY = dict(zip(DTYPES, ["i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f16", "f32", "f64",
                            "Complex<f32>", "Complex<f64>", "bool"]))


def sample(dtype, shape):
    # A seed that does not change from run to run (str hashes do).
    rng = np.random.default_rng(zlib.crc32(repr((dtype, shape)).encode()))
    raw = rng.integers(0, 256, size=int(np.prod(shape)) * np.dtype(dtype).itemsize, dtype=np.uint8)
    x = raw.view(dtype).reshape(shape).copy()
    if dtype == "bool":
        x = raw[: x.size].reshape(shape) % 2 == 1
    return x


@pytest.mark.parametrize("dtype", DTYPES)
def test_every_element_type_round_trips(dtype):
    x = sample(dtype, (4, 5))
    a = quv.asarray(x)
    assert a.dtype == np.dtype(dtype)
    assert str(a) == f"Array(shape=(4, 5,), dtype={DISPLAY[dtype]}, storage=Plain)"
    got = a.numpy()
    assert got.dtype == x.dtype and got.tobytes() == x.tobytes()
    assert a[1:3, 2].tobytes() == x[1:3, 2].tobytes()


@pytest.mark.parametrize("dtype", DTYPES)
def test_numpy_scalars_and_0d_arrays_keep_their_type(dtype):
    x = sample(dtype, (1,))
    for value in (x[0], x.reshape(())):
        a = quv.asarray(value)
        assert str(a) == f"Array(shape=(), dtype={DISPLAY[dtype]}, storage=Scalar)"
        assert a.numpy().tobytes() == x.tobytes()


PYTHON_SCALARS = [
    (5, "i64", 5), (-(2**63), "i64", -(2**63)), (2**63, "u64", 2**63), (2**64 - 1, "u64", 2**64 - 1),
    (1.5, "f64", 1.5), (True, "bool", True), (1 + 2j, "Complex<f64>", 1 + 2j),
]


@pytest.mark.parametrize("value, display, back", PYTHON_SCALARS)
def test_python_scalars(value, display, back):
    a = quv.asarray(value)
    assert str(a) == f"Array(shape=(), dtype={display}, storage=Scalar)"
    assert a.numpy().item() == back


@pytest.mark.parametrize("value", [2**64, -(2**63) - 1, 10**30])
def test_integers_beyond_64_bits(value):
    with pytest.raises(OverflowError, match=r"^Integer value is too large to fit in 64 bits$"):
        quv.asarray(value)


def test_subclasses_of_python_numbers_are_weak_scalars():
    import enum

    class Color(enum.IntEnum):
        RED = 3

    class MyFloat(float):
        pass

    assert str(quv.asarray(Color.RED)) == "Array(shape=(), dtype=i64, storage=Scalar)"
    assert str(quv.asarray(MyFloat(2.0))) == "Array(shape=(), dtype=f64, storage=Scalar)"
    # NumPy's float64 derives from float but is taken as a NumPy scalar.
    assert str(quv.asarray(np.float64(2.0))) == "Array(shape=(), dtype=f64, storage=Scalar)"


def test_float16_and_complex64_scalars_come_back_exactly():
    h = np.float16(0.1)
    assert quv.asarray(h).numpy().tobytes() == h.tobytes()
    c = np.complex64(1.1 - 2.2j)
    assert quv.asarray(c).numpy().tobytes() == c.tobytes()


def test_lists_and_nested_lists():
    a = quv.asarray([1, 2, 3])
    assert a.dtype == np.asarray([1, 2, 3]).dtype and str(a).endswith("storage=Plain)")
    nested = [[1.5, 2.5], [3.5, 4.5], [5.5, 6.5]]
    np.testing.assert_array_equal(quv.asarray(nested).numpy(), np.asarray(nested))
    np.testing.assert_array_equal(quv.asarray(((True, False),)).numpy(), [[True, False]])
    with pytest.raises(ValueError, match="inhomogeneous"):
        quv.asarray([[1, 2], [3]])
    with pytest.raises(ValueError, match=r"^Unsupported dtype: dtype\('<U1'\)$"):
        quv.asarray(["a", "b"])


def test_views_share_memory():
    x = np.zeros((4, 4), np.float32)
    a = quv.asarray(x)
    x[1, 2] = 7
    assert a[1, 2] == 7
    strided = quv.asarray(x[:, ::2])
    np.testing.assert_array_equal(strided.numpy(), x[:, ::2])
    broadcast = quv.asarray(np.broadcast_to(np.arange(3), (4, 3)))
    np.testing.assert_array_equal(broadcast.numpy(), np.broadcast_to(np.arange(3), (4, 3)))


def test_dimension_and_stride_limits():
    ok = quv.asarray(np.zeros((1,) * 8))
    assert ok.ndim == 8
    with pytest.raises(ValueError, match=r"^Number of dimensions 9 exceeds the maximum supported 8$"):
        quv.asarray(np.zeros((1,) * 9))
    with pytest.raises(OverflowError, match=r"^Negative strides are not supported$"):
        quv.asarray(np.arange(4)[::-1])


STRUCTS = [
    np.dtype([("a", "<i4"), ("b", "<f8")]),
    np.dtype([("a", "<i4"), ("b", "<f8")], align=True),
    np.dtype([("p", [("x", "<f4"), ("y", "<f4")]), ("v", "<f4", (3,)), ("flag", "?")]),
]


@pytest.mark.parametrize("dt", STRUCTS, ids=str)
def test_structured_and_subarray_dtypes(dt):
    x = np.frombuffer(np.random.default_rng(3).integers(0, 256, 6 * dt.itemsize, dtype=np.uint8).tobytes(), dt)
    a = quv.asarray(x)
    assert a.dtype == dt
    got = a.numpy()
    assert got.tobytes() == x.tobytes()


def test_zero_dim_structured_array_is_a_plain_view():
    x = np.zeros((), dtype=[("a", "<i4"), ("b", "<f8")])
    a = quv.asarray(x)
    assert str(a).endswith("storage=Plain)") and a.shape == ()
    assert a.numpy().tobytes() == x.tobytes()


def test_asarray_of_an_array_and_the_dtype_argument():
    a = quv.asarray(np.arange(6, dtype=np.int32))
    assert quv.asarray(a) is a
    assert quv.asarray(a, params={"block_shape": [2]}) is a
    with pytest.raises(TypeError, match="Unexpected array params kwargs: nope"):
        quv.asarray(a, params={"nope": 1})
    descr = np.dtype("int32")
    b = quv.asarray(a, dtype=descr)
    assert b is not a and b.dtype is descr
    assert str(b) == str(a)  # no cast node when the dtype is already equal
    assert quv.asarray(a, dtype=None, params=None) is a


def test_unsupported_casts_are_refused():
    c = quv.asarray(np.zeros(3, np.complex128))
    with pytest.raises(TypeError, match=r"^Unsupported cast from Complex<f64> to f32$"):
        quv.asarray(c, dtype=np.float32)
    s = quv.asarray(np.zeros(3, dtype=[("a", "<i4")]))
    with pytest.raises(TypeError, match=r"^Unsupported cast from Dtype \{"):
        quv.asarray(s, dtype=np.int32)
    with pytest.raises(TypeError, match=r"^Unsupported cast from f32 to Dtype \{"):
        quv.asarray(np.zeros(2, np.float32), dtype=("f4", (2,)))


def test_asarray_argument_errors():
    with pytest.raises(TypeError) as info:
        quv.asarray(1, params=[("block_shape", [1])])
    assert str(info.value) == "'list' object is not an instance of 'dict'"
    assert info.value.__notes__ == ["while processing 'params'"]
    with pytest.raises(TypeError) as info:
        quv.asarray(1, dtype="not-a-dtype")
    assert info.value.__notes__ == ["while processing 'dtype'"]
    with pytest.raises(ValueError, match=r"^Unsupported dtype: dtype\('O'\)$"):
        quv.asarray(np.array([object()]))


def test_params_reach_the_view():
    a = quv.asarray(np.zeros((8, 8)), params={"block_shape": [4, 4], "compression_level": 1})
    np.testing.assert_array_equal(a.compact().numpy(), np.zeros((8, 8)))
    with pytest.raises(RuntimeError, match=r"^ndim does not match block_shape length: expected 2, got 1$"):
        quv.asarray(np.zeros((8, 8)), params={"block_shape": [4]})


# ---- Memory the core cannot read as it is ----------------------------------------------

@pytest.mark.parametrize("dtype", [">i2", ">u4", ">i8", ">f2", ">f4", ">f8", ">c8", ">c16"])
def test_non_native_byte_order_is_converted(dtype):
    x = np.arange(-3, 9).reshape(3, 4).astype(dtype)
    a = quv.asarray(x)
    assert a.dtype == x.dtype.newbyteorder("=") and a.dtype.isnative
    np.testing.assert_array_equal(a.numpy(), x)
    np.testing.assert_array_equal(quv.compact(x).numpy(), x)
    assert quv.asarray(x[1, 2]).numpy() == x[1, 2]
    assert quv.asarray(x.reshape(-1)[5:6].reshape(())).numpy() == x[1, 1]


def test_non_native_structured_fields_are_converted():
    dt = np.dtype([("a", ">i4"), ("b", "<f8"), ("c", ">f4", (2,))])
    x = np.zeros(3, dt)
    x["a"] = [1, -2, 3]
    x["b"] = [0.5, 1.5, 2.5]
    x["c"] = [[1, 2], [3, 4], [5, 6]]
    a = quv.asarray(x)
    assert a.dtype.isnative and all(a.dtype[name].isnative for name in dt.names)
    got = a.numpy()
    for name in dt.names:
        np.testing.assert_array_equal(got[name], x[name])


def test_unsupported_non_native_dtype_is_refused_before_any_copy():
    with pytest.raises(ValueError, match=r"^Unsupported dtype: dtype\('<U3'\)$"):
        quv.asarray(np.array(["abc"], dtype=">U3"))


def test_misaligned_memory_is_copied_before_typed_reads():
    packed = np.zeros(5, dtype=[("a", "u1"), ("b", "<f8"), ("c", "<c8")])
    packed["b"] = np.arange(5) * 1.25
    packed["c"] = np.arange(5) * (1 - 1j)
    for field in ("b", "c"):
        view = packed[field]
        assert not view.flags.aligned
        a = quv.asarray(view)
        np.testing.assert_array_equal(a.numpy(), view)
        np.testing.assert_array_equal(quv.compact(view).numpy(), view)
    offset = np.frombuffer(bytearray(8 * 6 + 3), dtype=np.uint8)[3:].view(np.int64)
    offset[:] = np.arange(6) - 3
    np.testing.assert_array_equal(quv.asarray(offset).numpy(), np.arange(6) - 3)
    # A packed structure itself has alignment 1 and is read in place.
    s = quv.asarray(packed)
    assert s.numpy().tobytes() == packed.tobytes()


# ---- Property-based round trips ----------------------------------------------------

@settings(max_examples=60, deadline=None)
@given(
    hnp.arrays(
        dtype=st.sampled_from([np.dtype(d) for d in DTYPES] + [np.dtype(">f4"), np.dtype(">i8")]),
        shape=hnp.array_shapes(min_dims=0, max_dims=5, min_side=0, max_side=5),
    ),
    st.data(),
)
def test_asarray_and_compact_round_trip(x, data):
    for a in (quv.asarray(x), quv.compact(x)):
        got = a.numpy()
        assert got.shape == x.shape
        np.testing.assert_array_equal(got, x)
        if x.ndim:
            i = data.draw(st.integers(0, max(x.shape[0] - 1, 0)))
            if x.shape[0]:
                np.testing.assert_array_equal(a[i], x[i])


def test_non_native_dtype_arguments_are_refused_and_never_cached():
    a = quv.asarray(np.arange(3, dtype=np.float32))
    for call in (lambda: quv.asarray(a, dtype=">f4"), lambda: quv.compact(a, dtype=">f4")):
        with pytest.raises(ValueError, match=r"^Unsupported non-native byte order: dtype\('>f4'\)") as info:
            call()
        assert info.value.__notes__ == ["while processing 'dtype'"]
    with pytest.raises(ValueError, match=r"^out has dtype >f4, expected float32$"):
        a.numpy(out=np.zeros(3, ">f4"))
