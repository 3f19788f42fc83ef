"""The axis reductions sum, mean, product, min, max, any and all: values
against NumPy over plain, compact and lazy inputs, every axis form and
keepdims, result dtypes, refusals, empty inputs and NaN rules."""

import itertools
import os
import tempfile

import numpy as np
import pytest

import quv

INTS = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64]
FLOATS = [np.float16, np.float32, np.float64]
COMPLEX = [np.complex64, np.complex128]
ALL = [np.bool_] + INTS + FLOATS + COMPLEX

# Result dtypes of sum and product (bool and unsigned widen to u64, signed to
# i64) and of mean (f64 for bool and integers).
WIDE = {np.bool_: np.uint64, **{t: (np.int64 if np.dtype(t).kind == "i" else np.uint64) for t in INTS}}


def sum_dtype(t):
    return np.dtype(WIDE.get(t, t))


def mean_dtype(t):
    return np.dtype(np.float64 if t in WIDE else t)


def data(t, shape, seed=0, low=-3, high=4):
    """Small integer values, so that every sum and product is exact."""
    rng = np.random.default_rng(seed)
    x = rng.integers(low, high, size=shape)
    if t is np.bool_:
        return x > 0
    if np.dtype(t).kind == "u":
        x = np.abs(x)
    if np.dtype(t).kind == "c":
        return (x + 1j * rng.integers(low, high, size=shape)).astype(t)
    return x.astype(t)


def inputs(x):
    """The same values as a plain, a compact and a lazy (flipped twice) input."""
    return {
        "plain": quv.asarray(x),
        "compact": quv.compact(x, params={"block_shape": [2] * x.ndim} if x.ndim else None),
        "lazy": quv.flip(quv.flip(quv.compact(x), 0), 0) if x.ndim else quv.asarray(x),
    }


AXES = [None, 0, 1, -1, -2, (0, 2), (2, 0), (0, 1, 2), ()]


@pytest.mark.parametrize("t", ALL, ids=lambda t: np.dtype(t).name)
@pytest.mark.parametrize("kind", ["plain", "compact", "lazy"])
def test_sum_mean_against_numpy(t, kind):
    x = data(t, (4, 5, 6))
    a = inputs(x)[kind]
    for axis, keepdims in itertools.product(AXES, (False, True)):
        got = quv.sum(a, axis=axis, keepdims=keepdims).numpy()
        want = x.sum(axis=axis, keepdims=keepdims, dtype=sum_dtype(t))
        assert got.dtype == sum_dtype(t)
        np.testing.assert_array_equal(got, want, err_msg=f"sum axis={axis}")
        m = a.mean(axis=axis, keepdims=keepdims).numpy()
        assert m.dtype == mean_dtype(t)
        want_m = x.astype(np.complex128 if np.dtype(t).kind == "c" else np.float64).mean(axis=axis, keepdims=keepdims)
        rtol = 1e-3 if t is np.float16 else 1e-6
        np.testing.assert_allclose(m, want_m, rtol=rtol, atol=rtol, err_msg=f"mean axis={axis}")


@pytest.mark.parametrize("t", INTS + FLOATS + COMPLEX, ids=lambda t: np.dtype(t).name)
def test_product_against_numpy(t):
    x = data(t, (3, 4, 5), low=-2, high=3)
    for kind, a in inputs(x).items():
        for axis in AXES:
            got = quv.product(a, axis=axis).numpy()
            assert got.dtype == sum_dtype(t)
            np.testing.assert_array_equal(got, x.prod(axis=axis, dtype=sum_dtype(t)), err_msg=f"{kind} {axis}")
    assert quv.product(data(t, (2, 3)), 1, keepdims=True).shape == (2, 1)
    assert quv.asarray(data(t, (2, 3))).prod(axis=0).shape == (3,)


@pytest.mark.parametrize("t", [np.bool_] + INTS + FLOATS, ids=lambda t: np.dtype(t).name)
def test_min_max_against_numpy(t):
    x = data(t, (4, 5, 6), low=-100, high=100)
    for kind, a in inputs(x).items():
        for axis, keepdims in itertools.product(AXES, (False, True)):
            for name in ("min", "max"):
                got = getattr(quv, name)(a, axis=axis, keepdims=keepdims).numpy()
                assert got.dtype == np.dtype(t)
                want = getattr(np, name)(x, axis=axis, keepdims=keepdims)
                np.testing.assert_array_equal(got, want, err_msg=f"{kind} {name} {axis}")


@pytest.mark.parametrize("t", ALL, ids=lambda t: np.dtype(t).name)
def test_any_all_cast_to_bool(t):
    x = data(t, (4, 5, 6), low=-1, high=2)
    for kind, a in inputs(x).items():
        for axis in AXES:
            for name in ("any", "all"):
                got = getattr(quv, name)(a, axis=axis).numpy()
                assert got.dtype == np.bool_
                np.testing.assert_array_equal(got, getattr(np, name)(x, axis=axis), err_msg=f"{kind} {name} {axis}")


def test_long_axes_and_many_tiles():
    # Long reduced axes cut into many tiles and runs of every length; the
    # sums of small integers are exact, so the grouping cannot show.
    rng = np.random.default_rng(5)
    x = rng.integers(-50, 50, size=(300, 257)).astype(np.float64)
    params = {"block_shape": [7, 33], "read_size": (64, 512)}
    for a in (quv.compact(x, params=params), quv.asarray(x), quv.asarray(np.asfortranarray(x)), quv.asarray(x.T).T):
        for axis in (None, 0, 1):
            np.testing.assert_array_equal(a.sum(axis=axis).numpy(), x.sum(axis=axis))
            np.testing.assert_array_equal(a.max(axis=axis).numpy(), x.max(axis=axis))
            np.testing.assert_array_equal(a.mean(axis=axis).numpy(), x.sum(axis=axis) / (x.size // np.size(x.sum(axis=axis))))
    # Views whose reads may come with negative strides.
    v = x[::-1, ::-1]
    f = quv.flip(quv.asarray(x), [0, 1])
    np.testing.assert_array_equal(f.sum(axis=0).numpy(), v.sum(axis=0))
    np.testing.assert_array_equal(f.min(axis=1).numpy(), v.min(axis=1))
    np.testing.assert_array_equal(quv.asarray(x[:, ::3]).sum(axis=1).numpy(), x[:, ::3].sum(axis=1))


def test_sub_region_reads_equal_the_full_result():
    x = np.arange(6 * 7 * 8, dtype=np.int32).reshape(6, 7, 8) % 11
    a = quv.compact(x, params={"block_shape": [2, 3, 4]})
    for node in (a.sum(axis=1), a.max(axis=(0,)), a.mean(axis=2), quv.any(a, axis=1)):
        full = node.numpy()
        np.testing.assert_array_equal(node.numpy((slice(1, 4), slice(2, 5))), full[1:4, 2:5])
        np.testing.assert_array_equal(node.numpy(2), full[2])
    s = (a + 1).sum(axis=(0, 2))
    np.testing.assert_array_equal(s.numpy(slice(3, 6)), (x + 1).sum(axis=(0, 2))[3:6])


def test_reduction_of_a_lazy_expression():
    x = np.arange(64, dtype=np.float32).reshape(8, 8)
    a = quv.compact(x)
    np.testing.assert_array_equal((a + 1).sum(axis=0).numpy(), (x + 1).sum(axis=0))
    np.testing.assert_array_equal(((a * 2).sum(axis=1) + 1).numpy(), (x * 2).sum(axis=1) + 1)
    # A reduction of a reduction.
    np.testing.assert_array_equal(a.sum(axis=0).max().numpy(), x.sum(axis=0).max())


def test_archive_input():
    x = np.arange(40 * 30, dtype=np.uint16).reshape(40, 30)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "a.quv")
        quv.write_array(quv.compact(x), path)
        a = quv.read_array(path)
        np.testing.assert_array_equal(a.sum(axis=0).numpy(), x.sum(axis=0, dtype=np.uint64))
        np.testing.assert_array_equal(a.min(axis=1).numpy(), x.min(axis=1))


# ---- Axes, keepdims and refusals ------------------------------------------------


def test_axis_forms():
    x = data(np.int32, (4, 5, 6))
    assert quv.sum(x).shape == ()
    np.testing.assert_array_equal(quv.sum(x, 0).numpy(), quv.sum(x, axis=0).numpy())
    np.testing.assert_array_equal(quv.sum(x, axis=-1).numpy(), x.sum(axis=2))
    assert quv.sum(x, axis=[]).shape == (4, 5, 6)
    assert quv.sum(x, axis=[], keepdims=True).shape == (4, 5, 6)
    assert quv.sum(x, axis=[2, 0], keepdims=True).shape == (1, 5, 1)
    assert quv.sum(x, axis=(0, 1), keepdims=True).shape == (1, 1, 6)
    assert quv.sum(x, keepdims=True).shape == (1, 1, 1)
    assert quv.sum(5).numpy() == 5 and quv.sum(5).dtype == np.int64
    assert quv.sum(np.float32(2.5)).numpy() == 2.5
    assert str(quv.sum(quv.asarray(x), axis=0)) == "Array(shape=(5, 6,), dtype=i64, storage=Sum<Plain>)"
    assert str(quv.mean(x, 0, keepdims=True)).endswith("storage=InsertAxis<Mean<Plain>>)")


@pytest.mark.parametrize("name", ["sum", "mean", "product", "min", "max", "any", "all"])
def test_axis_refusals(name):
    f = getattr(quv, name)
    x = data(np.int32, (2, 3))
    with pytest.raises(ValueError, match=r"^axis 0 is out of bounds for array of dimension 0$"):
        f(np.int32(1), axis=0)
    with pytest.raises(ValueError, match=r"^axis -3 is out of bounds for array of dimension 2$"):
        f(x, axis=-3)
    with pytest.raises(ValueError, match=r"^Number of dimensions 9 exceeds the maximum supported 8$"):
        f(x, axis=list(range(9)))
    with pytest.raises(RuntimeError, match=r"^duplicate axis 1$"):
        f(x, axis=(1, -1))
    with pytest.raises(RuntimeError, match=r"^duplicate axis 0$"):
        f(x, axis=[0, 0])
    with pytest.raises(TypeError):
        f(x, keepdims=1)
    with pytest.raises(TypeError):
        f(x, 0, True)  # keepdims is keyword-only
    # The axis is checked before the element type.
    with pytest.raises(ValueError):
        quv.max(np.zeros((2, 2), np.complex64), axis=5)


def test_dtype_refusals():
    with pytest.raises(RuntimeError, match=r"^Op product does not support operands with dtypes \[bool\]$"):
        quv.product(np.ones(3, bool))
    with pytest.raises(RuntimeError, match=r"^Op max does not support operands with dtypes \[Complex<f32>\]$"):
        quv.max(np.ones(3, np.complex64))
    with pytest.raises(RuntimeError, match=r"^Op min does not support operands with dtypes \[Complex<f64>\]$"):
        quv.asarray(np.ones(3, np.complex128)).min()


def test_empty_inputs():
    z = np.zeros((3, 0), np.float32)
    for axis in (1, None):
        s = quv.sum(z, axis=axis).numpy()
        assert np.all(s == 0) and np.all(np.signbit(s))  # a floating sum of nothing is -0.0
    np.testing.assert_array_equal(quv.sum(np.zeros((3, 0), np.int8), axis=1).numpy(), [0, 0, 0])
    c = quv.sum(np.zeros((2, 0), np.complex64), axis=1).numpy()
    assert np.all(np.signbit(c.real)) and not np.any(np.signbit(c.imag))
    np.testing.assert_array_equal(quv.product(z, axis=1).numpy(), [1, 1, 1])
    np.testing.assert_array_equal(quv.any(z, axis=1).numpy(), [False] * 3)
    np.testing.assert_array_equal(quv.all(z, axis=1).numpy(), [True] * 3)
    for name in ("min", "max", "mean"):
        with pytest.raises(RuntimeError, match=r"^reduction on empty dimension not supported$"):
            getattr(quv, name)(z, axis=1)
        with pytest.raises(RuntimeError, match=r"^reduction on empty dimension not supported$"):
            getattr(quv, name)(z)
        # Zero extents in kept axes only: an empty result, no error.
        assert getattr(quv, name)(z, axis=0).numpy().shape == (0,)
    # A repeated axis is found before the empty one.
    with pytest.raises(RuntimeError, match=r"^duplicate axis 0$"):
        quv.min(np.zeros((0, 2)), axis=(0, 0))


def test_nan_rules():
    x = np.array([[1.0, np.nan, 5.0], [2.0, -np.inf, 0.0]], np.float32)
    for name in ("min", "max"):
        got = getattr(quv, name)(x, axis=1).numpy()
        assert np.isnan(got[0]) and got[1] == getattr(np, name)(x[1])
        assert got[0].view(np.uint32) == 0x7FC00000  # the canonical quiet NaN
    assert np.isnan(quv.sum(x).numpy()) and np.isnan(quv.mean(x, axis=1).numpy()[0])
    h = np.array([0x7C01, 0x0000], np.uint16).view(np.float16)
    assert quv.max(h).numpy().view(np.uint16) == 0x7E00
    assert quv.max(h[:1]).numpy().view(np.uint16) == 0x7C01  # one element comes back bit for bit
    np.testing.assert_array_equal(quv.max(np.array([0.0, -0.0])).numpy(), -0.0)
    assert np.signbit(quv.max(np.array([0.0, -0.0])).numpy())


def test_bool_bytes_count_when_non_zero():
    raw = np.array([2, 0, 4, 254, 0, 1, 128] + [0] * 20, np.uint8)
    b = raw.view(np.bool_)
    for a in (b, b.reshape(3, 9)):
        assert quv.sum(a).numpy() == 5
        assert quv.any(a).numpy() and not quv.all(a).numpy()
        assert quv.max(a).numpy() and not quv.min(a).numpy()
        assert quv.mean(a).numpy() == 5 / 27
    out = quv.max(b.reshape(3, 9), axis=1).numpy()
    assert out.view(np.uint8).tolist() == [1, 0, 0]
    assert quv.all(raw[:4].view(np.bool_)[[0, 2, 3]]).numpy()


# ---- Mean ----------------------------------------------------------------------


def test_integer_means_do_not_wrap():
    big = np.array([2**63 - 1, 2**63 - 1, 2**63 - 1], np.int64)
    assert quv.mean(big).numpy() == float(2**63 - 1)
    u = np.full(1000, 2**64 - 1, np.uint64)
    assert quv.mean(u).numpy() == float(2**64 - 1)
    assert quv.mean(np.array([-128, -127], np.int8)).numpy() == -127.5
    assert quv.mean(np.array([1, 2], np.int32)).numpy() == 1.5
    assert quv.mean(np.array([True, False, True, True])).numpy() == 0.75
    # The sum itself still wraps, as integer sums do.
    assert quv.sum(np.array([2**63 - 1, 1], np.int64)).numpy() == -(2**63)


def test_f16_and_complex_means():
    h = np.zeros(65520, np.float16)
    h[3] = 1.0
    m = quv.mean(h).numpy()
    assert m.dtype == np.float16 and m == np.float16(1.0 / 65520)
    h = np.zeros(2049, np.float16)
    h[0] = 2048
    assert quv.mean(h).numpy() == np.float16(np.float32(2048) / np.float32(2049))
    c = np.array([np.inf + 0j], np.complex128)
    m = quv.mean(c).numpy()
    assert m.real == np.inf and m.imag == 0.0
    z = np.array([1 + 2j, 2 + 5j], np.complex64)
    assert quv.mean(z).numpy() == np.complex64(1.5 + 3.5j)


def test_methods_delegate():
    x = data(np.int16, (3, 4))
    a = quv.asarray(x)
    np.testing.assert_array_equal(a.sum(axis=1).numpy(), x.sum(axis=1))
    np.testing.assert_array_equal(a.prod(0, keepdims=True).numpy(), x.prod(axis=0, keepdims=True))
    np.testing.assert_array_equal(a.min().numpy(), x.min())
    np.testing.assert_array_equal(a.max(axis=-1).numpy(), x.max(axis=-1))
    np.testing.assert_array_equal(a.any(axis=0).numpy(), x.any(axis=0))
    np.testing.assert_array_equal(a.all(axis=1).numpy(), x.all(axis=1))
    np.testing.assert_allclose(a.mean(axis=0).numpy(), x.mean(axis=0))
