"""compact and the params dictionary: every key, every refusal with its exact
message, inheritance of storage parameters, and the compaction itself."""

import numpy as np
import pytest

import quv

X = np.arange(48, dtype=np.float32).reshape(6, 8)


ACCEPTED = [
    None, {}, {k: None for k in ("block_shape", "block_shape_fixed_dims", "block_size", "read_size", "codec",
                                 "compression_level", "filters")},
    {"block_shape": [2, 3]}, {"block_shape": (6, 8)}, {"block_shape": np.array([3, 4])},
    {"block_shape": [2, 8], "block_shape_fixed_dims": [True, False]},
    {"block_size": 0}, {"block_size": 64}, {"block_size": 2**64 - 1},
    {"read_size": 5}, {"read_size": [0, 3]}, {"read_size": [7, 2]}, {"read_size": (100,)},
    {"codec": "zstd"}, {"compression_level": 127}, {"compression_level": -128}, {"compression_level": 0},
    {"filters": []}, {"filters": ["bit-shuffle", "byte-shuffle"]}, {"filters": ["bit-shuffle"] * 4},
    {"codec": "zstd", "compression_level": 19, "filters": ["byte-shuffle"], "block_shape": [4, 4]},
]


@pytest.mark.parametrize("params", ACCEPTED, ids=repr)
def test_accepted_params(params):
    a = quv.compact(X, params=params)
    assert str(a) == "Array(shape=(6, 8,), dtype=f32, storage=Compact)"
    np.testing.assert_array_equal(a.numpy(), X)
    np.testing.assert_array_equal(a[1:5, 3:7], X[1:5, 3:7])


def test_dict_subclass_is_accepted():
    class Params(dict):
        pass

    np.testing.assert_array_equal(quv.compact(X, params=Params(block_shape=[3, 3])).numpy(), X)


REFUSED = [
    ({"block_shape": "12"}, TypeError, "block_shape must be of type Vec<u32>: TypeError: Can't extract `str` to `Vec`"),
    ({"block_shape": [-1, 2]}, TypeError, "block_shape must be of type Vec<u32>: OverflowError: "),
    ({"block_shape": [2**32, 2]}, TypeError, "block_shape must be of type Vec<u32>: OverflowError: "),
    ({"block_shape": 4}, TypeError, "block_shape must be of type Vec<u32>: TypeError: 'int' object is not an instance"),
    ({"block_shape_fixed_dims": [1, 0]}, TypeError,
     "block_shape_fixed_dims must be of type Vec<bool>: TypeError: 'int' object is not an instance of 'bool'"),
    ({"block_size": -1}, TypeError, "block_size must be of type u64: OverflowError: "),
    ({"block_size": "1"}, TypeError, "block_size must be of type u64: TypeError: "),
    ({"read_size": "5"}, TypeError,
     "read_size must be of type ItemOrSequence<u64>: TypeError: failed to extract enum ItemOrSequence"),
    ({"codec": 1}, TypeError, "codec must be of type String: TypeError: 'int' object is not an instance of 'str'"),
    ({"compression_level": 2**31}, TypeError, "compression_level must be of type i32: OverflowError: "),
    ({"compression_level": 1.5}, TypeError, "compression_level must be of type i32: TypeError: "),
    ({"filters": "byte-shuffle"}, TypeError,
     "filters must be of type Vec<String>: TypeError: Can't extract `str` to `Vec`"),
    ({"filters": [1]}, TypeError, "filters must be of type Vec<String>: TypeError: 'int' object is not an instance"),
    ({"foo": 1, "bar": 2}, TypeError, "Unexpected array params kwargs: bar, foo"),
    ({"foo": 1, "codec": 3}, TypeError, "codec must be of type String: "),
    ({1: 2}, TypeError, "'int' object is not an instance of 'str'"),
    ({"read_size": []}, ValueError, "read_size must be a scalar or a 2-element sequence, got 0 elements"),
    ({"read_size": [1, 2, 3]}, ValueError, "read_size must be a scalar or a 2-element sequence, got 3 elements"),
    ({"codec": "ZSTD"}, ValueError, "Unsupported codec: ZSTD"),
    ({"filters": ["byte-shuffle", "shuffle"]}, ValueError, "Unsupported filter: shuffle"),
    ({"filters": ["Byte-Shuffle"], "foo": 1}, TypeError, "Unexpected array params kwargs: foo"),
    ({"compression_level": 128}, RuntimeError, "compression level 128 is out of the supported range"),
    ({"compression_level": -129}, RuntimeError, "compression level -129 is out of the supported range"),
    ({"filters": ["byte-shuffle"] * 5}, RuntimeError, "At most 4 filters are supported"),
    ({"block_shape": [1] * 9}, RuntimeError, "Too many dimensions: 9 (max=8)"),
    ({"block_shape_fixed_dims": [True] * 9}, RuntimeError, "Too many dimensions: 9 (max=8)"),
    ({"block_shape_fixed_dims": [True, False]}, RuntimeError,
     "block_shape_fixed_dims is specified but block_shape is not specified"),
    ({"block_shape": [2, 2, 2]}, RuntimeError, "ndim does not match block_shape length: expected 2, got 3"),
]


@pytest.mark.parametrize("params, exc, message", REFUSED, ids=repr)
def test_refused_params(params, exc, message):
    with pytest.raises(exc) as info:
        quv.compact(X, params=params)
    assert type(info.value) is exc
    assert str(info.value).startswith(message)
    assert not hasattr(info.value, "__notes__")


def test_params_that_are_not_a_dict():
    for call in (lambda: quv.compact(X, params=[("block_shape", [2, 2])]),
                 lambda: quv.asarray(X).compact(params=[("block_shape", [2, 2])])):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == "'list' object is not an instance of 'dict'"
        assert info.value.__notes__ == ["while processing 'params'"]


def test_params_dictionary_is_not_modified():
    params = {"block_shape": [2, 2], "filters": ["bit-shuffle"], "read_size": None}
    quv.compact(X, params=params)
    assert params == {"block_shape": [2, 2], "filters": ["bit-shuffle"], "read_size": None}


def test_block_shape_on_1d_input():
    x = np.arange(7, dtype=np.int16)
    a = quv.compact(x, params={"block_shape": [2]})
    np.testing.assert_array_equal(a.numpy(), x)
    np.testing.assert_array_equal(a[3:6], x[3:6])


@pytest.mark.parametrize("value", [
    np.arange(24, dtype=np.uint64).reshape(2, 3, 4), np.array([True, False, True]), 3.5, 7, True, [[1, 2], [3, 4]],
    np.zeros((0, 5), np.float64), np.float16(1.5), np.zeros(4, dtype=[("a", "<i2"), ("b", "<f8")]),
])
def test_compact_any_value(value):
    a = quv.compact(value)
    assert str(a).endswith("storage=Compact)")
    expected = np.asarray(value)
    got = a.numpy()
    assert got.dtype == expected.dtype or np.isscalar(value)
    assert got.tobytes() == expected.astype(got.dtype).tobytes()


def test_compacting_a_compact_array_makes_new_blocks():
    a = quv.compact(X, params={"block_shape": [2, 2]})
    b = quv.compact(a, params={"block_shape": [3, 8], "filters": []})
    c = a.compact()
    for r in (b, c):
        assert r is not a and str(r) == str(a)
        np.testing.assert_array_equal(r.numpy(), X)
    del a
    np.testing.assert_array_equal(b[5], X[5])


def test_compact_inherits_the_parameters_of_its_source():
    # Fixed dims given to asarray need the block shape given with them; a
    # compact of the view inherits both.
    view = quv.asarray(X, params={"block_shape": [3, 4], "block_shape_fixed_dims": [True, True]})
    np.testing.assert_array_equal(quv.compact(view).numpy(), X)


def test_compact_dtype_argument():
    a = quv.compact(X, dtype=np.float32)
    np.testing.assert_array_equal(a.numpy(), X)
    assert a.dtype == np.float32
    with pytest.raises(TypeError, match=r"^Unsupported cast from Complex<f64> to i32$"):
        quv.compact(np.zeros(2, np.complex128), dtype=np.int32)
    with pytest.raises(TypeError) as info:
        quv.compact(X, dtype=None, params=1)
    assert info.value.__notes__ == ["while processing 'params'"]


def test_compact_method_is_keyword_only_and_keeps_the_source_usable():
    a = quv.asarray(X)
    with pytest.raises(TypeError, match=r"^Array\.compact\(\) takes 0 positional arguments but 1 was given$"):
        a.compact({})
    b = a.compact(params={"block_shape": [2, 4]})
    np.testing.assert_array_equal(b.numpy(), X)
    np.testing.assert_array_equal(a.numpy(), X)


def test_compaction_errors_become_runtime_errors():
    big = quv.asarray(np.zeros((4, 4), np.uint8))
    with pytest.raises(RuntimeError):
        big.compact(params={"block_shape": [0, 4]})


def test_large_smooth_array_compresses():
    yy, xx = np.mgrid[0:512, 0:512].astype(np.float32)
    data = np.sin(xx / 40) * np.cos(yy / 50)
    a = quv.compact(data, params={"block_shape": [64, 64]})
    np.testing.assert_array_equal(a.numpy(), data)
    np.testing.assert_array_equal(a[100:200, 300:350], data[100:200, 300:350])


@pytest.mark.parametrize("block_shape, read_size", [([16, 32], None), ([7, 9], 256), ([64, 64], 1 << 20)])
def test_expressions_that_read_a_compact_input_twice(tmp_path, block_shape, read_size):
    # Each use of an input reads it anew, region by region; the blocks the
    # first use decodes serve the second. Values must not depend on that,
    # whatever the block grid, the read size and the region.
    rng = np.random.default_rng(3)
    x = rng.standard_normal((70, 90)).astype(np.float32)
    y = rng.standard_normal((70, 90)).astype(np.float32) + 4
    params = {"block_shape": block_shape}
    if read_size is not None:
        params["read_size"] = read_size
    cx, cy = quv.compact(x, params=params), quv.compact(y, params=params)
    quv.write_array(cx, tmp_path / "x.quv")
    mx = quv.read_array(tmp_path / "x.quv", mmap=True)
    for a in (cx, mx):
        twice = a * a + cy
        shared = a + 1
        nested = shared * shared - a / cy
        np.testing.assert_array_equal(twice.numpy(), x * x + y)
        np.testing.assert_array_equal(nested.numpy(), (x + 1) * (x + 1) - x / y)
        np.testing.assert_array_equal(nested[5:61, 3:88], ((x + 1) * (x + 1) - x / y)[5:61, 3:88])
        out = np.empty((70, 90), np.float32)
        np.testing.assert_array_equal(twice.numpy(out=out), x * x + y)
