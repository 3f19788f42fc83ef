// An owning reference to a Python object. Every new reference the binding
// layer receives from the C API is held in one, so that an early return or a
// C++ exception never leaks or double-frees it. Create, copy and destroy
// only with the interpreter lock held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace quv::py {

class PyRef {
public:
    PyRef() noexcept = default;
    PyRef(const PyRef& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
    PyRef(PyRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    PyRef& operator=(PyRef other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~PyRef() { Py_XDECREF(p_); }

    // Takes over a new reference (may be null).
    static PyRef steal(PyObject* p) noexcept { return PyRef(p); }
    // Adds a reference to a borrowed object (may be null).
    static PyRef borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return PyRef(p);
    }
    // Takes over the result of a C-API call that returns a new reference or
    // null with the Python error set; null becomes a thrown PyErr.
    // (Defined in py_errors.h, beside PyErr.)
    static PyRef checked(PyObject* p);

    PyObject* get() const noexcept { return p_; }
    // Hands the reference to the caller (a C-API result, a stolen argument).
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept { Py_CLEAR(p_); }

private:
    explicit PyRef(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

}  // namespace quv::py

// PyRef::checked throws PyErr; a PyErr may hold a PyRef (its cause).
#include "py/bind/py_errors.h"
