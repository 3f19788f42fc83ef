#include "py/archive/os_error.h"

#include <cerrno>
#include <system_error>

#include "py/bind/py_errors.h"
#include "py/bind/py_handle.h"

namespace quv::py {

void set_os_error(const OsFailure& failure) noexcept {
    // The thread-safe text of the error (strerror may share a buffer).
    const std::string text = std::generic_category().message(failure.err());
    if (failure.err() == ENOMEM) {
        set_python_error(PyExc_MemoryError, text);
        return;
    }
    PyRef message = PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    if (!message) return;
    // The path goes back as the file system's str form of its bytes.
    PyRef path = PyRef::steal(
        PyUnicode_DecodeFSDefaultAndSize(failure.path().data(), static_cast<Py_ssize_t>(failure.path().size())));
    if (!path) return;
    PyRef exc = PyRef::steal(PyObject_CallFunction(PyExc_OSError, "iOO", failure.err(), message.get(), path.get()));
    if (!exc) return;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
}

}  // namespace quv::py
