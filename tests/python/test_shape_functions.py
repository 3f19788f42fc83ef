"""The shape, reordering, joining and selection functions (slice, reshape,
flatten, broadcast, flip, roll, tile, repeat, concatenate, stack, insert_axis,
unsqueeze, remove_axis, squeeze, permute_axes), checked against NumPy over
plain and compact inputs, whole and by random sub-regions; their argument
errors with exact texts and order; and the identity shortcuts."""

import numpy as np
import pytest

import quv
from shape_support import KINDS, make, raises


def random_index(shape, rng):
    idx = []
    for n in shape:
        choice = int(rng.integers(3)) if n > 0 else 0
        if choice == 0:
            idx.append(slice(None))
        elif choice == 1:
            idx.append(int(rng.integers(n)))
        else:
            lo, hi = sorted(int(v) for v in rng.integers(0, n + 1, 2))
            idx.append(slice(lo, hi))
    return tuple(idx)


def check(result, expected, seed=0, regions=8):
    """The whole result, an out-buffer read and random regions match NumPy."""
    expected = np.asarray(expected)
    assert isinstance(result, quv.Array)
    assert result.shape == expected.shape
    assert result.dtype == expected.dtype
    np.testing.assert_array_equal(result.numpy(), expected)
    out = np.empty_like(expected)
    assert result.numpy(out=out) is out
    np.testing.assert_array_equal(out, expected)
    rng = np.random.default_rng(seed)
    for _ in range(regions):
        idx = random_index(expected.shape, rng)
        np.testing.assert_array_equal(result[idx], expected[idx])
        np.testing.assert_array_equal(result.numpy(idx), expected[idx])
        # The same region through a slice view of the result.
        np.testing.assert_array_equal(quv.slice(result, idx).numpy(), expected[idx])


X3 = np.arange(4 * 5 * 6, dtype=np.int32).reshape(4, 5, 6)
A = np.arange(12).reshape(3, 4)
B = np.arange(5)


# ---- Against NumPy ---------------------------------------------------------


@pytest.mark.parametrize("kind", KINDS)
def test_slice_random_indices(kind):
    a = make(X3, kind)
    rng = np.random.default_rng(1)
    for i in range(40):
        idx = random_index(X3.shape, rng)
        if i % 3 == 0:
            # Ellipsis in front or behind, standing for the leading or trailing axes.
            idx = (Ellipsis,) + idx[1:] if i % 2 else idx[:2] + (Ellipsis,)
        check(quv.slice(a, idx), X3[idx], seed=i, regions=2)
    # Nested slices read through both views.
    inner = quv.slice(quv.slice(a, (slice(1, 4), slice(None), slice(2, 6))), (slice(1, 3), 2))
    check(inner, X3[1:4, :, 2:6][1:3, 2])


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("shape_in, shape", [
    ((4, 5, 6), [6, 20]), ((4, 5, 6), (-1, 3)), ((4, 5, 6), 120), ((4, 5, 6), [2, -1, 3, 5]),
    ((4, 5, 6), [5, 4, 6]), ((4, 5, 6), [1, 120, 1]), ((12,), [3, 2, 2]), ((3, 4), [4, 3]),
    ((0, 3), [3, 0]), ((), [1, 1]), ((1,), []),
])
def test_reshape(kind, shape_in, shape):
    x = np.arange(int(np.prod(shape_in)), dtype=np.float64).reshape(shape_in)
    check(quv.reshape(make(x, kind), shape), x.reshape(shape))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("shape_in", [(4, 5, 6), (3, 1), (), (0, 4), (7,)])
def test_flatten(kind, shape_in):
    x = np.arange(int(np.prod(shape_in)), dtype=np.uint16).reshape(shape_in)
    check(quv.flatten(make(x, kind)), x.reshape(-1))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("shape_in, target, expected", [
    ((1, 3), [4, 3], (4, 3)), ((1, 3), [4, -1], (4, 3)), ((3, 1), [-1, 5], (3, 5)),
    ((1, 1, 2), [3, 4, 2], (3, 4, 2)), ((1, 3), [0, 3], (0, 3)), ((5,), [-1], (5,)) ,
])
def test_broadcast(kind, shape_in, target, expected):
    x = np.arange(int(np.prod(shape_in)), dtype=np.int8).reshape(shape_in)
    a = make(x, kind)
    r = quv.broadcast(a, target)
    if expected == shape_in:
        assert r is a
    check(r, np.broadcast_to(x, expected))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("axis", [None, 0, 1, -1, 2, (0, 2), [2, 0, 1], [-3]])
def test_flip(kind, axis):
    check(quv.flip(make(X3, kind), axis), np.flip(X3, axis))


@pytest.mark.parametrize("kind", KINDS)
def test_roll(kind):
    a = make(X3, kind)
    for axis in range(3):
        for shift in (-7, -1, 1, 2, 5, 6, 13, 2**62):
            check(quv.roll(a, shift, axis), np.roll(X3, shift, axis), regions=3)
    check(quv.roll(make(B, kind), -1), [1, 2, 3, 4, 0])
    check(quv.roll(make(B, kind), 7), [3, 4, 0, 1, 2])
    check(quv.roll(make(np.zeros((0, 3)), kind), 5, 0), np.zeros((0, 3)))


@pytest.mark.parametrize("kind", KINDS)
def test_tile_and_repeat(kind):
    a = make(X3, kind)
    for axis in (0, 1, -1):
        for repeats in (0, 2, 3, 7):
            reps = [1, 1, 1]
            reps[axis] = repeats
            check(quv.tile(a, repeats, axis), np.tile(X3, reps), regions=3)
            check(quv.repeat(a, repeats, axis), np.repeat(X3, repeats, axis), regions=3)
    check(quv.tile(make(B, kind), 3), np.tile(B, 3))
    check(quv.repeat(make(B, kind), 3, None), np.repeat(B, 3))


@pytest.mark.parametrize("kind", KINDS)
def test_concatenate(kind):
    parts = [X3[:, :1], X3[:, 1:3], X3[:, 3:]]
    arrays = [make(p, kind) for p in parts]
    check(quv.concatenate(arrays, 1), X3)
    check(quv.concatenate(arrays, axis=-2), X3)
    check(quv.concatenate([make(X3, kind), X3, X3[:2]], 0), np.concatenate([X3, X3, X3[:2]]))
    # Lists and NumPy arrays are items too; an empty piece is allowed.
    check(quv.concatenate([[1, 2], np.array([3]), np.zeros(0, np.int64)]), [1, 2, 3])
    assert quv.concat is quv.concatenate


@pytest.mark.parametrize("kind", KINDS)
def test_stack(kind):
    xs = [X3[0], X3[1] + 100, X3[3]]
    arrays = [make(x, kind) for x in xs]
    for axis in (0, 1, 2, -1, -3):
        check(quv.stack(arrays, axis), np.stack(xs, axis), regions=4)
    single = make(xs[0], kind)
    for axis in (0, 1, 2, -1):
        check(quv.stack([single], axis), np.stack([xs[0]], axis))
    check(quv.stack([[1, 2, 3], np.array([4, 5, 6])]), [[1, 2, 3], [4, 5, 6]])


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("axis", [0, 1, 3, -1, -4, [0, 2], [2, 0], [0, 1, 2], [-1, 0], [4, 0, 1]])
def test_insert_axis(kind, axis):
    expected = np.expand_dims(X3, axis if isinstance(axis, int) else tuple(axis))
    check(quv.insert_axis(make(X3, kind), axis), expected)
    check(quv.unsqueeze(make(X3, kind), axis), expected)


@pytest.mark.parametrize("kind", KINDS)
def test_remove_axis_and_squeeze(kind):
    x = X3.reshape(1, 4, 1, 5, 6, 1)
    a = make(x, kind)
    for axis in (0, 2, -1, [0, 2], [5, 0], [-6, 2, 5]):
        expected = np.squeeze(x, axis if isinstance(axis, int) else tuple(axis))
        check(quv.remove_axis(a, axis), expected, regions=4)
        check(quv.squeeze(a, axis), expected, regions=4)
    check(quv.squeeze(a), np.squeeze(x))
    check(quv.squeeze(make(np.ones((1, 1)), kind)), np.ones(()))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("axes", [None, [1, 0, 2], [2, 1, 0], [0, 2, 1], [1, 2, 0], (2, 0, 1)])
def test_permute_axes(kind, axes):
    a = make(X3, kind)
    check(quv.permute_axes(a, axes), np.transpose(X3, axes))
    if axes is None:
        check(a.T, X3.T)


@pytest.mark.parametrize("kind", KINDS)
def test_chain_of_views(kind):
    # Each view reads through the others: slice of a transposed, flipped,
    # rolled, tiled, reshaped array.
    a = make(X3, kind)
    q = quv.reshape(quv.tile(quv.roll(quv.flip(quv.permute_axes(a, [2, 0, 1]), 1), 3, 2), 2, 0), [12, -1])
    e = np.tile(np.roll(np.flip(np.transpose(X3, [2, 0, 1]), 1), 3, 2), (2, 1, 1)).reshape(12, -1)
    check(q, e)
    check(quv.slice(q, (slice(3, 11), slice(2, None))), e[3:11, 2:])


@pytest.mark.parametrize("dtype", [np.bool_, np.uint8, np.int16, np.float16, np.float32, np.complex64,
                                   np.complex128, np.dtype([("a", "<i2"), ("b", "<f8")])])
def test_any_dtype(dtype):
    x = np.arange(24).reshape(4, 6).astype(dtype)
    for kind in KINDS:
        a = make(x, kind)
        check(quv.flip(a, 1), np.flip(x, 1), regions=2)
        check(quv.roll(a, 2, 1), np.roll(x, 2, 1), regions=2)
        check(quv.repeat(a, 2, 0), np.repeat(x, 2, 0), regions=2)
        check(quv.tile(a, 2, 1), np.tile(x, (1, 2)), regions=2)
        check(quv.concatenate([a, a], 1), np.concatenate([x, x], 1), regions=2)
        check(quv.stack([a, a], 1), np.stack([x, x], 1), regions=2)
        check(quv.reshape(a, [3, 8]), x.reshape(3, 8), regions=2)
        check(quv.slice(a, (1, slice(2, 5))), x[1, 2:5], regions=2)


# ---- slice: the index forms and their errors -------------------------------


def test_slice_index_forms():
    a = quv.asarray(A)
    b = quv.asarray(B)
    cases = [
        (a, 1, A[1]), (a, -1, A[-1]), (a, (slice(0, 2), slice(1, 3)), A[0:2, 1:3]), (a, (..., 2), A[..., 2]),
        (a, (1, ...), A[1]), (a, (..., 1, 2), A[1, 2]), (a, (), A), (a, ..., A), (a, slice(None), A),
        (b, slice(1, 1), B[1:1]), (b, slice(5, None), B[5:]), (b, slice(-2, None), B[-2:]), (b, True, B[1]),
        (b, np.int64(2), B[2]), (b, slice(None, 2**80), B[:]), (b, slice(-5, 5), B), (b, slice(None, -5), B[:0]),
    ]
    for array, index, expected in cases:
        check(quv.slice(array, index), expected, regions=2)

    class Index(tuple):
        pass

    check(quv.slice(a, Index((1, slice(1, 3)))), A[1, 1:3])
    check(quv.slice(np.zeros(0), slice(None)), np.zeros(0))
    check(quv.slice(np.zeros(0), ...), np.zeros(0))
    r = quv.slice(5, ())
    assert r.shape == () and r.numpy() == 5
    check(quv.slice([[1, 2], [3, 4]], (1, 0)), np.array(3))


def test_slice_errors():
    a = quv.asarray(A)
    b = quv.asarray(B)
    too_many = "too many indices for array: array is {}-dimensional, but {} were indexed"
    must_int = "only integers, slices (`:`), and ellipsis (`...`) are valid indices"
    cases = [
        (a, 3, IndexError, "index 3 is out of bounds for axis 0 with size 3"),
        (a, -4, IndexError, "index -4 is out of bounds for axis 0 with size 3"),
        (a, (0, 4), IndexError, "index 4 is out of bounds for axis 1 with size 4"),
        (a, (..., -5), IndexError, "index -5 is out of bounds for axis 1 with size 4"),
        (b, slice(6, None), IndexError, "slice start 6 is out of bounds for axis 0 with size 5"),
        (b, slice(-6, None), IndexError, "slice start -6 is out of bounds for axis 0 with size 5"),
        (b, slice(0, 10), IndexError, "slice stop 10 is out of bounds for axis 0 with size 5"),
        (b, slice(0, -6), IndexError, "slice stop -6 is out of bounds for axis 0 with size 5"),
        (b, slice(3, 1), IndexError, "slice start 3 must be <= stop 1 for axis 0"),
        (b, slice(-1, 2), IndexError, "slice start -1 must be <= stop 2 for axis 0"),
        (a, (slice(None), slice(3, 2)), IndexError, "slice start 3 must be <= stop 2 for axis 1"),
        (b, slice(0, 4, 2), ValueError, "slice step must be 1"),
        (b, slice(None, None, -1), ValueError, "slice step must be 1"),
        (b, slice(0, 4, 0), ValueError, "slice step cannot be zero"),
        (b, slice("a", 2), TypeError, "slice indices must be integers or None or have an __index__ method"),
        (b, [0, 1], TypeError, must_int), (b, None, TypeError, must_int), (b, 1.0, TypeError, must_int),
        (b, 2**70, TypeError, must_int),
        (a, (slice(0, 10), None), TypeError, must_int),
        (a, (0, 0, 0), IndexError, too_many.format(2, 3)),
        (a, (...,) * 9, IndexError, too_many.format(2, 9)),
        (a, (..., ...), IndexError, "an index can only have a single ellipsis ('...')"),
        (quv.asarray(np.zeros(0)), 0, IndexError, "index 0 is out of bounds for axis 0 with size 0"),
        (5, 0, IndexError, too_many.format(0, 1)),
    ]
    for array, index, exc, message in cases:
        raises(exc, message, lambda: quv.slice(array, index))


def test_slice_is_always_a_new_view():
    a = quv.asarray(A)
    for index in [(), ..., slice(None), (slice(None), slice(None))]:
        r = quv.slice(a, index)
        assert r is not a and r.shape == (3, 4)
        assert r.dtype is a.dtype


# ---- Argument and shape errors ---------------------------------------------


A23 = np.arange(6).reshape(2, 3)
NOT_ONE_D = "axis must be specified for arrays with ndim != 1"
OUT_OF_BOUNDS = "axis {} is out of bounds for array of dimension {}"

ERRORS = [
    # reshape
    (lambda a: quv.reshape(a, [-1, -1]), ValueError, "Only one dimension can be inferred (-1)"),
    (lambda a: quv.reshape(a, [-2, -1]), ValueError, "shape must be non negative or -1"),
    (lambda a: quv.reshape(a, [-1, -2]), ValueError, "shape must be non negative or -1"),
    (lambda a: quv.reshape(a, [-1, -1, -2]), ValueError, "Only one dimension can be inferred (-1)"),
    (lambda a: quv.reshape(a, [-1, 4]), ValueError, "Cannot infer dimension size"),
    (lambda a: quv.reshape(a, [-1, 0]), ValueError, "Cannot infer dimension size"),
    (lambda a: quv.reshape(np.zeros((0, 3)), [-1, 3]), ValueError, "Cannot infer dimension size"),
    (lambda a: quv.reshape(a, [4, 2]), RuntimeError, "cannot reshape array of shape [2, 3] into shape [4, 2]"),
    (lambda a: quv.reshape(a, [2**32, 2**32, 6]), RuntimeError,
     "cannot reshape array of shape [2, 3] into shape [4294967296, 4294967296, 6]"),
    (lambda a: quv.reshape(a, [1] * 9), ValueError, "Number of dimensions 9 exceeds the maximum supported 8"),
    # broadcast
    (lambda a: quv.broadcast(np.zeros((1, 3)), [3]), ValueError,
     "Cannot broadcast array of shape [1, 3] to shape [3]: different number of dimensions"),
    (lambda a: quv.broadcast(np.zeros((1, 3)), [2, -2]), ValueError,
     "Invalid broadcast shape dimension: expected non-negative or -1, got -2"),
    (lambda a: quv.broadcast(np.zeros((1, 3)), [-3, 4]), ValueError,
     "Invalid broadcast shape dimension: expected non-negative or -1, got -3"),
    (lambda a: quv.broadcast(np.zeros((1, 3)), [2, 4]), RuntimeError,
     "cannot broadcast dim 1 from length 3 to length 4"),
    (lambda a: quv.broadcast(np.zeros((1, 3)), [2**62, 4]), RuntimeError,
     "shape has overflowed u64 product with itemsize 8: [4611686018427387904, 4]"),
    (lambda a: quv.broadcast(a, [1] * 9), ValueError, "Number of dimensions 9 exceeds the maximum supported 8"),
    # flip
    (lambda a: quv.flip(a, (0, -2)), RuntimeError, "duplicate axis 0 in flip"),
    (lambda a: quv.flip(a, 2), ValueError, OUT_OF_BOUNDS.format(2, 2)),
    (lambda a: quv.flip(a, [0, -3]), ValueError, OUT_OF_BOUNDS.format(-3, 2)),
    (lambda a: quv.flip(a, [0] * 9), ValueError, "Number of dimensions 9 exceeds the maximum supported 8"),
    # roll, tile, repeat
    (lambda a: quv.roll(a, 1), ValueError, NOT_ONE_D),
    (lambda a: quv.roll(a, 0), ValueError, NOT_ONE_D),
    (lambda a: quv.roll(np.array(3), 1), ValueError, NOT_ONE_D),
    (lambda a: quv.roll(a, 1, 2), ValueError, OUT_OF_BOUNDS.format(2, 2)),
    (lambda a: quv.roll(a, 0, -3), ValueError, OUT_OF_BOUNDS.format(-3, 2)),
    (lambda a: quv.tile(a, 1), ValueError, NOT_ONE_D),
    (lambda a: quv.tile(a, 2, 5), ValueError, OUT_OF_BOUNDS.format(5, 2)),
    (lambda a: quv.repeat(a, 2, None), ValueError, NOT_ONE_D),
    (lambda a: quv.repeat(a, 1, -3), ValueError, OUT_OF_BOUNDS.format(-3, 2)),
    (lambda a: quv.tile(np.zeros((1,) * 8), 2, 0), RuntimeError,
     "tile requires ndim < NDIM_MAX (8); got 8 (one extra axis is used internally during reads)"),
    (lambda a: quv.repeat(np.zeros((1,) * 8), 0, 0), RuntimeError,
     "repeat requires ndim < NDIM_MAX (8); got 8 (one extra axis is used internally during reads)"),
    (lambda a: quv.tile(a, 2**63, 1), RuntimeError,
     "tile overflow: shape[1] (3) * repeats (9223372036854775808) exceeds u64"),
    (lambda a: quv.repeat(a, 2**63, 0), RuntimeError,
     "repeat overflow: shape[0] (2) * repeats (9223372036854775808) exceeds u64"),
    # concatenate, stack
    (lambda a: quv.concatenate([]), ValueError, "arrays must contain at least one array"),
    (lambda a: quv.stack(()), ValueError, "arrays must contain at least one array"),
    (lambda a: quv.concatenate([np.zeros(3), a]), ValueError, "All arrays must have the same number of dimensions"),
    (lambda a: quv.stack([a, np.zeros(3)]), ValueError, "All arrays must have the same number of dimensions"),
    (lambda a: quv.concatenate([np.array(1), np.array(2)]), ValueError, OUT_OF_BOUNDS.format(0, 0)),
    (lambda a: quv.concatenate([a], 2), ValueError, OUT_OF_BOUNDS.format(2, 2)),
    (lambda a: quv.concatenate([a, a], -3), ValueError, OUT_OF_BOUNDS.format(-3, 2)),
    (lambda a: quv.concatenate([np.zeros(3, np.int32), np.zeros(3, np.int64)]), RuntimeError,
     "cannot stack arrays of different dtypes: i32 != i64"),
    (lambda a: quv.concatenate([a, np.zeros((3, 3), np.int64)], 1), RuntimeError,
     "cannot stack arrays of different shapes: [2, 3] != [3, 3]"),
    # The shape reported first is the joined shape so far.
    (lambda a: quv.concatenate([a, a, np.zeros((2, 4), np.int64)], 0), RuntimeError,
     "cannot stack arrays of different shapes: [4, 3] != [2, 4]"),
    (lambda a: quv.stack([np.zeros(3), np.zeros(3)], 2), ValueError, OUT_OF_BOUNDS.format(2, 2)),
    (lambda a: quv.stack([np.zeros(3), np.zeros(3)], -3), ValueError, OUT_OF_BOUNDS.format(-3, 2)),
    (lambda a: quv.stack([a, np.zeros((3, 2), np.int64)]), RuntimeError,
     "cannot stack arrays of different shapes: [2, 3] != [3, 2]"),
    (lambda a: quv.stack([a, np.zeros((2, 3), np.float64)]), RuntimeError,
     "cannot stack arrays of different dtypes: i64 != f64"),
    (lambda a: quv.stack([np.zeros((1,) * 8)] * 2), RuntimeError, "Too many dimensions: 9 (max=8)"),
    (lambda a: quv.stack([np.zeros((1,) * 8)], 0), RuntimeError, "Too many dimensions: 9 (max=8)"),
    (lambda a: quv.stack([np.zeros((1,) * 8)], 8), RuntimeError, "Too many dimensions: 9 (max=8)"),
    # insert_axis
    (lambda a: quv.insert_axis(a, [0, -4]), ValueError, "repeated axis 0 in `axis` argument to insert_axis"),
    (lambda a: quv.insert_axis(a, [3, 1, 3]), ValueError, "repeated axis 3 in `axis` argument to insert_axis"),
    (lambda a: quv.insert_axis(a, 3), ValueError, OUT_OF_BOUNDS.format(3, 3)),
    (lambda a: quv.insert_axis(a, [0, -5]), ValueError, OUT_OF_BOUNDS.format(-5, 4)),
    (lambda a: quv.unsqueeze(a, -4), ValueError, OUT_OF_BOUNDS.format(-4, 3)),
    (lambda a: quv.insert_axis(np.zeros((1,) * 7), [0, 1]), ValueError,
     "Cannot insert axes: output ndim 9 exceeds maximum supported 8"),
    (lambda a: quv.insert_axis(a, [99] * 7), ValueError,
     "Cannot insert axes: output ndim 9 exceeds maximum supported 8"),
    # remove_axis, squeeze
    (lambda a: quv.remove_axis(np.zeros((1, 3)), 1), RuntimeError,
     "cannot remove axis 1 with size 3 (only size-1 axes can be removed)"),
    (lambda a: quv.remove_axis(np.zeros((1, 2, 1)), [0, -3]), RuntimeError, "duplicate axis 0"),
    (lambda a: quv.remove_axis(np.zeros((1, 2, 1)), [1, 1]), RuntimeError,
     "cannot remove axis 1 with size 2 (only size-1 axes can be removed)"),
    (lambda a: quv.remove_axis(a, 2), ValueError, OUT_OF_BOUNDS.format(2, 2)),
    (lambda a: quv.remove_axis(a, [0] * 9), ValueError, "Number of dimensions 9 exceeds the maximum supported 8"),
    (lambda a: quv.squeeze(a, 1), RuntimeError, "cannot remove axis 1 with size 3 (only size-1 axes can be removed)"),
    (lambda a: quv.squeeze(np.zeros((1, 1)), [0, 0]), RuntimeError, "duplicate axis 0"),
    (lambda a: quv.squeeze(a, -3), ValueError, OUT_OF_BOUNDS.format(-3, 2)),
    (lambda a: quv.squeeze(a, [0] * 9), ValueError, "Number of dimensions 9 exceeds the maximum supported 8"),
    # permute_axes
    (lambda a: quv.permute_axes(a, [0]), RuntimeError, "axes length 1 does not match array ndim 2"),
    (lambda a: quv.permute_axes(a, []), RuntimeError, "axes length 0 does not match array ndim 2"),
    (lambda a: quv.permute_axes(a, [0, 2]), RuntimeError, "axis 2 out of bounds for array of ndim 2"),
    (lambda a: quv.permute_axes(a, [1, 1]), RuntimeError, "duplicate axis 1 in axes [1, 1]"),
    (lambda a: quv.permute_axes(np.zeros((1, 1, 1)), [2, 5, 2]), RuntimeError,
     "axis 5 out of bounds for array of ndim 3"),
    (lambda a: quv.permute_axes(np.zeros((1, 1, 1)), [2, 0, 2]), RuntimeError, "duplicate axis 2 in axes [2, 0, 2]"),
]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("call, exc, message", ERRORS, ids=[e[2] for e in ERRORS])
def test_errors(kind, call, exc, message):
    raises(exc, message, lambda: call(make(A23, kind)))


def test_errors_leave_the_input_usable():
    a = quv.asarray(A23)
    for call, _, _ in ERRORS:
        with pytest.raises(Exception):
            call(a)
    np.testing.assert_array_equal(a.numpy(), A23)


ITEM_OR_SEQUENCE = ("failed to extract enum ItemOrSequence ('Item | Sequence')\n"
                    "- variant Item (Item): TypeError: failed to extract field ItemOrSequence::Item.0, caused by "
                    "TypeError: {}\n"
                    "- variant Sequence (Sequence): TypeError: failed to extract field ItemOrSequence::Sequence.0, "
                    "caused by TypeError: {}")
NONE_INT = "'NoneType' object cannot be interpreted as an integer"

ARGUMENT_ERRORS = [
    (lambda a: quv.repeat(a, 2), TypeError, "repeat() missing 1 required positional argument: 'axis'", None),
    (lambda a: quv.reshape(a), TypeError, "reshape() missing 1 required positional argument: 'shape'", None),
    (lambda a: quv.flatten(a, 1), TypeError, "flatten() takes 1 positional arguments but 2 were given", None),
    (lambda a: quv.flip(a, axis=0, axes=1), TypeError, "flip() got an unexpected keyword argument 'axes'", None),
    (lambda a: quv.stack([a], 0, axis=0), TypeError, "stack() got multiple values for argument 'axis'", None),
    (lambda a: quv.tile(a, -1, 0), OverflowError, "can't convert negative int to unsigned", "repeats"),
    (lambda a: quv.repeat(a, 2**64, 0), OverflowError, "int too big to convert", "repeats"),
    (lambda a: quv.roll(a, 2**63, 0), OverflowError, "int too big to convert", "shift"),
    (lambda a: quv.roll(a, 1.5, 0), TypeError, "'float' object cannot be interpreted as an integer", "shift"),
    (lambda a: quv.roll(a, 1, 2**31), OverflowError, "Python int too large to convert to C int", "axis"),
    (lambda a: quv.tile(a, 2, "0"), TypeError, "'str' object cannot be interpreted as an integer", "axis"),
    (lambda a: quv.concatenate([a, a], axis=None), TypeError, NONE_INT, "axis"),
    (lambda a: quv.stack([a, a], None), TypeError, NONE_INT, "axis"),
    (lambda a: quv.concatenate("ab"), TypeError, "Can't extract `str` to `Vec`", "arrays"),
    (lambda a: quv.stack(5), TypeError, "'int' object is not an instance of 'Sequence'", "arrays"),
    (lambda a: quv.permute_axes(a, [-1, 0]), OverflowError, "can't convert negative int to unsigned", "axes"),
    (lambda a: quv.permute_axes(a, "10"), TypeError, "Can't extract `str` to `Vec`", "axes"),
    (lambda a: quv.insert_axis(a, None), TypeError,
     ITEM_OR_SEQUENCE.format(NONE_INT, "'None' is not an instance of 'Sequence'"), "axis"),
    (lambda a: quv.remove_axis(a, None), TypeError,
     ITEM_OR_SEQUENCE.format(NONE_INT, "'None' is not an instance of 'Sequence'"), "axis"),
    (lambda a: quv.squeeze(a, 1.0), TypeError,
     ITEM_OR_SEQUENCE.format("'float' object cannot be interpreted as an integer",
                             "'float' object is not an instance of 'Sequence'"), "axis"),
    (lambda a: quv.reshape(a, "6"), TypeError,
     ITEM_OR_SEQUENCE.format("'str' object cannot be interpreted as an integer", "Can't extract `str` to `Vec`"),
     "shape"),
    (lambda a: quv.broadcast(a, [2, 2**63]), OverflowError, "int too big to convert", "shape"),
    (lambda a: quv.flip(a, [0, 2**31]), OverflowError, "Python int too large to convert to C int", "axis"),
]


@pytest.mark.parametrize("call, exc, message, note", ARGUMENT_ERRORS, ids=[e[2] for e in ARGUMENT_ERRORS])
def test_argument_errors(call, exc, message, note):
    raises(exc, message, lambda: call(quv.asarray(A23)), note and f"while processing '{note}'")


def test_arguments_are_extracted_before_the_array_is_converted():
    bad = object()
    raises(TypeError, "Can't extract `str` to `Vec`", lambda: quv.permute_axes([[1], [2, 3]], "10"),
           "while processing 'axes'")
    raises(OverflowError, "can't convert negative int to unsigned", lambda: quv.tile(bad, -1),
           "while processing 'repeats'")
    # The array is converted before the shape is looked at.
    with pytest.raises(OverflowError, match="^Integer value is too large to fit in 64 bits$"):
        quv.reshape(2**64, [-1, -1])
    with pytest.raises(OverflowError, match="^Integer value is too large to fit in 64 bits$"):
        quv.concatenate([1, 2**64], 5)


# ---- Identity shortcuts and result objects ---------------------------------


def test_identity_shortcuts_return_the_input_object():
    a = quv.asarray(A23)
    eight = quv.asarray(np.zeros((1,) * 8))
    same = [
        quv.reshape(a, [2, 3]), quv.reshape(a, [-1, 3]), quv.reshape(a, (2, -1)),
        quv.broadcast(a, [-1, -1]), quv.broadcast(a, [2, 3]),
        quv.flip(a, []), quv.roll(a, 0, 1), quv.tile(a, 1, 0), quv.repeat(a, 1, -1),
        quv.concatenate([a]), quv.concatenate((a,), axis=-1),
        quv.insert_axis(a, []), quv.unsqueeze(a, ()), quv.remove_axis(a, []), quv.squeeze(a), quv.squeeze(a, []),
        quv.permute_axes(a, [0, 1]), quv.permute_axes(a, (0, 1)),
    ]
    for r in same:
        assert r is a
    assert quv.tile(eight, 1, 3) is eight and quv.repeat(eight, 1, 0) is eight
    one_d = quv.asarray(B)
    assert quv.flatten(one_d) is one_d and quv.permute_axes(one_d) is one_d and one_d.T is one_d
    zero_d = quv.asarray(np.array(1.5))
    assert quv.flip(zero_d) is zero_d and quv.permute_axes(zero_d) is zero_d and quv.squeeze(zero_d) is zero_d


def test_non_array_inputs_come_back_as_new_arrays():
    x = np.arange(6).reshape(2, 3)
    for r in [quv.flip(x, []), quv.reshape(x, [2, 3]), quv.permute_axes(x, [0, 1]), quv.squeeze(x),
              quv.concatenate([x]), quv.roll(x, 0, 0), quv.broadcast([[1, 2, 3]], [1, 3])]:
        assert isinstance(r, quv.Array)
    r = quv.flip(x, [])
    x[0, 0] = 42  # read without a copy
    assert r.numpy()[0, 0] == 42
    assert quv.flatten(np.array(7)).shape == (1,)
    assert quv.reshape(3.5, []).shape == ()


def test_results_share_the_input_dtype_object():
    a = quv.asarray(np.zeros((2, 1, 3), np.float32))
    b = quv.asarray(np.ones((2, 1, 3), np.float32))
    dtype = a.dtype
    results = [
        quv.slice(a, 0), quv.reshape(a, [3, 2]), quv.flatten(a), quv.broadcast(a, [2, 4, 3]), quv.flip(a),
        quv.roll(a, 1, 0), quv.tile(a, 2, 1), quv.repeat(a, 2, 2), quv.concatenate([a, b]), quv.stack([a, b]),
        quv.stack([a], 1), quv.stack([a], 3), quv.insert_axis(a, 0), quv.remove_axis(a, 1), quv.squeeze(a),
        quv.permute_axes(a),
    ]
    for r in results:
        assert r.dtype is dtype


def test_views_keep_their_input_alive():
    x = np.arange(24, dtype=np.int16).reshape(2, 3, 4)
    r = quv.roll(quv.permute_axes(quv.slice(quv.asarray(x.copy()), (slice(None), 1)), [1, 0]), 1, 0)
    import gc

    gc.collect()
    np.testing.assert_array_equal(r.numpy(), np.roll(x[:, 1].T, 1, 0))


# ---- Reads into memory that an input lends ----------------------------------


def test_reading_into_the_memory_of_an_input():
    # A view written into a buffer that it also reads from must read each
    # element before it overwrites it.
    x = np.arange(10)
    assert quv.flip(x).numpy(out=x) is x
    np.testing.assert_array_equal(x, np.arange(10)[::-1])

    x = np.arange(10)
    quv.roll(x, 3).numpy(out=x)
    np.testing.assert_array_equal(x, np.roll(np.arange(10), 3))

    x = np.arange(16).reshape(4, 4)
    quv.permute_axes(x).numpy(out=x)
    np.testing.assert_array_equal(x, np.arange(16).reshape(4, 4).T)

    buf = np.arange(8)
    quv.tile(buf[:4], 2).numpy(out=buf)
    np.testing.assert_array_equal(buf, [0, 1, 2, 3, 0, 1, 2, 3])

    buf = np.arange(8)
    quv.repeat(buf[:4], 2, 0).numpy(out=buf)
    np.testing.assert_array_equal(buf, [0, 0, 1, 1, 2, 2, 3, 3])

    buf = np.arange(8)
    quv.repeat(buf[4:], 2, 0).numpy(out=buf)
    np.testing.assert_array_equal(buf, [4, 4, 5, 5, 6, 6, 7, 7])

    buf = np.arange(8)
    quv.concatenate([buf[4:], buf[:4]]).numpy(out=buf)
    np.testing.assert_array_equal(buf, [4, 5, 6, 7, 0, 1, 2, 3])

    buf = np.arange(8).reshape(2, 4)
    quv.stack([buf[1], buf[0]]).numpy(out=buf)
    np.testing.assert_array_equal(buf, [[4, 5, 6, 7], [0, 1, 2, 3]])

    buf = np.arange(6)
    quv.reshape(quv.flip(buf.reshape(2, 3), 1), [6]).numpy(out=buf)
    np.testing.assert_array_equal(buf, [2, 1, 0, 5, 4, 3])

    buf = np.arange(8)
    quv.broadcast(buf[5:6], [8]).numpy(out=buf)
    np.testing.assert_array_equal(buf, [5] * 8)
