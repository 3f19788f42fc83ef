// Byte streams over Python file-like objects, so that the archive reader and
// writer can use an object with `read` / `write`, `seek` and `tell` exactly
// like a file. Every method calls into Python: the interpreter lock must be
// held for the whole life of these objects.
//
// An ordinary Python exception raised by the object becomes a stream error
// (the core's Io error, "IO error: " and the exception's display form), which
// carries the exception to the boundary as the raised error's __cause__; the
// archive code sees only core errors. Any other exception (Ctrl-C, an exit)
// stops the work and is raised unchanged.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/io.h"
#include "py/bind/py_handle.h"

namespace quv::py {

// Clears the pending Python exception and throws it as a stream error (a
// CausedError with the exception as its cause). An exception that is no
// Exception (KeyboardInterrupt, SystemExit) is kept instead, to be raised
// unchanged (throw_kept_exception). Lock held; an exception must be pending.
[[noreturn]] void py_to_io_err();

// The text of a stream error without the core's "IO error: " prefix: what the
// stream itself reported.
std::string stream_error_text(const Error& e);

// Reads through `read(n)`; moves through `seek(offset, whence)`, falling back
// to `tell()` when `seek` returns None.
class PyReader final : public archive::ByteSource {
public:
    PyReader(PyRef read, PyRef seek, PyRef tell) noexcept
        : read_(std::move(read)), seek_(std::move(seek)), tell_(std::move(tell)) {}

    std::size_t read(uint8_t* dst, std::size_t n) override;
    uint64_t seek(int64_t offset, archive::Whence whence) override;

private:
    PyRef read_;
    PyRef seek_;
    PyRef tell_;
};

// Writes through `write(data)`; `flush()` is called when the object has one.
//
// `write` receives a new `bytes` object holding a copy of the bytes, never a
// view of the writer's buffer: the object may keep what it receives (an
// in-memory store that appends the object itself, a memoryview derived from
// it), and a view of a buffer that is reused and finally freed would then
// read changed or freed memory.
class PyWriter final : public archive::ByteSink {
public:
    // `flush` may be null (the object has none).
    PyWriter(PyRef write, PyRef seek, PyRef tell, PyRef flush) noexcept
        : write_(std::move(write)), seek_(std::move(seek)), tell_(std::move(tell)), flush_(std::move(flush)) {}

    std::size_t write(const uint8_t* src, std::size_t n) override;
    uint64_t seek(int64_t offset, archive::Whence whence) override;
    void flush() override;

private:
    PyRef write_;
    PyRef seek_;
    PyRef tell_;
    PyRef flush_;
};

}  // namespace quv::py
