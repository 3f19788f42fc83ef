"""Hostile input through the public API: every case ends in a Python exception or in correct data.

No case may crash the interpreter, hang, or allocate memory in proportion to a size that only exists
on paper (a huge lazy shape, a length field read from a damaged archive). The hypothesis tests are
derandomized, so every run draws the same examples.
"""

import collections.abc
import io
import os
import random
import resource
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quv


def fuzz(max_examples):
    """Hypothesis settings: derandomized, no example database, no deadline."""
    return settings(
        max_examples=max_examples,
        derandomize=True,
        database=None,
        deadline=None,
        suppress_health_check=list(HealthCheck),
    )


# What a refused input may raise. The panic exception (a BaseException) is deliberately left out:
# damaged input is a user error, never a broken invariant.
REFUSED = (RuntimeError, ValueError, TypeError, IndexError, OSError, MemoryError, OverflowError)


def archive_bytes(array, prefix=b"", **kwargs):
    buf = io.BytesIO()
    buf.write(prefix)
    quv.write_array(array, buf, **kwargs)
    return buf.getvalue()


def _varint(data, pos):
    value, shift = 0, 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def descriptor_pos(data, start=0):
    """Position of the 32-byte section descriptor: after the magic and three length-prefixed messages."""
    pos = start + 4
    for _ in range(3):
        n, pos = _varint(data, pos)
        pos += n
    return pos


def descriptor_pos_or_none(data, start):
    try:
        pos = descriptor_pos(data, start)
    except IndexError:
        return None
    return pos if pos + 32 <= len(data) else None


# (source array, storage parameters, bytes written before the archive)
ARCHIVES = [
    (np.arange(60, dtype=np.int32).reshape(5, 12), {"block_shape": [2, 5]}, b""),
    (np.arange(10, dtype=np.float32), {"block_shape": [4]}, b"Z"),
    (np.array(3.5), {}, b""),
    (np.zeros((0, 3), np.uint8), {}, b""),
    (np.arange(24, dtype=np.float64).reshape(2, 3, 4), {"block_shape": [1, 2, 3], "filters": []}, b""),
    (np.array([(1, 2.0), (3, 4.0)] * 20, dtype=[("a", "i4"), ("b", "f8")]), {"block_shape": [7]}, b""),
]
ARCHIVE_BYTES = [archive_bytes(a, prefix=p, params=kw) for a, kw, p in ARCHIVES]

HOSTILE_U64 = [0, 1, 7, 24, 4096, 2**31, 2**32 - 1, 2**32, 2**62, 2**63 - 1, 2**63, 2**64 - 1]


def open_all_ways(data, start, tmp_path):
    """Yields every array that opens from `data`: a file-like reader, a path and a memory map, each
    with both validation modes. The file is written once, before any map of it exists."""
    path = tmp_path / "fuzz.quv"
    path.write_bytes(data)
    for validation in ("strict", "minimal"):
        for mode in ("io", "file", "mmap"):
            try:
                if mode == "io":
                    buf = io.BytesIO(data)
                    buf.seek(start)
                    yield quv.read_array(buf, validation=validation)
                else:
                    yield quv.read_array(str(path), offset=start, mmap=(mode == "mmap"), validation=validation)
            except REFUSED:
                continue


def read_every_region(array, rng):
    """Reads the whole array and a set of regions; whatever reads must agree with the whole."""
    try:
        whole = array.numpy()
    except REFUSED:
        whole = None
    else:
        assert whole.shape == array.shape
        assert whole.dtype == array.dtype
    if array.ndim == 0 or array.size == 0:
        return
    indices = [i for i in range(min(array.shape[0], 8))]
    boxes = [(i,) for i in indices]
    for _ in range(4):
        lo = [rng.randrange(s) for s in array.shape]
        hi = [rng.randrange(l, s) + 1 for l, s in zip(lo, array.shape)]
        boxes.append(tuple(slice(l, h) for l, h in zip(lo, hi)))
    for box in boxes:
        try:
            part = array.numpy(box)
        except REFUSED:
            continue
        if whole is not None:
            np.testing.assert_array_equal(part, whole[box])


# ---- damaged archives -----------------------------------------------------------------------------


def _mutate(data, start, draw):
    try:
        return _mutate_once(data, start, draw)
    except (struct.error, OverflowError, IndexError):
        # A field damaged by an earlier step points outside the bytes: leave them as they are.
        return data


def _mutate_once(data, start, draw):
    b = bytearray(data)
    desc = descriptor_pos(data, start)
    kind = draw(st.sampled_from(["flip", "truncate", "insert", "varint", "descriptor", "table", "header"]))
    if kind == "flip":
        i = draw(st.integers(0, len(b) - 1))
        b[i] ^= 1 << draw(st.integers(0, 7))
    elif kind == "truncate":
        del b[draw(st.integers(0, len(b) - 1)):]
    elif kind == "insert":
        i = draw(st.integers(0, len(b)))
        b[i:i] = draw(st.binary(min_size=1, max_size=8))
    elif kind == "varint":
        # A length or count of up to 2**64 - 1 where the writer put a small one.
        i = draw(st.integers(start + 4, desc - 1))
        b[i : i + 1] = bytes([0xFF] * draw(st.integers(1, 9)) + [draw(st.integers(0, 1))])
    elif kind == "descriptor":
        field = draw(st.integers(0, 3))
        struct.pack_into("<Q", b, desc + 8 * field, draw(st.sampled_from(HOSTILE_U64)))
    elif kind == "table":
        table_offset, table_len = struct.unpack_from("<QQ", b, desc)
        if table_len >= 24:
            record = start + table_offset + 24 * draw(st.integers(0, table_len // 24 - 1))
            slot = draw(st.integers(0, 3))
            if slot < 2:
                struct.pack_into("<Q", b, record + 8 * slot, draw(st.sampled_from(HOSTILE_U64)))
            else:
                struct.pack_into("<I", b, record + 16 + 4 * (slot - 2),
                                 draw(st.sampled_from([0, 1, 5, 100, 10**6, 2**31, 2**32 - 1])))
    else:
        i = draw(st.integers(start, desc - 1))
        b[i] = draw(st.integers(0, 255))
    return bytes(b)


@fuzz(400)
@given(data=st.data())
def test_damaged_archive_raises_or_reads(tmp_path_factory, data):
    which = data.draw(st.integers(0, len(ARCHIVES) - 1))
    start = len(ARCHIVES[which][2])
    damaged = ARCHIVE_BYTES[which]
    for _ in range(data.draw(st.integers(1, 3))):
        damaged = _mutate(damaged, start, data.draw)
        if len(damaged) < start + 4 or descriptor_pos_or_none(damaged, start) is None:
            break
    rng = random.Random(which)
    for array in open_all_ways(damaged, start, tmp_path_factory.mktemp("fuzz")):
        read_every_region(array, rng)


@fuzz(150)
@given(junk=st.binary(max_size=300), magic=st.booleans())
def test_random_bytes_raise_or_read(junk, magic):
    data = (b"quv1" if magic else b"") + junk
    for validation in ("strict", "minimal"):
        try:
            array = quv.read_array(io.BytesIO(data), validation=validation)
        except REFUSED:
            continue
        read_every_region(array, random.Random(0))


@pytest.mark.parametrize("which", [0, 2, 4, 5])
@pytest.mark.parametrize("validation", ["strict", "minimal"])
def test_every_truncation_of_a_non_empty_archive_is_refused(which, validation):
    data = ARCHIVE_BYTES[which]
    start = len(ARCHIVES[which][2])
    for n in range(start, len(data)):
        buf = io.BytesIO(data[:n])
        buf.seek(start)
        with pytest.raises(RuntimeError):
            quv.read_array(buf, validation=validation)


@pytest.mark.parametrize("validation", ["strict", "minimal"])
def test_undamaged_archives_read_back(validation):
    for (array, _, prefix), data in zip(ARCHIVES, ARCHIVE_BYTES):
        buf = io.BytesIO(data)
        buf.seek(len(prefix))
        back = quv.read_array(buf, validation=validation).numpy()
        np.testing.assert_array_equal(back, array)


@pytest.mark.parametrize("field", [0, 1, 2, 3])
@pytest.mark.parametrize("value", [2**63 - 1, 2**63, 2**64 - 1, 2**62 + 1])
def test_huge_descriptor_fields_are_refused_or_harmless(tmp_path, field, value):
    data = bytearray(ARCHIVE_BYTES[0])
    struct.pack_into("<Q", data, descriptor_pos(bytes(data)) + 8 * field, value)
    for array in open_all_ways(bytes(data), 0, tmp_path):
        read_every_region(array, random.Random(1))


def test_huge_message_lengths_are_refused():
    data = ARCHIVE_BYTES[0]
    desc = descriptor_pos(data)
    pos = 4
    for _ in range(3):
        # Each of the three leading messages in turn claims up to 2**64 - 1 bytes.
        n, end = _varint(data, pos)
        for big in ([0xFF] * 9 + [0x01], [0xFF] * 8 + [0x7F], [0x80] * 10 + [0x01], [0xFF] * 4 + [0x0F]):
            bad = data[:pos] + bytes(big) + data[end:]
            for validation in ("strict", "minimal"):
                with pytest.raises(RuntimeError):
                    quv.read_array(io.BytesIO(bad), validation=validation)
        pos = end + n
    assert pos == desc


# ---- hostile file-like objects ---------------------------------------------------------------------


class Stream:
    """A file-like object over a valid archive whose methods can be made to misbehave."""

    def __init__(self, data=None, **overrides):
        self.buf = io.BytesIO(ARCHIVE_BYTES[0] if data is None else data)
        self.overrides = overrides

    def read(self, n=-1):
        if "read" in self.overrides:
            return self.overrides["read"](self.buf, n)
        return self.buf.read(n)

    def seek(self, offset, whence=0):
        if "seek" in self.overrides:
            return self.overrides["seek"](self.buf, offset, whence)
        return self.buf.seek(offset, whence)

    def tell(self):
        if "tell" in self.overrides:
            return self.overrides["tell"](self.buf)
        return self.buf.tell()


def _raise(*_):
    raise KeyError("boom")


@pytest.mark.parametrize(
    "overrides",
    [
        {"read": lambda b, n: b"x" * (n + 100 if n > 0 else 10)},
        {"read": lambda b, n: "text"},
        {"read": lambda b, n: None},
        {"read": lambda b, n: 12},
        {"read": _raise},
        {"seek": lambda b, o, w: -5, "tell": lambda b: -5},
        {"seek": lambda b, o, w: 2**70, "tell": lambda b: 2**70},
        {"seek": lambda b, o, w: "a", "tell": lambda b: "a"},
        {"seek": _raise},
        {"tell": _raise},
        {"read": lambda b, n: b.read(n) + b"extra" if n > 0 else b.read(n)},
    ],
    ids=["too-long", "str", "none", "int", "raises", "negative-pos", "huge-pos", "str-pos", "seek-raises",
         "tell-raises", "extra-bytes"],
)
def test_misbehaving_reader_raises_or_reads(overrides):
    try:
        array = quv.read_array(Stream(**overrides))
    except REFUSED:
        return
    np.testing.assert_array_equal(array.numpy(), ARCHIVES[0][0])


def test_short_reads_still_read_correctly():
    array = quv.read_array(Stream(read=lambda b, n: b.read(1 if n else 0)))
    np.testing.assert_array_equal(array.numpy(), ARCHIVES[0][0])


class Sink:
    def __init__(self, write):
        self.write = write

    def seek(self, offset, whence=0):
        return 0

    def tell(self):
        return 0


@pytest.mark.parametrize(
    "write",
    [lambda b: 2**40, lambda b: -1, lambda b: None, lambda b: 0, lambda b: "x", _raise],
    ids=["huge", "negative", "none", "zero", "str", "raises"],
)
def test_misbehaving_writer_raises(write):
    with pytest.raises(REFUSED):
        quv.write_array(np.arange(100), Sink(write))


# ---- indexing -------------------------------------------------------------------------------------

BASE = np.arange(3 * 4 * 5, dtype=np.int16).reshape(3, 4, 5)
HOSTILE_INTS = [0, 1, 2, 3, -1, -3, -4, 4, 5, 2**31, 2**63 - 1, 2**63, 2**64, 2**200, -2**63, -2**63 - 1, -2**200]

index_items = st.one_of(
    st.sampled_from(HOSTILE_INTS),
    st.integers(-6, 6),
    st.builds(slice, st.none() | st.sampled_from(HOSTILE_INTS), st.none() | st.sampled_from(HOSTILE_INTS),
              st.none() | st.sampled_from([1, 1, 1, 0, -1, 2, 2**63])),
    st.just(Ellipsis),
    st.sampled_from([None, "a", 1.5, [0], (), True, np.int64(1), np.uint64(2**64 - 1), np.array([1]), object()]),
)


@fuzz(800)
@given(index=st.one_of(index_items, st.lists(index_items, max_size=11).map(tuple)))
def test_hostile_index_raises_or_matches_numpy(index):
    array = quv.asarray(BASE)
    # numpy(None) reads the whole array; elsewhere None is refused. A bool is an integer here, not
    # a mask.
    as_int = (lambda i: int(i) if isinstance(i, bool) else i)
    numpy_index = tuple(map(as_int, index)) if isinstance(index, tuple) else as_int(index)
    expected = (lambda: BASE) if index is None else (lambda: BASE[numpy_index])
    for read in (lambda: array[index], lambda: array.numpy(index), lambda: quv.slice(array, index).numpy()):
        try:
            got = read()
        except (IndexError, TypeError, ValueError):
            continue
        np.testing.assert_array_equal(got, expected())


@pytest.mark.parametrize(
    "shape, index",
    [
        ((1,) * 8, (0,) * 8),
        ((1,) * 8, (slice(None),) * 8),
        ((1,) * 8, (Ellipsis, 0)),
        ((2,) * 8, (1, Ellipsis, 1)),
        ((), ()),
        ((), Ellipsis),
        ((0, 5), (slice(0, 0), 4)),
        ((0, 5), (Ellipsis, 2)),
    ],
)
def test_edge_indices_match_numpy(shape, index):
    source = np.arange(int(np.prod(shape)), dtype=np.float32).reshape(shape)
    array = quv.compact(source)
    np.testing.assert_array_equal(array.numpy(index), source[index])
    np.testing.assert_array_equal(quv.slice(array, index).numpy(), source[index])


@pytest.mark.parametrize(
    "shape, index",
    [((1,) * 8, (0,) * 9), ((1,) * 8, (slice(None),) * 9), ((2, 2), (Ellipsis,) * 2), ((2, 2), (Ellipsis,) * 50),
     ((), 0), ((), (slice(None),))],
)
def test_too_many_indices(shape, index):
    array = quv.asarray(np.zeros(shape))
    with pytest.raises(IndexError):
        array.numpy(index)


# ---- numpy(out=...) -------------------------------------------------------------------------------


def _as_strided(n, shape, strides, writeable=True):
    return np.lib.stride_tricks.as_strided(np.zeros(n, np.int64), shape, strides, writeable=writeable)


def _readonly():
    out = np.empty((3, 4), np.int64)
    out.flags.writeable = False
    return out


def _unaligned():
    raw = np.zeros(100, np.uint8)
    return raw[1:97].view(np.int64).reshape(3, 4)


@pytest.mark.parametrize(
    "make_out, error",
    [
        (lambda: np.empty((3, 4), np.int32), ValueError),
        (lambda: np.empty((3, 4), ">i8"), ValueError),
        (lambda: np.empty((3, 4), object), ValueError),
        (lambda: np.empty((4, 3), np.int64), ValueError),
        (lambda: np.empty((12,), np.int64), ValueError),
        (lambda: np.empty((3, 4, 1), np.int64), ValueError),
        (lambda: np.empty((), np.int64), ValueError),
        (_readonly, ValueError),
        (lambda: np.broadcast_to(np.empty((1, 4), np.int64), (3, 4)), ValueError),
        (lambda: _as_strided(4, (3, 4), (0, 8)), ValueError),
        (lambda: np.empty((3, 4), np.int64)[::-1], ValueError),
        (lambda: _as_strided(4, (3, 4), (32, -8)), ValueError),
        (_unaligned, ValueError),
        (lambda: np.ndarray((3, 4), np.int64, buffer=bytes(96)), ValueError),
        (lambda: [0] * 12, TypeError),
        (lambda: 5, TypeError),
    ],
    ids=["i32", "big-endian", "object", "transposed-shape", "flat", "extra-axis", "0d", "read-only",
         "broadcast", "zero-stride", "negative-stride", "negative-inner-stride", "unaligned", "bytes-buffer",
         "list", "int"],
)
def test_unfit_out_is_refused(make_out, error):
    array = quv.compact(np.arange(12, dtype=np.int64).reshape(3, 4), params={"block_shape": [2, 3]})
    with pytest.raises(error):
        array.numpy(out=make_out())


@pytest.mark.parametrize(
    "make_out",
    [
        lambda: np.empty((3, 8), np.int64)[:, ::2],
        lambda: np.empty((4, 3), np.int64).T,
        lambda: _as_strided(12, (3, 4), (8, 24)),
        lambda: np.empty((2, 1, 12), np.int64)[0, :, :].reshape(3, 4),
    ],
    ids=["gapped", "fortran", "column-major-strided", "reshaped-view"],
)
def test_strided_out_is_filled(make_out):
    source = np.arange(12, dtype=np.int64).reshape(3, 4)
    out = make_out()
    assert quv.compact(source, params={"block_shape": [2, 3]}).numpy(out=out) is out
    np.testing.assert_array_equal(out, source)


def test_overlapping_out_is_written_without_harm():
    # Elements of `out` alias each other: the result is whichever write came last, but every write
    # stays inside the buffer.
    backing = np.zeros(8 + 4, np.int64)
    out = np.lib.stride_tricks.as_strided(backing[:8], (3, 4), (16, 8), writeable=True)
    quv.compact(np.arange(12, dtype=np.int64).reshape(3, 4)).numpy(out=out)
    assert (backing[8:] == 0).all()


@pytest.mark.parametrize(
    "source, out",
    [
        (np.zeros((0, 4)), np.empty((0, 4))[:, ::-1]),
        (np.zeros((0, 4)), np.lib.stride_tricks.as_strided(np.empty(0), (0, 4), (0, 0))),
        (np.zeros((1,) * 8), np.empty((1,) * 8)[..., ::-1]),
        (np.array(7.0), np.empty(())),
    ],
    ids=["empty-negative-stride", "empty-zero-stride", "length-1-negative-stride", "0d"],
)
def test_degenerate_out_strides_are_accepted(source, out):
    np.testing.assert_array_equal(quv.asarray(source).numpy(out=out), source)


# ---- storage parameters ---------------------------------------------------------------------------

SMALL = np.arange(12, dtype=np.int64).reshape(3, 4)


@pytest.mark.parametrize(
    "params, error",
    [
        ({"block_shape": [2**62, 2**62]}, TypeError),
        ({"block_shape": [2**64, 1]}, TypeError),
        ({"block_shape": [2**32, 1]}, TypeError),
        ({"block_shape": [-1, 2]}, TypeError),
        ({"block_shape": [0, 0]}, RuntimeError),
        ({"block_shape": [0, 4]}, RuntimeError),
        ({"block_shape": [1] * 9}, RuntimeError),
        ({"block_shape": [1]}, RuntimeError),
        ({"block_shape": "ab"}, TypeError),
        ({"block_shape": [1.5, 2]}, TypeError),
        ({"block_shape": 5}, TypeError),
        ({"block_size": -5}, TypeError),
        ({"block_size": 2**64}, TypeError),
        ({"read_size": -1}, TypeError),
        ({"read_size": [1] * 9}, ValueError),
        ({"read_size": []}, ValueError),
        ({"compression_level": 10**9}, RuntimeError),
        ({"compression_level": -(10**9)}, RuntimeError),
        ({"compression_level": -(2**31)}, RuntimeError),
        ({"compression_level": 128}, RuntimeError),
        ({"compression_level": -129}, RuntimeError),
        ({"filters": ["byte-shuffle"] * 5}, RuntimeError),
        ({"filters": ["byte-shuffle"] * 100000}, RuntimeError),
        ({"compression_level": 2**70}, TypeError),
        ({"compression_level": "x"}, TypeError),
        ({"codec": "nope"}, ValueError),
        ({"codec": "zstd\0x"}, ValueError),
        ({"codec": 5}, TypeError),
        ({"filters": ["nope"]}, ValueError),
        ({"filters": "shuffle"}, TypeError),
        ({"filters": [None]}, TypeError),
        ({"filters": [1] * 1000}, TypeError),
        ({"block_shape_fixed_dims": [1] * 9}, TypeError),
        ({"block_shape_fixed_dims": [True] * 9}, REFUSED),
        ({"unknown": 1}, TypeError),
        ({1: 1}, TypeError),
        ([1], TypeError),
    ],
)
@pytest.mark.parametrize("function", [quv.compact, quv.asarray])
def test_hostile_params_are_refused(function, params, error):
    if function is quv.asarray and error is not TypeError:
        # asarray only records the parameters; the arrays made later from the result check them.
        try:
            array = quv.compact(function(SMALL, params=params))
        except error:
            return
        np.testing.assert_array_equal(array.numpy(), SMALL)
        return
    with pytest.raises(error):
        function(SMALL, params=params).numpy()


@pytest.mark.parametrize(
    "params",
    [
        {"block_size": 0},
        {"block_size": 1},
        {"block_size": 2**63},
        {"block_size": 2**64 - 1},
        {"read_size": 0},
        {"read_size": [0, 0]},
        {"read_size": 2**62},
        {"read_size": [2**63, 2**63]},
        {"read_size": [2**64 - 1, 1]},
        {"block_shape": [3, 4], "read_size": [1, 1]},
        {"block_shape": [2**31, 2**31]},
        {"block_shape": [2**32 - 1, 1]},
        {"compression_level": -128},
        {"compression_level": 127},
        {"compression_level": 22},
        {"filters": []},
        {"filters": ["byte-shuffle"] * 4},
    ],
)
def test_extreme_but_valid_params_round_trip(params):
    try:
        array = quv.compact(SMALL, params=params)
    except RuntimeError:
        # A refusal is allowed; a wrong result or a crash is not.
        return
    np.testing.assert_array_equal(array.numpy(), SMALL)
    np.testing.assert_array_equal(quv.read_array(io.BytesIO(archive_bytes(array))).numpy(), SMALL)


@fuzz(60)
@given(
    shape=st.lists(st.integers(0, 5), min_size=0, max_size=4),
    block=st.lists(st.sampled_from([1, 2, 3, 7, 2**16, 2**31, 2**32 - 1]), min_size=4, max_size=4),
    read=st.sampled_from([None, 0, 1, 3, 2**40, 2**64 - 1]),
)
def test_random_block_shapes_round_trip(shape, block, read):
    source = np.arange(int(np.prod(shape)), dtype=np.uint16).reshape(shape)
    params = {"block_shape": block[: len(shape)]}
    if read is not None:
        params["read_size"] = read
    try:
        array = quv.compact(source, params=params)
    except REFUSED:
        return
    np.testing.assert_array_equal(array.numpy(), source)


@pytest.mark.parametrize(
    "value, error",
    [
        (np.zeros((1,) * 9), ValueError),
        ([[[[[[[[[[1]]]]]]]]]], ValueError),
        (np.zeros(2, dtype=[("a", "i4", (1000, 1000))]), ValueError),
        (np.zeros(2, dtype=[("a", "V0")]), ValueError),
        (np.zeros(2, dtype=np.dtype([])), RuntimeError),
        (np.zeros(2, dtype="V7"), ValueError),
        (np.zeros(2, dtype="U3"), ValueError),
        (np.zeros(2, dtype=[("a", "i4", (0,))]), ValueError),
        (np.zeros(2, dtype={"names": ["a", "b"], "formats": ["i4", "i4"], "offsets": [0, 0]}), ValueError),
        (np.zeros(2, dtype={"names": ["a", "b"], "formats": ["i8", "i4"], "offsets": [0, 4], "itemsize": 8}),
         ValueError),
        (np.array([1, None], dtype=object), ValueError),
        ([1, [2]], ValueError),
        (2**200, OverflowError),
    ],
    ids=["9d", "10d-list", "huge-item", "void0", "empty-struct", "void7", "unicode", "empty-subarray",
         "overlapping-fields", "field-past-end", "object", "ragged", "huge-int"],
)
def test_unsupported_values_are_refused(value, error):
    with pytest.raises(error):
        quv.compact(value)


def _nested_dtype(depth):
    dtype = np.dtype("i4")
    for _ in range(depth):
        dtype = np.dtype([("a", dtype)])
    return dtype


def test_deeply_nested_dtypes():
    # Deep enough for the archive decoder's nesting limit, but fine in memory.
    value = np.zeros(2, dtype=_nested_dtype(200))
    array = quv.compact(value)
    assert array.numpy().dtype == value.dtype
    with pytest.raises(RuntimeError, match="recursion limit"):
        quv.read_array(io.BytesIO(archive_bytes(value)))
    # Deeper than the interpreter's own recursion limit: refused, never a stack overflow.
    with pytest.raises(RecursionError):
        quv.compact(np.zeros(2, dtype=_nested_dtype(3000)))


@pytest.mark.parametrize(
    "source",
    [
        np.zeros((0,), np.int8),
        np.zeros((0, 2**40), np.uint8),
        np.zeros((2**40, 0, 3), np.float64),
        np.array(5, np.int32),
        np.array((1, 2.5), dtype=[("a", "i2"), ("b", "f4")]),
        np.zeros((2, 0), dtype=[("a", "i2", (3,)), ("b", "c8")]),
    ],
    ids=["empty", "empty-huge-extent", "empty-middle", "0d", "0d-struct", "empty-struct"],
)
def test_zero_size_and_0d_round_trip(source):
    if source.size == 0 and max(source.shape) >= 2**40:
        source = np.lib.stride_tricks.as_strided(np.zeros(1, source.dtype), source.shape, (0,) * source.ndim)
    array = quv.compact(source)
    assert array.shape == source.shape
    out = quv.read_array(io.BytesIO(archive_bytes(array))).numpy()
    assert out.shape == source.shape
    np.testing.assert_array_equal(out, source)


# ---- shape functions ------------------------------------------------------------------------------


def huge_tile(n=2**40):
    return quv.tile(np.arange(3, dtype=np.int64), n)


@pytest.mark.parametrize(
    "build, error",
    [
        (lambda: quv.tile(np.arange(3), 2**62), RuntimeError),
        (lambda: quv.tile(np.arange(3), 2**63), RuntimeError),
        (lambda: quv.tile(np.arange(3), 2**64), OverflowError),
        (lambda: quv.tile(np.arange(3), -1), OverflowError),
        (lambda: quv.tile(quv.tile(np.arange(3), 2**31), 2**31), RuntimeError),
        (lambda: quv.repeat(np.arange(3), 2**62, 0), RuntimeError),
        (lambda: quv.repeat(np.arange(3), 2**63, 0), RuntimeError),
        (lambda: quv.repeat(np.arange(3), -5, 0), OverflowError),
        (lambda: quv.repeat(np.arange(3), 2, 2**31), OverflowError),
        (lambda: quv.repeat(np.arange(3), 2, -(2**31)), ValueError),
        (lambda: quv.repeat(np.arange(3), 2, 2**70), OverflowError),
        (lambda: quv.repeat(np.array(3), 2, 0), ValueError),
        (lambda: quv.tile(np.zeros((2, 2)), 2), ValueError),
        (lambda: quv.reshape(np.arange(6), (2**32, 2**32)), RuntimeError),
        (lambda: quv.reshape(np.zeros(0), (2**62, 2**62, 0)), RuntimeError),
        (lambda: quv.reshape(np.zeros(0), (2**40, 2**40, 0)), RuntimeError),
        (lambda: quv.reshape(np.zeros(0), (-1, 0)), ValueError),
        (lambda: quv.reshape(np.zeros(6), (-1, -1)), ValueError),
        (lambda: quv.reshape(np.zeros(6), (-2, -3)), ValueError),
        (lambda: quv.reshape(np.zeros(6), (6,) + (1,) * 8), ValueError),
        (lambda: quv.reshape(np.zeros(6), (2**64, 1)), OverflowError),
        (lambda: quv.reshape(np.zeros(6), "ab"), TypeError),
        (lambda: quv.reshape(quv.tile(np.arange(3), 2**61), (-1, 2**30)), RuntimeError),
        (lambda: quv.broadcast(np.zeros((1, 1)), (2**62, 2**62)), RuntimeError),
        (lambda: quv.broadcast(np.zeros((1, 1)), (2**32, 2**32)), RuntimeError),
        (lambda: quv.broadcast(np.zeros((1, 1)), (2**63, 1)), OverflowError),
        (lambda: quv.broadcast(np.zeros((1, 1)), (-2, 3)), ValueError),
        (lambda: quv.broadcast(np.zeros((1,) * 8), (2**16,) * 8), RuntimeError),
        (lambda: quv.broadcast(np.zeros((1,) * 8), (2,) * 9), ValueError),
        (lambda: quv.roll(np.arange(5), 2**64), OverflowError),
        (lambda: quv.roll(np.arange(5), 1, -(2**31)), ValueError),
        (lambda: quv.flip(np.arange(5), 2**31), OverflowError),
        (lambda: quv.flip(np.arange(5), [0, 0]), RuntimeError),
        (lambda: quv.flip(np.zeros((2,) * 8), list(range(9))), ValueError),
        (lambda: quv.insert_axis(np.zeros((1,) * 8), 0), ValueError),
        (lambda: quv.insert_axis(np.zeros(1), [0, 0]), ValueError),
        (lambda: quv.insert_axis(np.zeros(1), 2**40), OverflowError),
        (lambda: quv.insert_axis(np.zeros(1), [-1] * 7), ValueError),
        (lambda: quv.remove_axis(np.zeros((1, 2)), 1), RuntimeError),
        (lambda: quv.remove_axis(np.zeros((1, 2)), 5), ValueError),
        (lambda: quv.permute_axes(np.zeros((1, 2)), [0, 0]), RuntimeError),
        (lambda: quv.permute_axes(np.zeros((1, 2)), [5, 1]), RuntimeError),
        (lambda: quv.permute_axes(np.zeros((1, 2)), []), RuntimeError),
        (lambda: quv.flatten(quv.broadcast(np.zeros((1, 1)), (2**32, 2**32))), RuntimeError),
        (lambda: quv.concatenate([]), ValueError),
        (lambda: quv.concatenate([quv.tile(np.arange(3), 2**60)] * 4), RuntimeError),
        (lambda: quv.concatenate([np.zeros(()), np.zeros(())]), ValueError),
        (lambda: quv.concatenate([np.zeros(2)], axis=2**31), OverflowError),
        (lambda: quv.stack([]), ValueError),
        (lambda: quv.stack([np.zeros((1,) * 8)] * 2), RuntimeError),
        (lambda: quv.stack([np.zeros(3)] * 3, axis=5), ValueError),
        (lambda: quv.where(np.zeros(3, bool), quv.tile(np.arange(3), 2**62), 1), RuntimeError),
        (lambda: quv.dtype_sub_field(np.zeros(3, dtype=[("a", "i4")]), "a\ud800"), UnicodeEncodeError),
        (lambda: quv.dtype_sub_field(quv.tile(np.zeros(3, dtype=[("a", "i4", (2,))]), 2**61), "a"),
         RuntimeError),
    ],
)
def test_hostile_shape_arguments_raise(build, error):
    with pytest.raises(error):
        build()


class _Endless:
    """A sequence without a length whose items never end."""

    def __init__(self, item):
        self.item = item

    def __getitem__(self, i):
        return self.item


class _Huge(_Endless):
    """A sequence of 10**8 equal items."""

    def __len__(self):
        return 10**8


collections.abc.Sequence.register(_Endless)


def _dims(n):
    return f"^Number of dimensions {n} exceeds the maximum supported 8$"


# Each: the call given the long argument, the item it repeats, the most
# entries the argument admits, the error, and its message for n entries.
LONG_ARGUMENTS = [
    (lambda m: quv.sum(np.zeros((2, 2)), axis=m), 0, 8, ValueError, _dims),
    (lambda m: quv.flip(np.zeros(2), m), 0, 8, ValueError, _dims),
    (lambda m: quv.reshape(np.zeros(2), m), 1, 8, ValueError, _dims),
    (lambda m: quv.broadcast(np.zeros(2), m), 1, 8, ValueError, _dims),
    (lambda m: quv.insert_axis(np.zeros(2), m), 0, 8, ValueError, lambda n: f"output ndim {n + 1} exceeds"),
    (lambda m: quv.permute_axes(np.zeros((2, 2)), m), 0, 8, RuntimeError, lambda n: f"axes length {n} does not"),
    (lambda m: quv.compact(np.zeros(2), params={"block_shape": m}), 1, 8, RuntimeError,
     lambda n: rf"^Too many dimensions: {n} \(max=8\)$"),
    (lambda m: quv.compact(np.zeros(2), params={"block_shape": [1], "block_shape_fixed_dims": m}), True, 8,
     RuntimeError, lambda n: rf"^Too many dimensions: {n} \(max=8\)$"),
    (lambda m: quv.compact(np.zeros(2), params={"read_size": m}), 1, 2, ValueError,
     lambda n: f"got {n} elements$"),
]


@pytest.mark.parametrize("kind", ["huge", "endless"])
@pytest.mark.parametrize("case", range(len(LONG_ARGUMENTS)))
def test_long_axis_and_shape_arguments_are_refused_at_once(case, kind):
    # Reading stops at the first entry past what the argument admits; the
    # message counts len() where the sequence has one, else the entries read.
    call, item, admitted, error, message = LONG_ARGUMENTS[case]
    many, n = (_Huge(item), 10**8) if kind == "huge" else (_Endless(item), admitted + 1)
    with pytest.raises(error, match=message(n)):
        call(many)


def test_the_axes_of_a_huge_range_are_refused_at_once():
    with pytest.raises(ValueError, match=_dims(10**8)):
        quv.sum(np.zeros(3), axis=range(10**8))


def _max_rss_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


# Each builds a lazy array of at least 2**40 elements and the region read from it, with what NumPy
# gives for that region.
HUGE_LAZY = [
    (lambda: huge_tile(), lambda a: a.numpy(slice(2**40 * 3 - 4, None)), np.array([2, 0, 1, 2])),
    (lambda: quv.repeat(np.arange(3), 2**59, 0), lambda a: a.numpy(slice(2**59 - 2, 2**59 + 2)),
     np.array([0, 0, 1, 1])),
    (lambda: quv.broadcast(np.arange(4.0).reshape(1, 4), (2**50, 4)), lambda a: a.numpy((2**49, slice(1, 3))),
     np.array([1.0, 2.0])),
    (lambda: quv.flatten(quv.broadcast(np.zeros((1, 1)), (2**40, 2**20))), lambda a: a.numpy(2**59 + 3),
     np.float64(0)),
    (lambda: quv.reshape(huge_tile(2**50), (2**50, 3)), lambda a: a.numpy(2**50 - 1), np.array([0, 1, 2])),
    (lambda: quv.roll(huge_tile(), -1), lambda a: a.numpy(slice(2**40 * 3 - 2, None)), np.array([2, 0])),
    (lambda: quv.flip(huge_tile()), lambda a: a.numpy(slice(0, 4)), np.array([2, 1, 0, 2])),
    (lambda: quv.permute_axes(quv.insert_axis(huge_tile(), 0), [1, 0]), lambda a: a.numpy(2**40),
     np.array([1])),
    (lambda: quv.concatenate([huge_tile(), np.array([7])]), lambda a: a.numpy(slice(2**40 * 3 - 1, None)),
     np.array([2, 7])),
    (lambda: quv.stack([huge_tile(), huge_tile()]), lambda a: a.numpy((1, slice(4, 6))), np.array([1, 2])),
    (lambda: huge_tile() * 2 + 1, lambda a: a.numpy(slice(5, 8)), np.array([5, 1, 3])),
    (lambda: quv.astype(huge_tile(), "i1"), lambda a: a.numpy(slice(2**40, 2**40 + 2)), np.array([1, 2])),
    (lambda: quv.where(quv.astype(huge_tile(), "bool"), huge_tile(), huge_tile() - 1),
     lambda a: a.numpy(slice(0, 3)),
     np.array([-1, 1, 2])),
    (lambda: quv.slice(huge_tile(), (slice(2**39, None),)), lambda a: a.numpy(slice(0, 3)), np.array([2, 0, 1])),
    (lambda: quv.asarray(np.broadcast_to(np.int64(5), (2**40,))), lambda a: a.numpy(slice(2**39, 2**39 + 2)),
     np.array([5, 5])),
    (lambda: quv.compact(quv.slice(huge_tile(), slice(0, 10))), lambda a: a.numpy(),
     np.array([0, 1, 2] * 3 + [0])),
]


@pytest.mark.parametrize("case", range(len(HUGE_LAZY)))
def test_small_region_of_huge_lazy_result_reads_without_allocating_the_whole(case):
    build, read, expected = HUGE_LAZY[case]
    before = _max_rss_bytes()
    array = build()
    np.testing.assert_array_equal(read(array), expected)
    # The whole would be terabytes; a region read stays within a small working set.
    assert _max_rss_bytes() - before < 256 << 20


def test_huge_lazy_results_refuse_whole_materialisation_under_a_memory_cap():
    # Under an address-space cap, materialising a huge lazy result must be refused with a Python
    # exception (MemoryError or RuntimeError), never a crash; a small region still reads.
    if "asan" in os.environ.get("LD_PRELOAD", "") or "address" in os.environ.get("QUV_PROBE_CXXFLAGS", ""):
        pytest.skip("an address-space cap does not work with the address sanitizer")
    script = textwrap.dedent(
        """
        import resource
        import numpy as np
        import quv
        resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
        huge = quv.tile(np.arange(3, dtype=np.int64), 2**40)
        for attempt in (lambda: huge.numpy(), lambda: huge.numpy(slice(0, 2**38)),
                        lambda: (huge + 1).numpy(out=None)):
            try:
                attempt()
            except (MemoryError, RuntimeError, ValueError):
                pass
            else:
                raise SystemExit("materialised a 24 TiB array")
        assert huge.numpy(slice(2**40, 2**40 + 3)).tolist() == [1, 2, 0]
        print("ok")
        """
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_integer_division_by_zero_is_an_exception_not_a_crash():
    array = quv.compact(np.arange(10**5), params={"block_shape": [1000]})
    with pytest.raises(BaseException) as info:
        quv.compact(array // 0)
    assert not isinstance(info.value, (SystemExit, KeyboardInterrupt))
    # The module is still usable afterwards.
    assert quv.compact(array + 1).numpy()[-1] == 10**5
