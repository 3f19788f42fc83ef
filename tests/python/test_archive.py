"""Archive reading and writing through paths and Python file-like objects."""

import errno
import io
import os
import pathlib

import numpy as np
import pytest

import quv


def sample(shape=(5, 7), dtype=np.int32):
    return (np.arange(int(np.prod(shape))) * 3 - 11).astype(dtype).reshape(shape)


def archive_bytes(array, **kwargs):
    buf = io.BytesIO()
    quv.write_array(array, buf, **kwargs)
    return buf.getvalue()


# ---- paths ---------------------------------------------------------------------


@pytest.mark.parametrize("mmap", [False, True])
@pytest.mark.parametrize(
    "value",
    [
        sample(),
        sample((3, 4, 5), np.float64),
        sample((0, 4), np.uint8),
        np.array(2.5, dtype=np.float32),
        np.array([True, False, True]),
        (np.arange(6) + 1j).astype(np.complex64),
    ],
    ids=["i32", "f64-3d", "empty", "0d", "bool", "c64"],
)
def test_path_round_trip(tmp_path, value, mmap):
    path = tmp_path / "a.quv"
    quv.write_array(value, str(path))
    back = quv.read_array(path, mmap=mmap)
    assert isinstance(back, quv.Array)
    out = back.numpy()
    assert out.dtype == value.dtype
    np.testing.assert_array_equal(out, value)


def test_path_round_trip_with_params_and_validation(tmp_path):
    value = sample((64, 50), np.int16)
    path = tmp_path / "p.quv"
    quv.write_array(value, path, params={"block_shape": [16, 16]})
    for validation in (None, "strict", "minimal"):
        back = quv.read_array(path, validation=validation, params={"block_shape": [8, 8]})
        np.testing.assert_array_equal(back.numpy(), value)


def test_mmap_array_outlives_the_file(tmp_path):
    value = sample((40, 30))
    path = tmp_path / "m.quv"
    quv.write_array(value, path)
    back = quv.read_array(path, mmap=True)
    os.remove(path)
    np.testing.assert_array_equal(back.numpy(), value)


def test_existing_path_is_refused_and_left_untouched(tmp_path):
    path = tmp_path / "a.quv"
    quv.write_array(sample(), path)
    before = path.read_bytes()
    with pytest.raises(FileExistsError) as info:
        quv.write_array(sample((2, 2)), path)
    assert info.value.errno == errno.EEXIST
    assert info.value.filename == str(path)
    assert path.read_bytes() == before


@pytest.mark.parametrize("mmap", [False, True])
def test_append_and_read_by_offset(tmp_path, mmap):
    first, second, third = sample((4, 6)), sample((3,), np.float32), sample((2, 2, 2), np.uint64)
    path = tmp_path / "many.quv"
    quv.write_array(first, path, append=True)  # creates the file
    n1 = path.stat().st_size
    quv.write_array(second, path, append=True)
    n2 = path.stat().st_size
    quv.asarray(third).write_to(path, append=True)

    np.testing.assert_array_equal(quv.read_array(path, len=n1, mmap=mmap).numpy(), first)
    np.testing.assert_array_equal(quv.read_array(path, offset=n1, len=n2 - n1, mmap=mmap).numpy(), second)
    # Without len the archive runs to the end of the file.
    np.testing.assert_array_equal(quv.read_array(path, offset=n2, mmap=mmap).numpy(), third)


def test_archive_at_odd_offset_opens_through_the_map(tmp_path):
    path = tmp_path / "odd.quv"
    path.write_bytes(b"xyz")
    value = sample((9, 9), np.float64)
    quv.write_array(value, path, append=True)
    for mmap in (False, True):
        np.testing.assert_array_equal(quv.read_array(path, offset=3, mmap=mmap).numpy(), value)


def test_offset_at_and_beyond_the_end(tmp_path):
    path = tmp_path / "a.quv"
    quv.write_array(sample(), path)
    size = path.stat().st_size
    for mmap in (False, True):
        with pytest.raises(RuntimeError, match=r"^quv file too short: length=0$"):
            quv.read_array(path, offset=size, mmap=mmap)
        with pytest.raises(ValueError, match=r"^offset is out of bounds$"):
            quv.read_array(path, offset=size + 1, mmap=mmap)
    # With len given the reader itself finds the file too short.
    with pytest.raises(RuntimeError, match="^IO error: "):
        quv.read_array(path, offset=size + 1, len=10)


def test_path_like_and_bytes_paths(tmp_path):
    path = tmp_path / "a.quv"

    class Fspath:
        def __fspath__(self):
            return str(path)

    quv.write_array(sample(), Fspath())
    np.testing.assert_array_equal(quv.read_array(Fspath()).numpy(), sample())
    with pytest.raises(TypeError, match=r"^Expected a file path or a file-like object with a 'read' method$"):
        quv.read_array(str(path).encode())
    with pytest.raises(TypeError, match=r"^Expected a file path or a file-like object with a 'write' method$"):
        quv.write_array(sample(), str(tmp_path / "b.quv").encode())


def test_path_with_nul_byte_is_refused(tmp_path):
    real = tmp_path / "a.quv"
    quv.write_array(sample(), real)
    fake = str(real) + "\0ignored"
    with pytest.raises(OSError, match="NUL"):
        quv.read_array(fake)
    with pytest.raises(RuntimeError, match="NUL"):
        quv.read_array(fake, len=10)
    with pytest.raises(OSError, match="NUL"):
        quv.write_array(sample(), str(tmp_path / "new.quv") + "\0x")
    assert not (tmp_path / "new.quv").exists()


# ---- operating-system failures -------------------------------------------------


def test_missing_file(tmp_path):
    path = tmp_path / "missing.quv"
    with pytest.raises(FileNotFoundError) as info:
        quv.read_array(path)
    assert info.value.errno == errno.ENOENT and info.value.filename == str(path)
    # With len given the archive reader opens the file: a core error.
    with pytest.raises(RuntimeError, match=r"^IO error: No such file or directory"):
        quv.read_array(path, len=100)
    with pytest.raises(RuntimeError, match=r"^IO error: No such file or directory"):
        quv.read_array(path, len=100, mmap=True)


@pytest.mark.parametrize(
    "target, append, exc",
    [
        ("missing_dir/a.quv", False, FileNotFoundError),
        ("missing_dir/a.quv", True, FileNotFoundError),
        ("a_file/a.quv", False, NotADirectoryError),
        ("a_dir", False, FileExistsError),
        ("a_dir", True, IsADirectoryError),
    ],
)
def test_write_os_errors(tmp_path, target, append, exc):
    (tmp_path / "a_file").write_bytes(b"x")
    (tmp_path / "a_dir").mkdir()
    with pytest.raises(exc) as info:
        quv.write_array(sample(), tmp_path / target, append=append)
    assert type(info.value) is exc
    assert info.value.filename == str(tmp_path / target)


def test_read_directory(tmp_path):
    (tmp_path / "f").write_bytes(b"x")
    with pytest.raises(NotADirectoryError):
        quv.read_array(tmp_path / "f" / "x")
    # A directory has a size, so the archive reader opens it and fails to read.
    with pytest.raises(RuntimeError, match=r"^IO error: Is a directory"):
        quv.read_array(tmp_path)


def _unwritable_path(tmp_path):
    if os.geteuid() != 0:
        locked = tmp_path / "locked"
        locked.mkdir()
        locked.chmod(0o500)
        return locked / "a.quv"
    # Root passes permission bits; sysfs still refuses to create files.
    candidate = "/sys/quv-test-unwritable.quv"
    try:
        fd = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    except PermissionError:
        return candidate
    except OSError:
        pytest.skip("no location refuses file creation with EACCES")
    os.close(fd)
    os.remove(candidate)
    pytest.skip("no location refuses file creation with EACCES")


def test_permission_denied(tmp_path):
    target = _unwritable_path(tmp_path)
    for append in (False, True):
        with pytest.raises(PermissionError):
            quv.write_array(sample(), target, append=append)


def test_bad_archive_bytes(tmp_path):
    path = tmp_path / "bad.quv"
    path.write_bytes(b"not an archive at all")
    message = r"^invalid quv file: invalid header magic \[110, 111, 116, 32\]$"
    for mmap in (False, True):
        with pytest.raises(RuntimeError, match=message):
            quv.read_array(path, mmap=mmap)
    with pytest.raises(RuntimeError, match=message):
        quv.read_array(io.BytesIO(path.read_bytes()))
    # A truncated archive fails in the reader too, never crashes.
    good = archive_bytes(sample((30, 30)))
    for cut in (3, 10, len(good) // 2, len(good) - 1):
        path.write_bytes(good[:cut])
        for mmap in (False, True):
            with pytest.raises(RuntimeError):
                quv.read_array(path, mmap=mmap).numpy()
        with pytest.raises(RuntimeError):
            quv.read_array(io.BytesIO(good[:cut])).numpy()


# ---- file-like objects -----------------------------------------------------------


def test_bytesio_round_trip_and_position():
    value = sample((20, 3), np.float32)
    for prefix in (b"prefix", b"prefix12"):
        buf = io.BytesIO()
        buf.write(prefix)
        start = len(prefix)
        quv.write_array(value, buf)
        end = buf.tell()
        assert end == len(buf.getvalue())
        buf.write(b"suffix")

        buf.seek(start)
        np.testing.assert_array_equal(quv.read_array(buf).numpy(), value)
        buf.seek(start)
        np.testing.assert_array_equal(quv.read_array(buf, len=end - start, mmap=False).numpy(), value)
        buf.seek(start)
        with pytest.raises(RuntimeError):
            quv.read_array(buf, len=10)
    # The archive starts where the object stands (the table padding follows
    # the absolute position, so compare at a multiple of 4).
    assert archive_bytes(value) == buf.getvalue()[8:end]


def test_write_into_the_middle_of_a_stream():
    value = sample((3, 3))
    buf = io.BytesIO(b"A" * 100)
    buf.seek(12)
    quv.write_array(value, buf)
    data = buf.getvalue()
    assert data[:12] == b"A" * 12
    blob = archive_bytes(value)
    assert data[12 : 12 + len(blob)] == blob


def test_several_arrays_in_one_stream():
    values = [sample((4, 4)), sample((7,), np.int8), sample((2, 3, 4), np.float64)]
    buf = io.BytesIO()
    starts = []
    for v in values:
        starts.append(buf.tell())
        quv.write_array(v, buf)
    for start, v in zip(starts, values):
        buf.seek(start)
        np.testing.assert_array_equal(quv.read_array(buf).numpy(), v)


def test_write_to_matches_write_array(tmp_path):
    value = sample((33, 17), np.uint16)
    arr = quv.asarray(value)
    buf = io.BytesIO()
    arr.write_to(buf)
    assert buf.getvalue() == archive_bytes(value)
    arr.write_to(tmp_path / "w.quv")
    assert (tmp_path / "w.quv").read_bytes() == buf.getvalue()
    # A list is an array-like argument too.
    lst = [[1.5, 2.5], [3.5, 4.5]]
    np.testing.assert_array_equal(quv.read_array(io.BytesIO(archive_bytes(lst))).numpy(), np.array(lst))


class Stream:
    """A file-like object over a bytearray with only what the protocol needs."""

    def __init__(self, data=b"", seek_returns_none=False):
        self.data = bytearray(data)
        self.pos = 0
        self.seek_returns_none = seek_returns_none
        self.calls = []

    def read(self, n):
        self.calls.append(("read", n))
        out = bytes(self.data[self.pos : self.pos + n])
        self.pos += len(out)
        return out

    def write(self, b):
        self.calls.append(("write", len(b)))
        end = self.pos + len(b)
        if end > len(self.data):
            self.data.extend(bytes(end - len(self.data)))
        self.data[self.pos : end] = b
        self.pos = end
        return len(b)

    def seek(self, offset, whence=0):
        self.calls.append(("seek", offset, whence))
        base = {0: 0, 1: self.pos, 2: len(self.data)}[whence]
        self.pos = base + offset
        return None if self.seek_returns_none else self.pos

    def tell(self):
        self.calls.append(("tell",))
        return self.pos


def test_custom_stream_round_trip():
    value = sample((300, 100), np.int64)  # several buffer-sized pieces
    sink = Stream(seek_returns_none=True)
    quv.write_array(value, sink)
    assert bytes(sink.data) == archive_bytes(value)
    writes = [c[1] for c in sink.calls if c[0] == "write"]
    assert writes and all(isinstance(n, int) and n > 0 for n in writes)
    assert ("tell",) in sink.calls  # seek returned None

    source = Stream(sink.data, seek_returns_none=True)
    np.testing.assert_array_equal(quv.read_array(source).numpy(), value)
    reads = [c for c in source.calls if c[0] == "read"]
    assert reads[0] == ("read", 8192)
    assert all(c[2] == 1 for c in source.calls if c[0] == "seek")


def test_flush_called_twice_and_optional():
    class Flushing(Stream):
        flushes = 0

        def flush(self):
            self.flushes += 1

    sink = Flushing()
    quv.write_array(sample(), sink)
    assert sink.flushes == 2
    assert bytes(sink.data) == archive_bytes(sample())


def test_write_receives_bytes_that_stay_valid():
    """An object may keep what write() gives it: it must be an independent bytes object."""

    class Keeper(Stream):
        def __init__(self):
            super().__init__()
            self.kept = []

        def write(self, b):
            self.kept.append((self.pos, b, memoryview(b)))
            self.pos += len(b)
            return len(b)

    value = sample((200, 300), np.float64)
    keeper = Keeper()
    quv.write_array(value, keeper)
    # Other writes reuse and free the writer's buffers in between.
    quv.write_array(sample((50, 50)), io.BytesIO())
    out = bytearray()
    for pos, b, view in keeper.kept:
        assert type(b) is bytes
        assert view.tobytes() == b
        if pos + len(b) > len(out):
            out.extend(bytes(pos + len(b) - len(out)))
        out[pos : pos + len(b)] = b
    assert bytes(out) == archive_bytes(value)


@pytest.mark.parametrize("limit", [1, 100, 5000])
def test_short_write_counts(limit):
    class Short(Stream):
        def write(self, b):
            return super().write(b[:limit])

    value = sample((64, 64))
    sink = Short()
    quv.write_array(value, sink)
    assert bytes(sink.data) == archive_bytes(value)


def test_write_none_means_everything_taken():
    class NoneCount(Stream):
        def write(self, b):
            super().write(b)
            return None

    sink = NoneCount()
    quv.write_array(sample(), sink)
    assert bytes(sink.data) == archive_bytes(sample())


@pytest.mark.parametrize(
    "result, message",
    [
        (lambda b: len(b) + 1, r"write\(\) reported (\d+) bytes written for a buffer of (\d+)"),
        (lambda b: 0, "IO error: "),
        (lambda b: -1, "OverflowError"),
        (lambda b: "many", "TypeError"),
    ],
    ids=["too-many", "zero", "negative", "not-int"],
)
def test_bad_write_counts(result, message):
    class Liar(Stream):
        def write(self, b):
            super().write(b)
            return result(b)

    with pytest.raises(RuntimeError, match=message) as info:
        quv.write_array(sample(), Liar())
    assert info.value.args[0].startswith("IO error: ")


@pytest.mark.parametrize(
    "result, ok",
    [
        (lambda d: bytearray(d), True),
        (lambda d: list(d), True),
        (lambda d: memoryview(d), True),
        (lambda d: None if not d else d, True),
        (lambda d: d.decode("latin-1"), "Can't extract `str` to `Vec`"),
        (lambda d: [300] * len(d), "OverflowError"),
        (lambda d: 5, "TypeError"),
    ],
    ids=["bytearray", "list", "memoryview", "none-at-end", "str", "out-of-range", "int"],
)
def test_read_result_types(result, ok):
    blob = archive_bytes(sample((10, 10)))

    class Converting(Stream):
        def read(self, n):
            return result(super().read(n))

    if ok is True:
        np.testing.assert_array_equal(quv.read_array(Converting(blob)).numpy(), sample((10, 10)))
    else:
        with pytest.raises(RuntimeError, match="IO error: .*" + ok):
            quv.read_array(Converting(blob))


def test_read_returning_too_much():
    class Greedy(Stream):
        def read(self, n):
            return bytes(n + 1)

    with pytest.raises(RuntimeError, match=r"read\(\) returned 8193 bytes for a request of 8192"):
        quv.read_array(Greedy(archive_bytes(sample())))


class Boom(Exception):
    pass


@pytest.mark.parametrize("method", ["read", "seek", "tell"])
def test_reader_exception_becomes_runtime_error(method):
    # A table big enough that the reader seeks past buffered bytes.
    blob = archive_bytes(sample((500, 500), np.float64))

    class Failing(Stream):
        def __init__(self, data):
            super().__init__(data, seek_returns_none=(method == "tell"))

    def fail(*args):
        raise Boom("boom from " + method)

    stream = Failing(blob)
    setattr(stream, method, fail)
    with pytest.raises(RuntimeError, match=r"^IO error: .*Boom: boom from " + method) as info:
        quv.read_array(stream)
    # The object's own exception is the cause, with its traceback.
    cause = info.value.__cause__
    assert type(cause) is Boom and str(cause) == "boom from " + method
    assert cause.__traceback__ is not None


@pytest.mark.parametrize("method", ["write", "seek", "tell", "flush"])
def test_writer_exception_becomes_runtime_error(method):
    class Failing(Stream):
        def __init__(self):
            super().__init__(seek_returns_none=(method == "tell"))

        def flush(self):
            pass

    def fail(*args):
        raise Boom("boom from " + method)

    stream = Failing()
    setattr(stream, method, fail)
    with pytest.raises(RuntimeError, match=r"^IO error: .*Boom: boom from " + method) as info:
        quv.write_array(sample((100, 100)), stream)
    assert type(info.value.__cause__) is Boom
    # The array can be written again afterwards (its read context went back).
    quv.write_array(sample((100, 100)), io.BytesIO())


class Halt(BaseException):
    pass


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit, Halt])
@pytest.mark.parametrize(
    "side, method",
    [("read", "read"), ("read", "seek"), ("read", "tell")]
    + [("write", "write"), ("write", "seek"), ("write", "tell"), ("write", "flush")],
)
def test_stream_interrupts_and_exits_pass_unchanged(side, method, exc):
    # Ctrl-C or sys.exit() inside the object is no IO error: the very
    # exception leaves the call, and no method runs after it.
    raised = exc("from " + method)
    calls_after = []

    class Stopping(Stream):
        def __init__(self, data=b""):
            super().__init__(data, seek_returns_none=(method == "tell"))

        def flush(self):
            pass

    def fail(*args):
        stream.calls.append("raised")
        raise raised

    if side == "read":
        stream = Stopping(archive_bytes(sample((500, 500), np.float64)))
        setattr(stream, method, fail)
        with pytest.raises(exc) as info:
            quv.read_array(stream)
    else:
        stream = Stopping()
        setattr(stream, method, fail)
        with pytest.raises(exc) as info:
            quv.write_array(sample((100, 100)), stream)
    assert info.value is raised
    calls_after = stream.calls[stream.calls.index("raised") + 1 :]
    assert calls_after == []
    # The next call is not disturbed by what the stopped one left behind.
    np.testing.assert_array_equal(quv.read_array(io.BytesIO(archive_bytes(sample()))).numpy(), sample())


def test_final_flush_failure_is_os_error():
    class SecondFlushFails(Stream):
        flushes = 0

        def flush(self):
            self.flushes += 1
            if self.flushes == 2:
                raise ValueError("disk on fire")

    sink = SecondFlushFails()
    with pytest.raises(OSError) as info:
        quv.write_array(sample(), sink)
    assert type(info.value) is OSError
    assert str(info.value) == "ValueError: disk on fire"
    assert type(info.value.__cause__) is ValueError
    assert bytes(sink.data) == archive_bytes(sample())


@pytest.mark.parametrize("mode", ["ignores", "lies"])
def test_sink_that_ignores_seeks_fails(mode):
    class Unseekable(Stream):
        def seek(self, offset, whence=0):
            if mode == "ignores":
                return self.pos  # stays where it is
            return {0: offset, 1: self.pos + offset}[whence]  # claims to move, does not

    with pytest.raises(RuntimeError, match=r"^IO error: the sink "):
        quv.write_array(sample((40, 40)), Unseekable())


def test_missing_methods_and_failing_attribute_lookup():
    class ReadOnly:
        def read(self, n):
            return b""

    class ReadSeek(ReadOnly):
        def seek(self, o, w=0):
            return 0

    class WriteOnly:
        def write(self, b):
            return len(b)

    class WriteSeek(WriteOnly):
        def seek(self, o, w=0):
            return 0

    cases = [
        (quv.read_array, ReadOnly(), "Object must have a 'seek' method"),
        (quv.read_array, ReadSeek(), "Object must have a 'tell' method"),
        (quv.read_array, object(), "Expected a file path or a file-like object with a 'read' method"),
        (quv.read_array, 42, "Expected a file path or a file-like object with a 'read' method"),
        (lambda t: quv.write_array(sample(), t), WriteOnly(), "Object must have a 'seek' method"),
        (lambda t: quv.write_array(sample(), t), WriteSeek(), "Object must have a 'tell' method"),
        (lambda t: quv.write_array(sample(), t), ReadSeek(), "Expected a file path or a file-like object with a 'write' method"),
    ]
    for call, target, message in cases:
        with pytest.raises(TypeError, match="^" + message.replace("(", r"\(") + "$"):
            call(target)

    class Exploding:
        @property
        def read(self):
            raise KeyError("lookup failed")

        @property
        def write(self):
            raise KeyError("lookup failed")

    with pytest.raises(KeyError, match="lookup failed"):
        quv.read_array(Exploding())
    with pytest.raises(KeyError, match="lookup failed"):
        quv.write_array(sample(), Exploding())


def test_file_like_argument_checks():
    blob = archive_bytes(sample())
    with pytest.raises(ValueError, match=r"^offset is not supported for file-like readers$"):
        quv.read_array(io.BytesIO(blob), offset=0)
    with pytest.raises(ValueError, match=r"^mmap=True is not supported for file-like readers$"):
        quv.read_array(io.BytesIO(blob), mmap=True)
    np.testing.assert_array_equal(quv.read_array(io.BytesIO(blob), mmap=False).numpy(), sample())


def test_validation_and_argument_conversion(tmp_path):
    path = tmp_path / "a.quv"
    quv.write_array(sample(), path)
    with pytest.raises(ValueError, match=r"^invalid validation value: 'Strict'$"):
        quv.read_array(path, validation="Strict")
    # The source is classified before the validation value is looked at.
    with pytest.raises(TypeError, match="Expected a file path"):
        quv.read_array(42, validation="Strict")

    def note_of(call):
        with pytest.raises(TypeError) as info:
            call()
        return info.value.__notes__

    assert note_of(lambda: quv.read_array(path, validation=["minimal"])) == ["while processing 'validation'"]
    assert note_of(lambda: quv.read_array(path, mmap=1)) == ["while processing 'mmap'"]
    assert note_of(lambda: quv.read_array(path, offset="0")) == ["while processing 'offset'"]
    assert note_of(lambda: quv.read_array(path, params=[])) == ["while processing 'params'"]
    assert note_of(lambda: quv.write_array(sample(), path, append=None)) == ["while processing 'append'"]
    assert note_of(lambda: quv.asarray(sample()).write_to(path, append=0)) == ["while processing 'append'"]
    with pytest.raises(OverflowError):
        quv.read_array(path, offset=-1)
    with pytest.raises(FileExistsError):
        quv.write_array(sample(), path, append=np.bool_(False))
    np.testing.assert_array_equal(quv.read_array(path, mmap=np.bool_(True)).numpy(), sample())


def test_mapped_file_shrunk_after_opening_raises_instead_of_faulting(tmp_path):
    # Reading a mapped page that the file no longer backs would kill the
    # process; the read checks the file's size first.
    path = tmp_path / "shrinking.quv"
    quv.write_array(np.arange(10_000, dtype=np.float32), str(path), params={"block_shape": [1000]})
    mapped = quv.read_array(str(path), mmap=True)
    np.testing.assert_array_equal(mapped.numpy(), np.arange(10_000, dtype=np.float32))
    with open(path, "r+b") as f:
        f.truncate(0)
    with pytest.raises(RuntimeError, match=r"^IO error: the mapped file shrank to 0 bytes"):
        mapped.numpy()
