"""Export into NumPy: numpy(), subscripts and plain() with every basic index
form, every check of `out`, reads through the tile path, and an `out` that
shares memory with the array being read."""

import numpy as np
import pytest

import quv

DATA = np.arange(12, dtype=np.int32).reshape(3, 4)


@pytest.fixture(params=["plain", "compact"])
def a(request):
    if request.param == "plain":
        return quv.asarray(DATA)
    return quv.compact(DATA, params={"block_shape": [2, 3]})


INDICES = [
    (), Ellipsis, 1, -1, (1, 2), (Ellipsis, 0), (0, Ellipsis), slice(1, 3), slice(2, 2), slice(3, None),
    (slice(None), slice(4, 4)), (slice(None), slice(1, 3)), (slice(-2, None), -3), slice(0, 10**30),
    np.int64(2), (slice(None), np.int8(-1)),
]


@pytest.mark.parametrize("index", INDICES, ids=repr)
def test_subscripts_match_numpy(a, index):
    got = a[index]
    want = DATA[index]
    assert isinstance(got, np.ndarray)
    assert got.shape == want.shape and got.dtype == want.dtype
    np.testing.assert_array_equal(got, want)
    assert got.flags.c_contiguous
    np.testing.assert_array_equal(a.numpy(index), want)
    np.testing.assert_array_equal(a.numpy(index=index), want)


def test_whole_array_forms(a):
    for got in (a.numpy(), a.numpy(None), a[...], a[()]):
        np.testing.assert_array_equal(got, DATA)
    assert a[1, 2].shape == () and isinstance(a[1, 2], np.ndarray)
    # Booleans are the integers 0 and 1 here, not NumPy masks.
    np.testing.assert_array_equal(a[True], DATA[1])
    np.testing.assert_array_equal(a[False, True], DATA[0, 1])


INDEX_ERRORS = [
    (3, IndexError, "index 3 is out of bounds for axis 0 with size 3"),
    (-4, IndexError, "index -4 is out of bounds for axis 0 with size 3"),
    (slice(4, None), IndexError, "slice start 4 is out of bounds for axis 0 with size 3"),
    (slice(None, 4), IndexError, "slice stop 4 is out of bounds for axis 0 with size 3"),
    (slice(2, 1), IndexError, "slice start 2 must be <= stop 1 for axis 0"),
    (slice(None, None, 2), ValueError, "slice step must be 1"),
    ((Ellipsis, Ellipsis), IndexError, "an index can only have a single ellipsis ('...')"),
    ((0, 0, 0), IndexError, "too many indices for array: array is 2-dimensional, but 3 were indexed"),
    (None, TypeError, "only integers, slices (`:`), and ellipsis (`...`) are valid indices"),
    ([0, 1], TypeError, "only integers, slices (`:`), and ellipsis (`...`) are valid indices"),
    (1.0, TypeError, "only integers, slices (`:`), and ellipsis (`...`) are valid indices"),
]


@pytest.mark.parametrize("index, exc, message", INDEX_ERRORS, ids=repr)
def test_subscript_errors(a, index, exc, message):
    with pytest.raises(exc) as info:
        a[index]
    assert str(info.value) == message


def test_zero_dim_and_empty_arrays():
    s = quv.asarray(np.float32(2.5))
    for got in (s[()], s[...], s.numpy()):
        assert got.shape == () and got.dtype == np.float32 and got == 2.5
    with pytest.raises(IndexError, match=r"^too many indices for array: array is 0-dimensional, but 1 were indexed$"):
        s[0]
    e = quv.compact(np.zeros((0, 3), np.float64))
    assert e.numpy().shape == (0, 3) and e[:].shape == (0, 3)
    with pytest.raises(IndexError, match=r"^slice start 1 is out of bounds for axis 0 with size 0$"):
        e[1:]


def test_structured_export_keeps_bytes_and_dtype():
    dt = np.dtype({"names": ["a", "b", "v"], "formats": ["<i2", "<f8", ("<f4", (3,))]}, align=True)
    x = np.zeros(5, dt)
    x["a"] = np.arange(5)
    x["b"] = np.linspace(0, 1, 5)
    x["v"] = np.arange(15, dtype=np.float32).reshape(5, 3)
    for a in (quv.asarray(x), quv.compact(x)):
        got = a.numpy()
        assert got.dtype == dt
        assert got.tobytes() == x.tobytes()


def test_tile_by_tile_reads_are_exact():
    # A small read budget makes the export read a compact array in many tiles.
    data = np.random.default_rng(5).integers(0, 1000, size=(37, 41, 5)).astype(np.uint16)
    a = quv.compact(data, params={"block_shape": [8, 8, 5], "read_size": 64})
    np.testing.assert_array_equal(a.numpy(), data)
    np.testing.assert_array_equal(a[3:30, 7, 1:4], data[3:30, 7, 1:4])
    d5 = np.arange(2 * 3 * 4 * 5 * 6, dtype=np.float32).reshape(2, 3, 4, 5, 6)
    b = quv.compact(d5, params={"read_size": 16})
    np.testing.assert_array_equal(b.numpy(), d5)
    np.testing.assert_array_equal(b[1, ..., 2:5], d5[1, ..., 2:5])


# ---- out ---------------------------------------------------------------------------

def test_out_is_filled_and_returned(a):
    out = np.empty((3, 4), np.int32)
    assert a.numpy(out=out) is out
    np.testing.assert_array_equal(out, DATA)
    row = np.empty(4, np.int32)
    assert a.numpy(1, out=row) is row
    np.testing.assert_array_equal(row, DATA[1])


def test_out_strided_view_is_written_in_place(a):
    big = np.full((3, 8), -1, np.int32)
    view = big[:, ::2]
    assert a.numpy(out=view) is view
    np.testing.assert_array_equal(big[:, ::2], DATA)
    assert (big[:, 1::2] == -1).all()
    fortran = np.asfortranarray(np.zeros((3, 4), np.int32))
    a.numpy(out=fortran)
    np.testing.assert_array_equal(fortran, DATA)


def test_large_out_gets_the_same_values_as_a_fresh_array():
    # An `out` far larger than the caches is stored into around them; the
    # values must not change, whatever the start's place within a cache line
    # and whether some rows of the region are cut short by the view.
    rng = np.random.default_rng(11)
    x = rng.standard_normal((2100, 4001)).astype(np.float32)
    y = rng.standard_normal((2100, 4001)).astype(np.float32)
    chain = ((quv.asarray(x) + 1) * y - x) / (y + 3)
    want = ((x + 1) * y - x) / (y + 3)
    np.testing.assert_array_equal(chain.numpy(), want)
    backing = np.full(x.size + 7, -1.0, np.float32)
    for start in (0, 1, 3):
        out = backing[start:start + x.size].reshape(x.shape)
        assert chain.numpy(out=out) is out
        np.testing.assert_array_equal(out, want)
        assert (backing[:start] == -1).all() and (backing[start + x.size:] == -1).all()
        backing[:] = -1
    strided = np.full((2100, 8002), -1.0, np.float32)
    chain.numpy(out=strided[:, ::2])
    np.testing.assert_array_equal(strided[:, ::2], want)
    assert (strided[:, 1::2] == -1).all()
    cast = quv.asarray(x).astype(np.float64)
    out64 = np.empty(x.shape, np.float64)
    np.testing.assert_array_equal(cast.numpy(out=out64), x.astype(np.float64))


def test_large_export_beside_a_python_number():
    # A Python number becomes a cast of a scalar; a large export reads it as
    # one repeated value in a single pass. The values must be NumPy's, the
    # cast's rounding included (2**24 + 1 is 2**24 in float32), into a fresh
    # array, an out at odd starts, and a strided out.
    rng = np.random.default_rng(12)
    x = rng.standard_normal((1500, 3001)).astype(np.float32)
    x[::97, ::89] = np.nan
    qx = quv.asarray(x)
    cases = [
        (qx < 5, x < 5),
        (qx >= 0.1, x >= 0.1),
        (qx + 16777217, x + 16777217),
        (qx * 2.5, x * 2.5),
        (quv.maximum(qx, 0.5), np.maximum(x, np.float32(0.5))),
    ]
    for got, want in cases:
        np.testing.assert_array_equal(got.numpy(), want)
        backing = np.zeros(want.size + 5, want.dtype)
        for start in (1, 3):
            out = backing[start:start + want.size].reshape(want.shape)
            assert got.numpy(out=out) is out
            np.testing.assert_array_equal(out, want)
        strided = np.zeros((want.shape[0], 2 * want.shape[1]), want.dtype)
        got.numpy(out=strided[:, ::2])
        np.testing.assert_array_equal(strided[:, ::2], want)
        assert not strided[:, 1::2].any()


def out_cases():
    ro = np.zeros((3, 4), np.int32)
    ro.flags.writeable = False
    misaligned = np.frombuffer(bytearray(3 * 4 * 4 + 1), dtype=np.uint8)[1:].view(np.int32).reshape(3, 4)
    odd_stride = np.zeros(3 * 4 * 4 + 2 * 3, np.uint8)[:3 * 18].reshape(3, 18)[:, :16].view(np.int32)
    zero = np.lib.stride_tricks.as_strided(np.zeros(4, np.int32), shape=(3, 4), strides=(0, 4), writeable=True)
    return [
        (np.zeros((3, 4), np.float64), ValueError, "out has dtype float64, expected int32"),
        (np.zeros((3, 5), np.int32), ValueError, "out has shape [3, 5], expected [3, 4]"),
        (np.zeros((12,), np.int32), ValueError, "out has shape [12], expected [3, 4]"),
        (ro, ValueError, "out is not writeable"),
        (misaligned, ValueError, "out array is not aligned to 4 bytes"),
        (np.zeros((3, 4), np.int32)[::-1], ValueError, "out array has a negative stride -16 on axis 0, unsupported"),
        (zero, ValueError, "out has a zero stride on axis 0, broadcast views cannot be written into"),
        (odd_stride, ValueError, "out has stride 18 on axis 0, which is not a multiple of the dtype alignment 4"),
        (np.broadcast_to(np.zeros(4, np.int32), (3, 4)), ValueError, "out is not writeable"),
    ]


@pytest.mark.parametrize("out, exc, message", out_cases())
def test_out_refusals(a, out, exc, message):
    before = out.copy()
    with pytest.raises(exc) as info:
        a.numpy(out=out)
    assert str(info.value) == message
    np.testing.assert_array_equal(out, before)


def test_out_that_is_not_an_ndarray():
    a = quv.asarray(DATA)
    with pytest.raises(TypeError) as info:
        a.numpy(out=[0] * 12)
    assert str(info.value) == "'list' object is not an instance of 'ndarray'"
    assert info.value.__notes__ == ["while processing 'out'"]


def test_out_length_one_axes_are_exempt_from_stride_checks():
    col = quv.asarray(np.arange(3, dtype=np.int64).reshape(3, 1))
    base = np.zeros(3, np.int64)
    zero = np.lib.stride_tricks.as_strided(base, shape=(3, 1), strides=(8, 0), writeable=True)
    col.numpy(out=zero)
    np.testing.assert_array_equal(base, [0, 1, 2])
    neg = np.zeros((3, 2), np.int64)[:, ::-1][:, :1]
    assert neg.strides[1] < 0 or neg.shape[1] == 1
    col.numpy(out=neg)
    np.testing.assert_array_equal(neg[:, 0], [0, 1, 2])


def test_zero_size_out_skips_alignment_and_stride_checks():
    e = quv.asarray(np.zeros((0, 4), np.int32))
    out = np.frombuffer(bytearray(1), np.uint8)[1:].view(np.int32).reshape(0, 4)
    assert e.numpy(out=out) is out


def test_out_overlapping_the_source_is_read_before_written():
    y = np.arange(10.0)
    a = quv.asarray(y[:8])
    a.numpy(out=y[2:10])
    np.testing.assert_array_equal(y, [0, 1, 0, 1, 2, 3, 4, 5, 6, 7])

    m = np.arange(16, dtype=np.int32).reshape(4, 4)
    t = quv.asarray(m[:, ::-1].copy())  # independent memory: written in place
    t.numpy(out=m)
    np.testing.assert_array_equal(m, np.arange(16, dtype=np.int32).reshape(4, 4)[:, ::-1])

    z = np.arange(12, dtype=np.int64).reshape(3, 4)
    quv.asarray(z[0]).numpy(out=z[2])  # the same memory region read and written
    np.testing.assert_array_equal(z[2], [0, 1, 2, 3])
    w = np.arange(12, dtype=np.int64).reshape(3, 4)
    quv.asarray(w[:, 1:]).numpy(out=w[:, :3])
    np.testing.assert_array_equal(w, np.array([[1, 2, 3, 3], [5, 6, 7, 7], [9, 10, 11, 11]]))


# ---- plain ---------------------------------------------------------------------------

def test_plain_cuts_to_a_numpy_backed_leaf(a):
    p = a.plain()
    assert str(p) == "Array(shape=(3, 4,), dtype=i32, storage=Plain)"
    np.testing.assert_array_equal(p.numpy(), DATA)
    row = a.plain(1)
    np.testing.assert_array_equal(row.numpy(), DATA[1])
    scalar = quv.asarray(np.arange(5, dtype=np.uint16)).plain(3)
    assert str(scalar) == "Array(shape=(), dtype=u16, storage=Scalar)"
    assert scalar.numpy() == 3


def test_plain_index_errors():
    with pytest.raises(IndexError):
        quv.asarray(DATA).plain(5)
