"""Reading an archive from a path onto the heap reserves each section whole
when the file holds it. That must not change what a short or inconsistent
file gives: every truncation of an archive, and lengths beyond the file,
read by path exactly as through a file-like reader of the same bytes."""

import io

import numpy as np

import quv


def outcome(call, expected):
    try:
        array = call()
        return ("value", array.numpy().tobytes() == expected.tobytes())
    except Exception as e:  # noqa: BLE001 - the exception is the outcome
        return (type(e), str(e))


def test_path_reads_fail_as_stream_reads_do(tmp_path):
    value = np.arange(5000, dtype=np.float32).reshape(50, 100)
    buf = io.BytesIO()
    quv.write_array(value, buf, params={"block_shape": [16, 16]})
    data = buf.getvalue()
    path = tmp_path / "cut.quv"
    cuts = sorted(set(range(0, len(data), 11)) | {len(data) - 1, len(data)})
    seen = set()
    for cut in cuts:
        path.write_bytes(data[:cut])
        for extra in (0, 1, 1 << 40):
            by_path = outcome(lambda: quv.read_array(str(path), len=cut + extra if extra else None), value)
            by_stream = outcome(lambda: quv.read_array(io.BytesIO(data[:cut]), len=cut + extra), value)
            assert by_path == by_stream, (cut, extra)
            seen.add(by_path[0] if by_path[0] == "value" else by_path[1])
    assert "value" in seen and len(seen) > 2  # whole reads and several kinds of refusal


def test_sections_of_an_appended_archive_read_by_offset(tmp_path):
    path = tmp_path / "two.quv"
    first = np.random.default_rng(0).normal(size=(300, 200)).astype(np.float32)
    second = np.arange(70000, dtype=np.int64)
    quv.write_array(first, path, append=True)
    n1 = path.stat().st_size
    quv.write_array(second, path, append=True)
    np.testing.assert_array_equal(quv.read_array(path, len=n1).numpy(), first)
    np.testing.assert_array_equal(quv.read_array(path, offset=n1).numpy(), second)
