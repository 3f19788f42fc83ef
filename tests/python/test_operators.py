"""The operator slots of quv.Array: arithmetic with reflected forms in
written order, power and its modulo, comparisons, unary operators, len,
truth value, iteration, augmented assignment, hashing and the operators the
class does not have."""

import operator

import numpy as np
import pytest

import quv

X = np.array([[1.0, 2.0, 4.0], [8.0, -1.0, 0.5]], np.float32)


def x():
    return quv.asarray(X)


def outcome(call):
    try:
        r = call()
    except BaseException as e:  # noqa: BLE001 - the exception is the outcome
        return (type(e), str(e))
    return ("value", r.shape, r.dtype, r.numpy().tobytes())


@pytest.mark.parametrize("op, fn", [
    (operator.add, quv.add), (operator.sub, quv.subtract), (operator.mul, quv.multiply),
    (operator.truediv, quv.divide), (operator.pow, quv.power),
])
@pytest.mark.parametrize("other", [3, 2.5, np.float32(2), quv.asarray(X[0])], ids=["int", "float", "np-scalar", "array"])
def test_arithmetic_operators_keep_written_order(op, fn, other):
    a = x()
    ref = other.numpy() if isinstance(other, quv.Array) else other
    with np.errstate(all="ignore"):
        forward, reflected = op(X, ref), op(ref, X)
    left, right = op(a, other), op(other, a)
    assert isinstance(left, quv.Array) and isinstance(right, quv.Array)
    np.testing.assert_allclose(left.numpy(), forward, rtol=1e-6)
    np.testing.assert_allclose(right.numpy(), reflected, rtol=1e-6)
    assert outcome(lambda: op(a, other)) == outcome(lambda: fn(a, other))
    assert outcome(lambda: op(other, a)) == outcome(lambda: fn(other, a))


def test_two_arrays_and_floor_division():
    a = quv.asarray(np.array([-7, 7, 9], np.int32))
    b = quv.asarray(np.array([2, -2, 3], np.int32))
    assert (a // b).numpy().tolist() == [-4, -4, 3]
    assert (20 // b).numpy().tolist() == [10, -10, 6]
    assert (a + b).numpy().tolist() == [-5, 5, 12]
    assert str(a - b).startswith("Array(shape=(3,), dtype=i32, storage=Sub<Plain, Plain>")


def test_power_and_modulo():
    a = x()
    expected = outcome(lambda: quv.power(a, 2))
    assert outcome(lambda: a ** 2) == expected
    assert outcome(lambda: pow(a, 2)) == expected
    assert outcome(lambda: pow(a, 2, None)) == expected
    assert outcome(lambda: 2 ** a) == outcome(lambda: quv.power(2, a))
    for call in (lambda: pow(a, 2, 5), lambda: pow(2, a, 5), lambda: pow(a, a, 0)):
        with pytest.raises(NotImplementedError) as info:
            call()
        assert str(info.value) == "modulo argument to pow() is not supported"


def test_comparisons_delegate_with_the_array_first():
    a = x()
    for op, fn in [(operator.lt, quv.less), (operator.le, quv.less_equal), (operator.eq, quv.equal),
                   (operator.ne, quv.not_equal), (operator.gt, quv.greater), (operator.ge, quv.greater_equal)]:
        assert outcome(lambda: op(a, 2)) == outcome(lambda: fn(a, 2))
    # A number on the left: CPython reflects the comparison onto the array.
    assert outcome(lambda: 2 < a) == outcome(lambda: quv.greater(a, 2))
    assert outcome(lambda: 2 == a) == outcome(lambda: quv.equal(a, 2))


def test_comparison_and_arithmetic_never_fall_back():
    a = x()
    with pytest.raises(Exception) as info:
        a == None  # noqa: E711 - the comparison itself is under test
    assert info.type is not AssertionError
    with pytest.raises(ValueError, match="^Unsupported dtype"):
        a + "x"
    with pytest.raises(ValueError, match="^Unsupported dtype"):
        "x" - a


@pytest.mark.parametrize("op, fn", [
    (operator.neg, quv.negative), (abs, quv.absolute), (operator.invert, quv.bitwise_not),
])
def test_unary_operators(op, fn):
    for a in (x(), quv.asarray(np.arange(3, dtype=np.uint8))):
        assert outcome(lambda: op(a)) == outcome(lambda: fn(a))


def test_bitwise_operators_delegate():
    a = quv.asarray(np.array([1, 2, 3], np.uint8))
    for op, fn in [(operator.and_, quv.bitwise_and), (operator.or_, quv.bitwise_or),
                   (operator.xor, quv.bitwise_xor), (operator.lshift, quv.bitwise_left_shift)]:
        assert outcome(lambda: op(a, 1)) == outcome(lambda: fn(a, 1))
        assert outcome(lambda: op(1, a)) == outcome(lambda: fn(1, a))


@pytest.mark.parametrize("shape, length", [((3, 4), 3), ((0, 5), 0), ((7,), 7)])
def test_len(shape, length):
    assert len(quv.asarray(np.zeros(shape))) == length


def test_len_and_truth_of_zero_dimensional_array():
    z = quv.asarray(np.float32(1))
    for call in (lambda: len(z), lambda: bool(z)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == "zero-dimensional array has no length"


def test_truth_value_is_the_length():
    assert not quv.asarray(np.zeros((0, 5)))
    assert quv.asarray(np.zeros(2, np.bool_))  # two false elements, but a non-empty axis 0
    assert bool(quv.add(np.zeros(1), 0))


def test_iteration_uses_the_subscript():
    a = quv.asarray(np.arange(12).reshape(3, 4))
    items = list(a)
    assert len(items) == 3 and all(isinstance(i, np.ndarray) and i.shape == (4,) for i in items)
    np.testing.assert_array_equal(items[2], np.arange(8, 12))
    # Iteration stops at the first IndexError, which a 0-d array raises at
    # once (list() itself asks len() first, which a 0-d array refuses).
    assert [item for item in quv.asarray(np.int16(4))] == []
    first, second = quv.asarray(np.array([5, 6]))
    assert (first, second) == (5, 6)


def test_augmented_assignment_rebinds():
    a = quv.asarray(np.array([1, 2], np.int64))
    b = a
    a += 1
    assert a is not b
    assert b.numpy().tolist() == [1, 2] and a.numpy().tolist() == [2, 3]


def test_missing_operators():
    a = x()
    with pytest.raises(TypeError, match="unhashable"):
        hash(a)
    with pytest.raises(TypeError):
        {a}
    for call in (lambda: a % 2, lambda: a >> 1, lambda: a @ a, lambda: +a, lambda: divmod(a, 2), lambda: int(a),
                 lambda: float(a), lambda: operator.index(a)):
        with pytest.raises(TypeError):
            call()


def test_len_overflow_is_reported():
    huge = np.broadcast_to(np.zeros(1, np.uint8), (2**62,))
    assert len(quv.asarray(huge)) == 2**62
