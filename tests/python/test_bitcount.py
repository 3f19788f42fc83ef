"""The bit-counting and reversal functions count_ones, count_zeros,
leading_zeros, trailing_zeros, reverse_bits and swap_bytes: which operands
they take and the type of their results, their values against Python
integers for every integer dtype, the refusals and their messages, and lazy
and compact inputs."""

import numpy as np
import pytest

import quv

RNG = np.random.default_rng(18)
INTS = [np.uint8, np.int8, np.uint16, np.int16, np.uint32, np.int32, np.uint64, np.int64]
COUNTS = ["count_ones", "count_zeros", "leading_zeros", "trailing_zeros"]
REVERSALS = ["reverse_bits", "swap_bytes"]
FUNCTIONS = COUNTS + REVERSALS
NON_INTEGER = {
    np.bool_: "bool",
    np.float16: "f16",
    np.float32: "f32",
    np.float64: "f64",
    np.complex64: "Complex<f32>",
    np.complex128: "Complex<f64>",
}


# ---- Reference: the element's bits as a Python integer ----------------------------------


def bits_of(x, width):
    return int(x) & ((1 << width) - 1)


def as_dtype(pattern, dtype):
    """The integer of `dtype` whose bit pattern is `pattern`."""
    width = np.dtype(dtype).itemsize * 8
    if np.dtype(dtype).kind == "i" and pattern >= 1 << (width - 1):
        pattern -= 1 << width
    return pattern


def reference(name, x, dtype):
    width = np.dtype(dtype).itemsize * 8
    b = bits_of(x, width)
    if name == "count_ones":
        return bin(b).count("1")
    if name == "count_zeros":
        return width - bin(b).count("1")
    if name == "leading_zeros":
        return width - b.bit_length()
    if name == "trailing_zeros":
        return (b & -b).bit_length() - 1 if b else width
    if name == "reverse_bits":
        return as_dtype(int(format(b, f"0{width}b")[::-1], 2), dtype)
    return as_dtype(int.from_bytes(b.to_bytes(width // 8, "little"), "big"), dtype)


def sample(dtype, n=3000):
    """Edge patterns (0, all ones, every single bit, the extremes), then random
    values, some of them with runs of leading or trailing zeros."""
    info = np.iinfo(dtype)
    width = np.dtype(dtype).itemsize * 8
    edges = [0, -1 if info.min < 0 else info.max, info.min, info.max, 1]
    edges += [as_dtype(1 << k, dtype) for k in range(width)]
    x = RNG.integers(info.min, info.max, size=n, dtype=dtype, endpoint=True)
    u = x.view(np.dtype(dtype).str.replace("i", "u"))
    k = n // 3
    u[:k] >>= RNG.integers(0, width, size=k).astype(u.dtype)
    u[k:2 * k] <<= RNG.integers(0, width, size=k).astype(u.dtype)
    return np.concatenate([np.array(edges, dtype=dtype), x])


def expected(name, x):
    out_dtype = np.uint32 if name in COUNTS else x.dtype
    return np.array([reference(name, v, x.dtype) for v in x.ravel().tolist()], dtype=out_dtype).reshape(x.shape)


# ---- Values -----------------------------------------------------------------------------


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("dtype", INTS, ids=lambda d: np.dtype(d).name)
def test_values_match_python_integers(name, dtype):
    x = sample(dtype)
    got = getattr(quv, name)(x).numpy()
    want = expected(name, x)
    assert got.dtype == want.dtype
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("dtype", [np.uint16, np.uint32, np.uint64], ids=lambda d: np.dtype(d).name)
def test_signed_and_unsigned_of_one_width_agree(dtype):
    u = sample(dtype)
    s = u.view(np.dtype(dtype).str.replace("u", "i"))
    for name in COUNTS:
        np.testing.assert_array_equal(getattr(quv, name)(s).numpy(), getattr(quv, name)(u).numpy())
    for name in REVERSALS:
        np.testing.assert_array_equal(getattr(quv, name)(s).numpy().view(u.dtype), getattr(quv, name)(u).numpy())


def test_counts_match_numpy_bitwise_count():
    # NumPy counts the bits of a signed value's magnitude: compare the bit
    # patterns as unsigned values.
    for dtype in INTS:
        x = sample(dtype)
        u = x.view(np.dtype(dtype).str.replace("i", "u"))
        np.testing.assert_array_equal(quv.count_ones(x).numpy(), np.bitwise_count(u).astype(np.uint32))


def test_swap_bytes_matches_numpy_byteswap():
    for dtype in INTS:
        x = sample(dtype)
        np.testing.assert_array_equal(quv.swap_bytes(x).numpy(), x.byteswap())


def test_examples():
    assert quv.count_ones(np.array([0b1111, 0b11001100, 255], np.uint8)).numpy().tolist() == [4, 4, 8]
    assert quv.count_zeros(np.array([-1], np.int8)).numpy().tolist() == [0]
    assert quv.leading_zeros(np.array([0x00010000, 0x80000000, 1, 0], np.uint32)).numpy().tolist() == [15, 0, 31, 32]
    assert quv.trailing_zeros(np.array([0x00010000, 0x80000000, 1, 0], np.uint32)).numpy().tolist() == [16, 31, 0, 32]
    assert quv.leading_zeros(np.array([-128, 0], np.int8)).numpy().tolist() == [0, 8]
    assert quv.reverse_bits(np.array([1, -128, 15, -1], np.int8)).numpy().tolist() == [-128, 1, -16, -1]
    assert quv.reverse_bits(np.array([1, 2], np.uint8)).numpy().tolist() == [128, 64]
    assert quv.swap_bytes(np.array([0x12345678], np.uint32)).numpy().tolist() == [0x78563412]
    assert quv.swap_bytes(np.array([255, 0x0102], np.int16)).numpy().tolist() == [-256, 0x0201]
    assert quv.swap_bytes(np.array([-5, 7], np.int8)).numpy().tolist() == [-5, 7]


# ---- Result types and refusals ----------------------------------------------------------


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("dtype", INTS, ids=lambda d: np.dtype(d).name)
def test_integer_arrays_and_scalars_keep_their_row(name, dtype):
    want = np.uint32 if name in COUNTS else dtype
    a = getattr(quv, name)(np.zeros((2, 3), dtype))
    assert (a.dtype, a.shape) == (np.dtype(want), (2, 3))
    s = getattr(quv, name)(np.dtype(dtype).type(1))
    assert (s.dtype, s.shape) == (np.dtype(want), ())


@pytest.mark.parametrize("name", FUNCTIONS)
def test_python_ints_take_the_64_bit_rows(name):
    small = getattr(quv, name)(5)
    big = getattr(quv, name)(2**63)
    assert small.shape == big.shape == ()
    assert small.dtype == (np.uint32 if name in COUNTS else np.int64)
    assert big.dtype == (np.uint32 if name in COUNTS else np.uint64)
    assert small.numpy() == reference(name, 5, np.int64)
    assert big.numpy() == reference(name, 2**63, np.uint64)


def test_python_int_values():
    assert quv.count_ones(5).numpy() == 2
    assert quv.reverse_bits(1).numpy() == -(2**63)
    assert quv.leading_zeros(2**63).numpy() == 0
    assert quv.trailing_zeros(0).numpy() == 64
    assert quv.count_zeros(np.int16(-1)).numpy() == 0
    assert quv.count_ones(-1).numpy() == 64


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("dtype", list(NON_INTEGER), ids=lambda d: np.dtype(d).name)
def test_non_integer_dtypes_are_refused(name, dtype):
    message = f"^Op {name} does not support operands with dtypes \\[{NON_INTEGER[dtype]}\\]$"
    message = message.replace("<", "\\<").replace(">", "\\>")
    with pytest.raises(RuntimeError, match=message):
        getattr(quv, name)(np.zeros(3, dtype))
    with pytest.raises(RuntimeError, match=message):
        getattr(quv, name)(np.dtype(dtype).type(0))


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("value, type_name", [(True, "bool"), (1.5, "float"), (1j, "Complex")])
def test_python_non_integers_are_refused(name, value, type_name):
    with pytest.raises(RuntimeError, match=rf"^Op {name} does not support operands with dtypes \[{type_name}\]$"):
        getattr(quv, name)(value)


def test_structured_dtype_and_oversized_int_are_refused():
    with pytest.raises(RuntimeError, match=r"^Op swap_bytes does not support operands with dtypes \["):
        quv.swap_bytes(np.zeros(3, dtype=[("a", np.int32), ("b", np.int16)]))
    with pytest.raises(OverflowError):
        quv.count_ones(2**64)


def test_argument_by_keyword_and_argument_errors():
    x = np.arange(5, dtype=np.uint16)
    np.testing.assert_array_equal(quv.count_ones(array=x).numpy(), quv.count_ones(x).numpy())
    with pytest.raises(TypeError, match=r"^count_ones\(\) missing 1 required positional argument: 'array'$"):
        quv.count_ones()
    with pytest.raises(TypeError, match=r"^swap_bytes\(\) got an unexpected keyword argument 'a'$"):
        quv.swap_bytes(a=x)
    assert not hasattr(quv.asarray(x), "count_ones")


# ---- Lazy, strided and compact inputs ---------------------------------------------------


def test_shape_is_kept_and_empty_inputs_give_empty_results():
    for name in FUNCTIONS:
        e = getattr(quv, name)(np.zeros((4, 0, 3), np.int32))
        assert e.shape == (4, 0, 3)
        assert e.numpy().shape == (4, 0, 3)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_strided_and_transposed_numpy_inputs(name):
    x = sample(np.int32, n=6000)[:6000].reshape(60, 100)
    for view in (x[::3, ::7], x.T, x[:, 5], x[10:50:4, 1::2].T):
        np.testing.assert_array_equal(getattr(quv, name)(view).numpy(), expected(name, view))


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("dtype", [np.uint8, np.int16, np.int64], ids=lambda d: np.dtype(d).name)
def test_lazy_inputs(name, dtype):
    x = sample(dtype, n=1000)[:1000].reshape(20, 50)
    lazy = quv.flip(quv.asarray(x) + np.dtype(dtype).type(3), axis=1)
    base = np.flip(x + np.dtype(dtype).type(3), axis=1)
    np.testing.assert_array_equal(getattr(quv, name)(lazy).numpy(), expected(name, base))
    # A region of the result reads only that region.
    np.testing.assert_array_equal(getattr(quv, name)(lazy).numpy((slice(3, 9), 7)), expected(name, base[3:9, 7]))


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("dtype", INTS, ids=lambda d: np.dtype(d).name)
def test_compact_inputs(name, dtype):
    x = np.resize(sample(dtype), 37 * 41).reshape(37, 41)
    c = quv.compact(x, params={"block_shape": [8, 16]})
    np.testing.assert_array_equal(getattr(quv, name)(c).numpy(), expected(name, x))


def test_chains_of_the_family():
    x = sample(np.int64)
    a = quv.asarray(x)
    np.testing.assert_array_equal(quv.reverse_bits(quv.reverse_bits(a)).numpy(), x)
    np.testing.assert_array_equal(quv.swap_bytes(quv.swap_bytes(a)).numpy(), x)
    np.testing.assert_array_equal(quv.count_ones(quv.swap_bytes(a)).numpy(), quv.count_ones(a).numpy())
    # leading zeros are the trailing zeros of the reversed bits
    np.testing.assert_array_equal(quv.leading_zeros(a).numpy(), quv.trailing_zeros(quv.reverse_bits(a)).numpy())
    # A count is u32, and the next function takes it by its own row.
    np.testing.assert_array_equal(quv.count_ones(quv.count_zeros(a)).numpy(), expected("count_ones", 64 - expected("count_ones", x)))


def test_large_inputs_into_a_callers_buffer():
    x = RNG.integers(0, 2**32, size=(3, 100_003), dtype=np.uint32)
    out = np.full(x.shape, 7, np.uint32)
    quv.count_ones(x).numpy(out=out)
    np.testing.assert_array_equal(out, np.bitwise_count(x))
    strided = np.zeros((3, 2 * 100_003), np.uint32)
    quv.trailing_zeros(x).numpy(out=strided[:, ::2])
    lowest = x & (~x + np.uint32(1))
    np.testing.assert_array_equal(strided[:, ::2], np.where(x == 0, 32, np.bitwise_count(lowest - np.uint32(1))))
    assert not strided[:, 1::2].any()
