"""Basic index parsing: integers, step-1 slices and one ellipsis, resolved
against a shape. Bounds are tested, never clamped."""

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

MAX = 2**63 - 1
FULL3, FULL4 = (0, 3), (0, 4)


class Tup(tuple):
    """Tuple subclasses count as tuples."""


# a is 3 x 4; (index, selections, dropped)
VALID = [
    (1, [(1, 2), FULL4], [True, False]),
    (-1, [(2, 3), FULL4], [True, False]),
    ((1, 2), [(1, 2), (2, 3)], [True, True]),
    ((..., 0), [FULL3, (0, 1)], [False, True]),
    ((0, ...), [(0, 1), FULL4], [True, False]),
    (slice(1, 3), [(1, 3), FULL4], [False, False]),
    (slice(2, 2), [(2, 2), FULL4], [False, False]),
    (..., [FULL3, FULL4], [False, False]),
    ((), [FULL3, FULL4], [False, False]),
    (slice(3, None), [(3, 3), FULL4], [False, False]),
    (slice(3, 3), [(3, 3), FULL4], [False, False]),
    ((slice(None), slice(4, 4)), [FULL3, (4, 4)], [False, False]),
    (slice(0, 10**30), [FULL3, FULL4], [False, False]),
    (slice(-2, -1), [(1, 2), FULL4], [False, False]),
    (slice(None, None, 1), [FULL3, FULL4], [False, False]),
    (True, [(1, 2), FULL4], [True, False]),
    (False, [(0, 1), FULL4], [True, False]),
    (np.int64(2), [(2, 3), FULL4], [True, False]),
    (np.uint8(1), [(1, 2), FULL4], [True, False]),
    (Tup((1, slice(None))), [(1, 2), FULL4], [True, False]),
    ((..., 1, 2), [(1, 2), (2, 3)], [True, True]),
    ((1, ..., 2), [(1, 2), (2, 3)], [True, True]),
]


@pytest.mark.parametrize("index, selections, dropped", VALID)
def test_valid_indices(probe, index, selections, dropped):
    assert probe.parse_index([3, 4], index) == (selections, dropped)


def test_no_index_selects_everything(probe):
    assert probe.parse_index([3, 4]) == ([FULL3, FULL4], [False, False])
    assert probe.parse_index([]) == ([], [])


IDX_ERRORS = [
    (3, IndexError, "index 3 is out of bounds for axis 0 with size 3"),
    (-4, IndexError, "index -4 is out of bounds for axis 0 with size 3"),
    ((0, 4), IndexError, "index 4 is out of bounds for axis 1 with size 4"),
    ((0, -5), IndexError, "index -5 is out of bounds for axis 1 with size 4"),
    (slice(4, None), IndexError, "slice start 4 is out of bounds for axis 0 with size 3"),
    (slice(None, 4), IndexError, "slice stop 4 is out of bounds for axis 0 with size 3"),
    (slice(2, 1), IndexError, "slice start 2 must be <= stop 1 for axis 0"),
    (slice(-5, None), IndexError, "slice start -5 is out of bounds for axis 0 with size 3"),
    (slice(None, -4), IndexError, "slice stop -4 is out of bounds for axis 0 with size 3"),
    (slice(-1, -2), IndexError, "slice start -1 must be <= stop -2 for axis 0"),
    ((slice(None), slice(5, None)), IndexError, "slice start 5 is out of bounds for axis 1 with size 4"),
    (slice(None, None, 2), ValueError, "slice step must be 1"),
    (slice(None, None, -1), ValueError, "slice step must be 1"),
    ((..., ...), IndexError, "an index can only have a single ellipsis ('...')"),
    ((0, 0, 0), IndexError, "too many indices for array: array is 2-dimensional, but 3 were indexed"),
    ((0,) * 8 + (...,), IndexError, "too many indices for array: array is 2-dimensional, but 9 were indexed"),
    ((...,) * 9, IndexError, "too many indices for array: array is 2-dimensional, but 9 were indexed"),
    (None, TypeError, "only integers, slices (`:`), and ellipsis (`...`) are valid indices"),
    ([0, 1], TypeError, "only integers, slices (`:`), and ellipsis (`...`) are valid indices"),
    (1.0, TypeError, "only integers, slices (`:`), and ellipsis (`...`) are valid indices"),
    ("0", TypeError, "only integers, slices (`:`), and ellipsis (`...`) are valid indices"),
    (10**20, TypeError, "only integers, slices (`:`), and ellipsis (`...`) are valid indices"),
    (np.array([0]), TypeError, "only integers, slices (`:`), and ellipsis (`...`) are valid indices"),
    ((0, None), TypeError, "only integers, slices (`:`), and ellipsis (`...`) are valid indices"),
    # Unconvertible items are found before a second ellipsis or a count error.
    ((..., ..., 1.5), TypeError, "only integers, slices (`:`), and ellipsis (`...`) are valid indices"),
    ((0, 0, 0, ..., ...), IndexError, "an index can only have a single ellipsis ('...')"),
    # Hostile 64-bit values: no wrap-around in the bound tests.
    (-(2**63), IndexError, f"index {-(2**63)} is out of bounds for axis 0 with size 3"),
    (2**63 - 1, IndexError, f"index {2**63 - 1} is out of bounds for axis 0 with size 3"),
    (slice(-(2**63), None), IndexError, f"slice start {-(2**63)} is out of bounds for axis 0 with size 3"),
    (slice(-(10**30), None), IndexError, f"slice start {-(2**63)} is out of bounds for axis 0 with size 3"),
    (slice(10**30, None), IndexError, f"slice start {MAX} is out of bounds for axis 0 with size 3"),
    (slice(0, -(10**30)), IndexError, f"slice stop {-(2**63)} is out of bounds for axis 0 with size 3"),
]


@pytest.mark.parametrize("index, exc, message", IDX_ERRORS)
def test_index_errors(probe, index, exc, message):
    with pytest.raises(exc) as info:
        probe.parse_index([3, 4], index)
    assert type(info.value) is exc
    assert str(info.value) == message


def test_slice_unpacking_errors_are_cpythons(probe):
    with pytest.raises(ValueError, match="slice step cannot be zero"):
        probe.parse_index([3, 4], slice(None, None, 0))
    with pytest.raises(TypeError, match="slice indices must be integers"):
        probe.parse_index([3, 4], slice(1.5, None))


def test_index_objects_that_raise(probe):
    class Bad:
        def __index__(self):
            raise KeyError("boom")

    with pytest.raises(TypeError, match="only integers"):
        probe.parse_index([3], Bad())

    class BadBound:
        def __index__(self):
            raise KeyError("bound")

    with pytest.raises(KeyError):
        probe.parse_index([3], slice(BadBound(), None))


def test_zero_dimensional(probe):
    assert probe.parse_index([], ()) == ([], [])
    assert probe.parse_index([], ...) == ([], [])
    with pytest.raises(IndexError) as info:
        probe.parse_index([], 0)
    assert str(info.value) == "too many indices for array: array is 0-dimensional, but 1 were indexed"


def test_empty_axis(probe):
    assert probe.parse_index([0, 2], slice(None)) == ([(0, 0), (0, 2)], [False, False])
    assert probe.parse_index([0, 2], slice(0, 0)) == ([(0, 0), (0, 2)], [False, False])
    with pytest.raises(IndexError) as info:
        probe.parse_index([0, 2], slice(1, None))
    assert str(info.value) == "slice start 1 is out of bounds for axis 0 with size 0"
    with pytest.raises(IndexError) as info:
        probe.parse_index([0, 2], 0)
    assert str(info.value) == "index 0 is out of bounds for axis 0 with size 0"


def test_huge_extents_do_not_overflow(probe):
    n = 2**64 - 1
    assert probe.parse_index([n], -1) == ([(n - 1, n)], [True])
    assert probe.parse_index([n], -(2**63)) == ([(n - 2**63, n - 2**63 + 1)], [True])
    assert probe.parse_index([n], slice(-(2**63), None)) == ([(n - 2**63, n)], [False])
    assert probe.parse_index([n], slice(2**63 - 2, None)) == ([(2**63 - 2, n)], [False])
    assert probe.parse_index([2**63], 2**63 - 1) == ([(2**63 - 1, 2**63)], [True])


def test_eight_dimensions(probe):
    shape = [2] * 8
    sel, dropped = probe.parse_index(shape, (1,) * 8)
    assert sel == [(1, 2)] * 8 and dropped == [True] * 8
    sel, dropped = probe.parse_index(shape, (..., 1))
    assert sel == [(0, 2)] * 7 + [(1, 2)]


# ---- Agreement with NumPy ------------------------------------------------------

SHAPES = st.lists(st.integers(0, 5), min_size=0, max_size=4)
BOUND = st.one_of(st.none(), st.integers(-8, 8))
ITEM = st.one_of(
    st.integers(-7, 7),
    st.builds(slice, BOUND, BOUND),
    st.just(Ellipsis),
)


@settings(max_examples=400, deadline=None)
@given(SHAPES, st.lists(ITEM, max_size=5), st.booleans())
def test_agrees_with_numpy_where_defined(probe, shape, items, as_tuple):
    index = tuple(items) if as_tuple or len(items) != 1 else items[0]
    a = np.arange(int(np.prod(shape, dtype=np.int64))).reshape(shape)
    try:
        expected = a[index]
        numpy_error = None
    except IndexError as e:
        numpy_error = e
    try:
        sel, dropped = probe.parse_index(shape, index)
    except (IndexError, ValueError):
        # Refused where NumPy would clamp a slice, or NumPy refused too.
        return
    assert numpy_error is None, f"NumPy refused {index!r} on {shape}: {numpy_error}"
    assert len(sel) == len(shape) == len(dropped)
    for (b, e), n in zip(sel, shape):
        assert 0 <= b <= e <= n
    region = a[tuple(slice(b, e) for b, e in sel)]
    region = region.reshape([e - b for (b, e), d in zip(sel, dropped) if not d])
    np.testing.assert_array_equal(region, expected)


@settings(max_examples=300, deadline=None)
@given(st.lists(st.integers(0, 2**64 - 1), min_size=1, max_size=3),
       st.lists(st.one_of(st.integers(-(2**64), 2**64),
                          st.builds(slice, st.one_of(st.none(), st.integers(-(2**65), 2**65)),
                                    st.one_of(st.none(), st.integers(-(2**65), 2**65)))), max_size=3))
def test_hostile_values_never_escape_bounds(probe, shape, items):
    try:
        sel, dropped = probe.parse_index(shape, tuple(items))
    except (IndexError, ValueError, TypeError):
        return
    for (b, e), n, d in zip(sel, shape, dropped):
        assert 0 <= b <= e <= n
        if d:
            assert e == b + 1
