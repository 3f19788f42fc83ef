"""var and std (with ddof) and argmin and argmax: values against NumPy over
plain, compact, strided and lazy inputs, result dtypes, keepdims, the axis
rules, ties and NaNs, reads of sub-regions, long axes cut into many tiles,
and the refusals."""

import itertools

import numpy as np
import pytest

import quv

INTS = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64]
FLOATS = [np.float16, np.float32, np.float64]
COMPLEX = [np.complex64, np.complex128]
# NumPy warns where n - ddof <= 0; both sides give NaN there.
pytestmark = pytest.mark.filterwarnings("ignore:Degrees of freedom", "ignore:invalid value encountered")

MOMENT_TYPES = [np.bool_] + INTS + FLOATS + COMPLEX
ARG_TYPES = [np.bool_] + INTS + FLOATS

# Output dtype of var and std: f64 for bool and integers, the part type for
# complex, the type itself otherwise.
MOMENT_OUT = {np.float16: np.float16, np.float32: np.float32, np.complex64: np.float32}
RTOL = {np.float16: 2e-3, np.float32: 2e-5}


def moment_dtype(t):
    return np.dtype(MOMENT_OUT.get(t, np.float64))


def data(t, shape, seed=0):
    rng = np.random.default_rng(seed)
    if t is np.bool_:
        return rng.integers(0, 2, size=shape).astype(bool)
    kind = np.dtype(t).kind
    if kind in "iu":
        info = np.iinfo(t)
        # Full-range values, and few distinct ones (ties) in every other row.
        x = rng.integers(info.min, info.max, size=shape, dtype=t, endpoint=True)
        small = rng.integers(0, 4, size=shape).astype(t)
        return np.where(np.arange(shape[0]).reshape((-1,) + (1,) * (len(shape) - 1)) % 2 == 0, x, small)
    x = np.round(rng.normal(scale=20.0, size=shape), 1)
    if kind == "c":
        return (x + 1j * np.round(rng.normal(scale=20.0, size=shape), 1)).astype(t)
    return x.astype(t)


def inputs(x):
    """The same values as a plain, a compact, a strided and a lazy input."""
    return {
        "plain": quv.asarray(x),
        "compact": quv.compact(x, params={"block_shape": [2, 3, 4][: x.ndim]}),
        "strided": quv.asarray(np.asfortranarray(x)),
        "lazy": quv.flip(quv.flip(quv.compact(x), 0), 0),
    }


def wide(x):
    return x.astype(np.complex128 if x.dtype.kind == "c" else np.float64)


# ---- var and std ---------------------------------------------------------------

AXES = [None, 0, 1, -1, (0, 2), (2, 0), (0, 1, 2), ()]


@pytest.mark.parametrize("t", MOMENT_TYPES, ids=lambda t: np.dtype(t).name)
@pytest.mark.parametrize("kind", ["plain", "compact", "strided", "lazy"])
def test_var_std_against_numpy(t, kind):
    x = data(t, (4, 5, 6))
    a = inputs(x)[kind]
    rtol = RTOL.get(MOMENT_OUT.get(t), 1e-12)
    for axis, keepdims, ddof in itertools.product(AXES, (False, True), (0.0, 1.0, -0.5, 2.5)):
        want_v = np.var(wide(x), axis=axis, keepdims=keepdims, ddof=ddof)
        for name, want in (("var", want_v), ("std", np.sqrt(want_v))):
            got = getattr(quv, name)(a, axis=axis, keepdims=keepdims, ddof=ddof).numpy()
            assert got.dtype == moment_dtype(t)
            assert got.shape == np.shape(want)
            np.testing.assert_allclose(got.astype(np.float64), want, rtol=rtol, atol=0,
                                       err_msg=f"{name} axis={axis} ddof={ddof}")


def test_var_std_worked_examples():
    f = np.array([2, 4, 4, 4, 5, 5, 7, 9], np.float32)
    assert quv.var(f).numpy() == 4.0 and quv.std(f).numpy() == 2.0
    assert quv.var(f, ddof=1).numpy() == np.float32(32 / 7)
    assert quv.std(f, ddof=1).numpy() == np.sqrt(np.float32(32 / 7))
    b = np.array([True, False])
    assert quv.var(b).numpy() == 0.25 and quv.std(b).numpy() == 0.5
    c = np.array([1 + 1j, -1 - 1j], np.complex64)
    assert quv.var(c).numpy() == 2.0 and quv.var(c).dtype == np.float32
    # The root before the rounding to f16: the variance 90000 is beyond f16,
    # the standard deviation 300 is not.
    h = np.array([-300, 300], np.float16)
    assert quv.std(h).numpy() == 300.0 and quv.std(h).dtype == np.float16
    assert quv.var(h).numpy() == np.inf


def test_ddof_edges():
    x = np.array([[1.0, 2.0, 3.0], [4.0, 4.0, 4.0]])
    v = lambda ddof: quv.var(x, axis=1, ddof=ddof).numpy()  # noqa: E731
    np.testing.assert_array_equal(v(-1), [0.5, 0.0])  # ddof=-1 divides by n + 1
    np.testing.assert_array_equal(v(0.5), [0.8, 0.0])  # and 0.5 by n - 0.5
    np.testing.assert_array_equal(v(-np.inf), [0.0, 0.0])
    for ddof in (3, 4.0, np.inf, np.nan):
        for name in ("var", "std"):
            assert np.isnan(getattr(quv, name)(x, axis=1, ddof=ddof).numpy()).all(), (name, ddof)
    for t in (np.float16, np.float32):
        assert np.isnan(quv.var(x.astype(t), axis=1, ddof=3).numpy()).all()
    # One element per cell: +0.0 below ddof 1.
    one = quv.std(np.array([[7.5]]), axis=0).numpy()
    assert one.tolist() == [0.0] and not np.signbit(one).any()


def test_nan_and_infinite_elements():
    x = np.array([[1.0, np.inf, 2.0], [1.0, 2.0, np.nan], [1e300, -1e300, 0.0]])
    got = quv.var(x, axis=1).numpy()
    assert np.isnan(got[:2]).all() and got[2] == np.inf


def test_ddof_is_a_keyword_taken_as_a_float():
    x = np.arange(5.0)
    assert quv.var(x, ddof=1).numpy() == quv.var(x, ddof=1.0).numpy() == 2.5
    assert quv.var(x, ddof=np.float32(1)).numpy() == 2.5
    with pytest.raises(TypeError):
        quv.var(x, None, False, 1)
    with pytest.raises(TypeError) as info:
        quv.std(x, ddof="1")
    assert info.value.__notes__ == ["while processing 'ddof'"]


def test_bool_bytes_count_when_non_zero():
    raw = np.array([2, 0, 255, 0, 128, 0, 3, 0] * 3, np.uint8)
    b = raw.view(np.bool_)
    for a in (b, quv.compact(b), b.reshape(3, 8)):
        assert quv.var(a).numpy() == 0.25
        assert quv.std(a).numpy() == 0.5
    np.testing.assert_array_equal(quv.var(b.reshape(3, 8), axis=1).numpy(), [0.25] * 3)
    assert quv.argmax(raw[:4].view(np.bool_)).numpy() == 0
    assert quv.argmin(np.array([5, 255, 0, 1], np.uint8).view(np.bool_)).numpy() == 2
    assert quv.argmax(np.array([0, 0, 9, 1], np.uint8).view(np.bool_)).numpy() == 2


# ---- argmin and argmax -----------------------------------------------------------


@pytest.mark.parametrize("t", ARG_TYPES, ids=lambda t: np.dtype(t).name)
@pytest.mark.parametrize("kind", ["plain", "compact", "strided", "lazy"])
def test_argmin_argmax_against_numpy(t, kind):
    x = data(t, (5, 19, 6), seed=3)
    if np.dtype(t).kind == "f":
        x[1, 4, :] = np.nan
        x[1, 11, ::2] = np.nan
        x[3, :, 2] = np.nan
    a = inputs(x)[kind]
    for name, axis, keepdims in itertools.product(("argmin", "argmax"), (0, 1, 2, -1, -3), (False, True)):
        got = getattr(quv, name)(a, axis=axis, keepdims=keepdims).numpy()
        want = getattr(np, name)(x, axis=axis, keepdims=keepdims)
        assert got.dtype == np.uint64
        assert got.shape == want.shape
        np.testing.assert_array_equal(got, want, err_msg=f"{name} axis={axis}")


def test_worked_example_and_sub_regions():
    x = np.array([[7, 2, 9], [3, 8, 1]], np.int16)
    assert quv.argmax(x, axis=1).numpy().tolist() == [2, 1]
    assert quv.argmax(x, axis=0).numpy().tolist() == [0, 1, 0]
    assert quv.argmin(x, axis=1).numpy().tolist() == [1, 2]
    assert quv.argmin(x, axis=0).numpy().tolist() == [1, 0, 1]
    # Indices count from the start of the axis, not of the region read.
    assert quv.argmin(x, axis=0).numpy(slice(1, 3)).tolist() == [0, 1]


def test_sub_region_reads_equal_the_full_result():
    x = data(np.float32, (6, 40, 8), seed=9)
    x[2, 5:30:7, 3] = np.nan
    a = quv.compact(x, params={"block_shape": [2, 8, 4]})
    for node in (a.argmin(1), a.argmax(0), a.argmax(2)):
        full = node.numpy()
        np.testing.assert_array_equal(node.numpy((slice(1, 4), slice(2, 5))), full[1:4, 2:5])
        np.testing.assert_array_equal(node.numpy(2), full[2])
    for node in (a.var(axis=1), a.std(axis=(0, 2), ddof=1)):
        full = node.numpy()
        region = (slice(1, 4), slice(2, 5)) if full.ndim == 2 else slice(3, 30)
        np.testing.assert_allclose(node.numpy(region), full[region], rtol=1e-6)


def test_long_axes_cut_into_many_tiles():
    rng = np.random.default_rng(4)
    x = rng.integers(-1000, 1000, size=(1500, 37)).astype(np.float64)
    x[1000, :] = 5000.0
    x[1200, :] = 5000.0  # a later tie
    x[:, 7] = 0.0
    x[[300, 900, 1400], 9] = np.nan  # several NaNs: the first one
    x[[17, 16, 1499], 11] = np.nan
    params = {"block_shape": [16, 8], "read_size": (64, 512)}
    for a in (quv.compact(x, params=params), quv.asarray(np.asfortranarray(x)), quv.flip(quv.asarray(x[::-1].copy()), 0)):
        for name in ("argmin", "argmax"):
            np.testing.assert_array_equal(getattr(quv, name)(a, 0).numpy(), getattr(np, name)(x, 0))
            np.testing.assert_array_equal(getattr(quv, name)(quv.permute_axes(a), 1).numpy(),
                                          getattr(np, name)(x, 0))
        got = quv.argmax(a, 0).numpy()
        assert got[0] == 1000 and got[7] == 0 and got[9] == 300 and got[11] == 16
        np.testing.assert_allclose(quv.var(a, 0, ddof=1).numpy(), np.var(x, 0, ddof=1), rtol=1e-12)
        np.testing.assert_allclose(quv.std(a).numpy(), np.std(x), rtol=1e-12, equal_nan=True)


def test_ties_and_signed_zeros_give_the_first_position():
    assert quv.argmax(np.array([1, 3, 3, 0], np.uint8)).numpy() == 1
    assert quv.argmin(np.full(40, 7, np.int64)).numpy() == 0
    assert quv.argmax(np.array([-0.0, 0.0])).numpy() == 0
    assert quv.argmin(np.array([0.0, -0.0], np.float16)).numpy() == 0
    for n in (3, 16, 40, 100):
        x = np.zeros(n)
        x[[n // 3, n - 1]] = np.nan
        assert quv.argmin(x).numpy() == n // 3 and quv.argmax(x).numpy() == n // 3


def test_axis_rules():
    x = np.arange(12.0).reshape(3, 4)
    one = quv.argmax(np.array([1, 5, 2]))
    assert one.shape == () and one.dtype == np.uint64 and one.numpy() == 1
    assert quv.argmax(np.array([1, 5, 2]), keepdims=True).shape == (1,)
    assert quv.argmin(x, axis=-1, keepdims=True).shape == (3, 1)
    assert quv.argmin(x, 0, keepdims=True).numpy().tolist() == [[0, 0, 0, 0]]
    for arr in (x, np.float64(1.0), np.zeros((2, 2, 2))):
        for name in ("argmin", "argmax"):
            with pytest.raises(ValueError, match=r"^axis must be specified for arrays with ndim != 1$"):
                getattr(quv, name)(arr)
            with pytest.raises(ValueError, match=r"^axis must be specified for arrays with ndim != 1$"):
                getattr(quv.asarray(arr), name)()
    with pytest.raises(ValueError, match=r"^axis 2 is out of bounds for array of dimension 2$"):
        quv.argmax(x, 2)
    with pytest.raises(ValueError, match=r"^axis -3 is out of bounds for array of dimension 2$"):
        quv.argmin(x, axis=-3)
    # The axis is checked before the dtype.
    with pytest.raises(ValueError, match="out of bounds"):
        quv.argmax(np.zeros((2, 2), np.complex64), 5)


def test_refusals():
    c = np.zeros((2, 3), np.complex64)
    for name in ("argmin", "argmax"):
        with pytest.raises(RuntimeError, match=rf"^Op {name} does not support operands with dtypes \[Complex<f32>\]$"):
            getattr(quv, name)(c, 0)
    x = np.zeros((0, 3))
    for call in (lambda: quv.var(x, axis=0), lambda: quv.std(x), lambda: quv.argmin(x, 0),
                 lambda: quv.argmax(np.zeros(0))):
        with pytest.raises(RuntimeError, match=r"^reduction on empty dimension not supported$"):
            call()
    # An empty axis that is kept gives an empty result.
    assert quv.var(x, axis=1).numpy().shape == (0,)
    assert quv.argmax(x, 1).numpy().shape == (0,)
    with pytest.raises(RuntimeError, match=r"^duplicate axis 0$"):
        quv.var(np.zeros((2, 2)), axis=(0, 0))
    with pytest.raises(RuntimeError, match=r"^duplicate axis 1$"):
        quv.std(np.zeros((2, 2)), axis=(1, -1))
    # A repetition is found before emptiness.
    with pytest.raises(RuntimeError, match=r"^duplicate axis 0$"):
        quv.var(x, axis=(0, 0))
    with pytest.raises(RuntimeError, match=r"^Op var does not support operands with dtypes \[.*\]$"):
        quv.var(np.zeros(2, [("a", "i4")]))


def test_zero_dimensional_and_no_axes():
    assert quv.var(5).numpy() == 0.0 and quv.var(5).shape == ()
    r = quv.std(np.array([[1.0, 2.0]]), axis=[], keepdims=True)
    assert r.shape == (1, 2) and r.numpy().tolist() == [[0.0, 0.0]]


def test_methods_and_lazy_inputs():
    x = data(np.float64, (8, 9), seed=2)
    a = quv.compact(x)
    np.testing.assert_allclose(a.var(1, ddof=1).numpy(), x.var(1, ddof=1), rtol=1e-12)
    np.testing.assert_allclose(a.std(keepdims=True).numpy(), x.std(keepdims=True), rtol=1e-12)
    np.testing.assert_array_equal(a.argmax(0).numpy(), x.argmax(0))
    np.testing.assert_array_equal((a * 2 - 1).argmin(axis=1).numpy(), (x * 2 - 1).argmin(axis=1))
    np.testing.assert_allclose(quv.var(a + 1, 0).numpy(), (x + 1).var(0), rtol=1e-12)
    # A reduction of a reduction.
    np.testing.assert_array_equal(quv.argmax(quv.var(a, 1)).numpy(), x.var(1).argmax())
