#include "py/archive/py_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "py/bind/arg_convert.h"
#include "py/bind/py_signals.h"
#include "base/format.h"
#include "base/interrupt.h"

namespace quv::py {

namespace {

constexpr std::string_view IO_PREFIX = "IO error: ";

// str() as UTF-8; text that cannot be encoded is replaced, never an error.
bool append_utf8(std::string& out, PyObject* text) {
    PyRef bytes = PyRef::steal(PyUnicode_AsEncodedString(text, "utf-8", "replace"));
    if (!bytes) {
        PyErr_Clear();
        return false;
    }
    out.append(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
    return true;
}

// Once Ctrl-C or an exit has stopped the work, the object is not called
// again (the writer's cleanup would otherwise hand it its buffered bytes).
void check_not_stopped() {
    if (has_kept_exception()) throw quv::Interrupted();
}

// A failure met while converting what the object returned, as a stream error.
[[noreturn]] void throw_stream_error(const PyErr& e) {
    e.restore();
    py_to_io_err();
}

// The position the object reports: `seek`'s result, or `tell()` when `seek`
// returned None; it must be an integer in 0..2^64-1.
uint64_t position_result(PyRef result, PyObject* tell) {
    if (result.get() == Py_None) {
        result = PyRef::steal(PyObject_CallNoArgs(tell));
        if (!result) py_to_io_err();
    }
    PyRef index = PyRef::steal(PyNumber_Index(result.get()));
    if (!index) py_to_io_err();
    const unsigned long long pos = PyLong_AsUnsignedLongLong(index.get());
    if (pos == static_cast<unsigned long long>(-1) && PyErr_Occurred()) py_to_io_err();
    return static_cast<uint64_t>(pos);
}

uint64_t call_seek(PyObject* seek, PyObject* tell, int64_t offset, archive::Whence whence) {
    check_not_stopped();
    PyRef result = PyRef::steal(
        PyObject_CallFunction(seek, "Li", static_cast<long long>(offset), static_cast<int>(whence)));
    if (!result) py_to_io_err();
    return position_result(std::move(result), tell);
}

// One byte of a sequence that read() returned: an integer in 0..255.
uint8_t extract_byte(PyObject* item) {
    PyRef index = PyRef::checked(PyNumber_Index(item));
    const long v = PyLong_AsLong(index.get());
    if (v == -1 && PyErr_Occurred()) throw PyErr::already_set();
    if (v < 0 || v > 255) throw PyErr::overflow_error("out of range integral type conversion attempted");
    return static_cast<uint8_t>(v);
}

// The bytes of a sequence of integers (anything but bytes, bytearray or str).
std::vector<uint8_t> extract_byte_sequence(PyObject* obj) {
    std::vector<uint8_t> out;
    try {
        check_sequence_arg(obj);
        PyRef it = PyRef::checked(PyObject_GetIter(obj));
        while (PyObject* raw = PyIter_Next(it.get())) {
            PyRef item = PyRef::steal(raw);
            out.push_back(extract_byte(item.get()));
        }
        if (PyErr_Occurred()) throw PyErr::already_set();
    } catch (const PyErr& e) {
        throw_stream_error(e);
    }
    return out;
}

}  // namespace

namespace {

// The display form of an exception: its type's qualified name, ": ", its
// str(). Lock held; nothing is left pending.
std::string exception_text(PyObject* type, PyObject* value) {
    std::string text;
    if (type != nullptr && PyType_Check(type)) {
        PyRef name = PyRef::steal(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(type)));
        if (!name || !append_utf8(text, name.get())) {
            PyErr_Clear();
            text += reinterpret_cast<PyTypeObject*>(type)->tp_name;
        }
    } else {
        text += "<unknown exception>";
    }
    text += ": ";
    PyRef str = value != nullptr ? PyRef::steal(PyObject_Str(value)) : PyRef();
    if (!str || !append_utf8(text, str.get())) {
        PyErr_Clear();
        text += "<exception str() failed>";
    }
    return text;
}

}  // namespace

void py_to_io_err() {
    // Ctrl-C or an exit inside the object's method is no stream failure: it
    // leaves unchanged, without running any more of the object's methods.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_kept_exception();
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyRef t = PyRef::steal(type), v = PyRef::steal(value), b = PyRef::steal(tb);
    if (v && b) PyException_SetTraceback(v.get(), b.get());
    std::string text = exception_text(t.get(), v.get());
    throw CausedError(archive::io_error(text), std::move(v));
}

std::string stream_error_text(const Error& e) {
    const std::string& m = e.message();
    if (m.compare(0, IO_PREFIX.size(), IO_PREFIX) == 0) return m.substr(IO_PREFIX.size());
    return m;
}

// ---- PyReader -------------------------------------------------------------

std::size_t PyReader::read(uint8_t* dst, std::size_t n) {
    if (n == 0) return 0;
    check_not_stopped();
    PyRef count = PyRef::steal(PyLong_FromSize_t(n));
    if (!count) py_to_io_err();
    PyRef got = PyRef::steal(PyObject_CallOneArg(read_.get(), count.get()));
    if (!got) py_to_io_err();
    if (got.get() == Py_None) return 0;

    const uint8_t* data;
    std::size_t len;
    std::vector<uint8_t> converted;
    if (PyBytes_Check(got.get())) {
        data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(got.get()));
        len = static_cast<std::size_t>(PyBytes_GET_SIZE(got.get()));
    } else if (PyByteArray_Check(got.get())) {
        data = reinterpret_cast<const uint8_t*>(PyByteArray_AS_STRING(got.get()));
        len = static_cast<std::size_t>(PyByteArray_GET_SIZE(got.get()));
    } else {
        converted = extract_byte_sequence(got.get());
        data = converted.data();
        len = converted.size();
    }
    if (len > n) throw archive::io_error(format("read() returned {} bytes for a request of {}", len, n));
    if (len > 0) std::memcpy(dst, data, len);
    return len;
}

uint64_t PyReader::seek(int64_t offset, archive::Whence whence) {
    return call_seek(seek_.get(), tell_.get(), offset, whence);
}

// ---- PyWriter -------------------------------------------------------------

std::size_t PyWriter::write(const uint8_t* src, std::size_t n) {
    if (n == 0) return 0;
    check_not_stopped();
    // A bytes object cannot exceed the signed size range; the writer hands
    // the rest on in further calls.
    const std::size_t offered = std::min<std::size_t>(n, static_cast<std::size_t>(PY_SSIZE_T_MAX));
    PyRef data = PyRef::steal(
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(src), static_cast<Py_ssize_t>(offered)));
    if (!data) py_to_io_err();
    PyRef result = PyRef::steal(PyObject_CallOneArg(write_.get(), data.get()));
    if (!result) py_to_io_err();
    if (result.get() == Py_None) return offered;

    PyRef index = PyRef::steal(PyNumber_Index(result.get()));
    if (!index) py_to_io_err();
    const std::size_t taken = PyLong_AsSize_t(index.get());
    if (taken == static_cast<std::size_t>(-1) && PyErr_Occurred()) py_to_io_err();
    if (taken > offered) {
        throw archive::io_error(format("write() reported {} bytes written for a buffer of {}", taken, offered));
    }
    return taken;
}

uint64_t PyWriter::seek(int64_t offset, archive::Whence whence) {
    return call_seek(seek_.get(), tell_.get(), offset, whence);
}

void PyWriter::flush() {
    if (!flush_) return;
    check_not_stopped();
    PyRef result = PyRef::steal(PyObject_CallNoArgs(flush_.get()));
    if (!result) py_to_io_err();
}

}  // namespace quv::py
