"""The Array class: properties, the dtype cache, printed form, method table,
read-context leases from several threads, and the lifetime of the NumPy
memory an Array reads."""

import gc
import inspect
import sys
import threading

import numpy as np
import pytest

import quv


@pytest.mark.parametrize("shape", [(), (5,), (3, 4), (2, 1, 3, 1, 2, 1, 1, 2)])
def test_shape_ndim_size(shape):
    a = quv.asarray(np.zeros(shape, dtype=np.int8) if shape else np.zeros((1,), np.int8).reshape(()))
    assert a.shape == shape
    assert a.ndim == len(shape)
    assert a.size == int(np.prod(shape, dtype=np.int64))


def test_zero_dim_scalar_properties():
    a = quv.asarray(7)
    assert a.shape == () and a.ndim == 0 and a.size == 1


def test_dtype_is_cached():
    a = quv.asarray(np.zeros(3, np.float32))
    assert a.dtype == np.float32
    assert a.dtype is a.dtype


def test_property_docstrings():
    assert quv.Array.shape.__doc__.startswith("The shape of the array: a tuple of axis lengths.")
    assert quv.Array.dtype.__doc__.startswith("The data type of the array elements, as a NumPy dtype object.")
    assert quv.Array.T.__doc__ == (
        "Reverses all axes; shorthand for `permute_axes()` with no arguments. "
        "See [`quv.permute_axes()`][quv.permute_axes]."
    )


def test_methods_have_signatures_and_docstrings():
    assert str(inspect.signature(quv.Array.numpy)) == "(self, /, index=None, *, out=None)"
    assert str(inspect.signature(quv.Array.plain)) == "(self, /, index=None)"
    assert str(inspect.signature(quv.Array.compact)) == "(self, /, *, params=None)"
    assert quv.Array.compact.__doc__ == (
        "Copies the data of an array into a new compact array by compressing it into new blocks. "
        "See [`quv.compact()`][quv.compact]."
    )
    assert quv.Array.__doc__.startswith("A multi-dimensional compressed array.")
    for section in ("Creating arrays", "Reading data", "Shape operations", "Persistence",
                    "Copying and re-encoding", "Architecture overview"):
        assert section in quv.Array.__doc__


def test_method_argument_errors_name_the_class():
    a = quv.asarray(np.zeros(3))
    with pytest.raises(TypeError, match=r"^Array\.numpy\(\) takes from 0 to 1 positional arguments but 2 were given$"):
        a.numpy(0, 1)
    with pytest.raises(TypeError, match=r"^Array\.compact\(\) takes 0 positional arguments but 1 was given$"):
        a.compact({})
    with pytest.raises(TypeError, match=r"^Array\.plain\(\) got an unexpected keyword argument 'out'$"):
        a.plain(out=None)


def test_no_instance_dictionary():
    a = quv.asarray(np.zeros(2))
    with pytest.raises(AttributeError):
        a.extra = 1


# ---- Printing ------------------------------------------------------------------

PRINT_CASES = [
    (lambda: quv.asarray(np.zeros(5, np.float32)), "Array(shape=(5,), dtype=f32, storage=Plain)"),
    (lambda: quv.asarray(np.zeros((3, 4), np.int16)), "Array(shape=(3, 4,), dtype=i16, storage=Plain)"),
    (lambda: quv.asarray(1 + 2j), "Array(shape=(), dtype=Complex<f64>, storage=Scalar)"),
    (lambda: quv.asarray(np.zeros((2, 2), np.complex64)), "Array(shape=(2, 2,), dtype=Complex<f32>, storage=Plain)"),
    (lambda: quv.compact(np.zeros((4, 4), np.bool_)), "Array(shape=(4, 4,), dtype=bool, storage=Compact)"),
]


@pytest.mark.parametrize("make, text", PRINT_CASES)
def test_printed_form(make, text):
    a = make()
    assert str(a) == text
    assert repr(a) == text


# The nodes that never show in the tree (the handle "Any", the typed view
# "IntoType" behind every dispatch and cast, and the `any` reduction, which
# shares the handle's name), and those shown under another name than their
# operation's (clamp and a logarithm with a base print their generic map).
_BOOLS = np.array([True, False, True])
_FLOATS = np.arange(4, dtype=np.float32)
SKIPPED_AND_RENAMED_NODES = [
    (lambda: quv.any(_BOOLS), "Array(shape=(), dtype=bool, storage=Plain)"),
    (lambda: quv.any(_BOOLS, axis=0, keepdims=True), "Array(shape=(1,), dtype=bool, storage=InsertAxis<Plain>)"),
    (lambda: quv.asarray(_BOOLS).any(), "Array(shape=(), dtype=bool, storage=Plain)"),
    (lambda: quv.all(_BOOLS), "Array(shape=(), dtype=bool, storage=All<Plain>)"),
    (lambda: quv.logical_not(quv.any(_BOOLS)), "Array(shape=(), dtype=bool, storage=Not<Plain>)"),
    (lambda: quv.sqrt(_FLOATS), "Array(shape=(4,), dtype=f32, storage=Sqrt<Plain>)"),
    (lambda: quv.sqrt(np.arange(3)), "Array(shape=(3,), dtype=f64, storage=Sqrt<Cast<Plain>>)"),
    (lambda: quv.clamp(_FLOATS, 0, 1), "Array(shape=(4,), dtype=f32, storage=Map<Op1<Plain>>)"),
    (lambda: quv.log(_FLOATS, 2.0), "Array(shape=(4,), dtype=f32, storage=Map<Op1<Ln<Plain>>>)"),
    (lambda: quv.broadcast(np.zeros((1, 3)), (2, 3)), "Array(shape=(2, 3,), dtype=f64, storage=Broadcast<Plain>)"),
]


@pytest.mark.parametrize("make, text", SKIPPED_AND_RENAMED_NODES)
def test_printed_tree_skips_adapters_by_name(make, text):
    assert str(make()) == text


def test_zero_dim_text_starts_with_empty_shape():
    assert str(quv.asarray(np.float64(1.0))).startswith("Array(shape=(), dtype=")


def test_structured_dtype_prints_its_debug_form():
    a = quv.asarray(np.zeros(2, dtype=[("a", "<i4"), ("b", "<f8")]))
    text = str(a)
    assert text.startswith("Array(shape=(2,), dtype=Dtype { fields: ")
    assert text.endswith("itemsize: 12, alignment: 1 }, storage=Plain)")


# ---- Read contexts and threads ----------------------------------------------------

def test_two_threads_export_the_same_array():
    data = np.random.default_rng(1).normal(size=(512, 512)).astype(np.float32)
    a = quv.compact(data, params={"block_shape": [32, 32]})
    results = [None] * 8
    barrier = threading.Barrier(len(results))

    def work(i):
        barrier.wait()
        for _ in range(3):
            results[i] = a.numpy()

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        np.testing.assert_array_equal(r, data)
    # The cache keeps working after concurrent leases.
    np.testing.assert_array_equal(a[3:7, 100], data[3:7, 100])


def test_threads_compact_and_export_concurrently():
    data = np.arange(200_000, dtype=np.int64).reshape(400, 500)
    source = quv.asarray(data)
    errors = []

    def work():
        try:
            c = source.compact(params={"block_shape": [50, 50]})
            np.testing.assert_array_equal(c.numpy(), data)
            np.testing.assert_array_equal(source[10:20], data[10:20])
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors


# ---- Lifetime of NumPy memory -----------------------------------------------------

def test_numpy_array_is_kept_alive_and_then_released():
    x = np.arange(1000, dtype=np.float64)
    before = sys.getrefcount(x)
    a = quv.asarray(x)
    assert sys.getrefcount(x) == before + 1
    b = a.compact()
    del a
    gc.collect()
    assert sys.getrefcount(x) == before
    np.testing.assert_array_equal(b.numpy(), x)


def test_array_made_from_a_list_owns_its_numpy_copy():
    a = quv.asarray([[1, 2], [3, 4]])
    gc.collect()
    np.testing.assert_array_equal(a.numpy(), [[1, 2], [3, 4]])


def test_release_from_another_thread():
    # The last handle of a plain leaf may be dropped by any thread.
    x = np.arange(10.0)
    before = sys.getrefcount(x)
    holder = [quv.asarray(x)]

    def drop():
        holder.clear()

    t = threading.Thread(target=drop)
    t.start()
    t.join()
    gc.collect()
    assert sys.getrefcount(x) == before
