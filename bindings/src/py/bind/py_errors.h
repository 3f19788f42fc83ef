// Python exceptions inside C++ code, and the one boundary at which every C++
// exception becomes a Python exception.
//
// A failure is thrown as `PyErr`, in one of two forms: lazy (an exception
// type and a message; the exception object is made only when it is raised,
// so the form can be thrown while the interpreter lock is released) or
// already set (the interpreter's error indicator holds the exception, as a
// failing C-API call leaves it). At the boundary:
//   PyErr             -> raised as it is
//   quv::Error        -> RuntimeError(message)
//   quv::ArithmeticError -> ZeroDivisionError / OverflowError(message), an
//                        integer division without a value (thrown by kernels,
//                        also while the lock is released; it needs none)
//   quv::Panic        -> message printed to standard error, then the panic
//                        exception (a BaseException subclass, quv.InternalError)
//   std::bad_alloc    -> MemoryError
// Nothing escapes into CPython, so no input can abort the interpreter.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "py/bind/py_handle.h"
#include "py/bind/py_signals.h"

namespace quv::py {

// A core error that stands for a Python exception (a file-like object's
// method raised an ordinary exception): raised as the core error would be,
// with that exception as its __cause__. Made, copied and dropped only where
// the interpreter lock is held throughout (a file-like object's calls), as
// every PyRef.
class CausedError : public quv::Error {
public:
    CausedError(quv::Error error, PyRef cause) : quv::Error(std::move(error)), cause_(std::move(cause)) {}
    const PyRef& cause() const noexcept { return cause_; }

private:
    PyRef cause_;
};

class PyErr : public std::exception {
public:
    // The interpreter's error indicator already holds the exception.
    static PyErr already_set() noexcept { return PyErr(nullptr, std::string()); }
    // Made when raised. `type` is a built-in exception type (static object).
    static PyErr lazy(PyObject* type, std::string message) { return PyErr(type, std::move(message)); }

    static PyErr type_error(std::string m) { return lazy(PyExc_TypeError, std::move(m)); }
    static PyErr value_error(std::string m) { return lazy(PyExc_ValueError, std::move(m)); }
    static PyErr index_error(std::string m) { return lazy(PyExc_IndexError, std::move(m)); }
    static PyErr overflow_error(std::string m) { return lazy(PyExc_OverflowError, std::move(m)); }
    static PyErr runtime_error(std::string m) { return lazy(PyExc_RuntimeError, std::move(m)); }
    static PyErr not_implemented_error(std::string m) { return lazy(PyExc_NotImplementedError, std::move(m)); }

    // The same exception with `e`'s Python cause, when `e` is a CausedError.
    PyErr caused_by(const quv::Error& e) && {
        if (const auto* caused = dynamic_cast<const CausedError*>(&e)) cause_ = caused->cause();
        return std::move(*this);
    }

    bool is_already_set() const noexcept { return type_ == nullptr; }
    PyObject* type() const noexcept { return type_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override {
        return type_ == nullptr ? "Python exception already set" : message_.c_str();
    }

    // Makes it the interpreter's current exception (lock held).
    void restore() const noexcept;

private:
    PyErr(PyObject* type, std::string message) noexcept : type_(type), message_(std::move(message)) {}
    PyObject* type_;
    std::string message_;
    PyRef cause_;  // empty but where a CausedError was met with the lock held
};

inline PyRef PyRef::checked(PyObject* p) {
    if (p == nullptr) [[unlikely]] throw PyErr::already_set();
    return PyRef(p);
}

// Raises `type` with a UTF-8 message (undecodable bytes are replaced, so
// the message itself can never fail to become a str). Lock held.
void set_python_error(PyObject* type, std::string_view message) noexcept;

// Attaches a note to the interpreter's current exception (lock held). The
// exception keeps its type and message.
void add_note_to_current_error(const std::string& note) noexcept;

// Runs a conversion of one argument; a Python failure leaves with the note
// "while processing '{param}'".
template <class F>
decltype(auto) with_note(std::string_view param, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const PyErr& e) {
        e.restore();
        add_note_to_current_error("while processing '" + std::string(param) + "'");
        throw PyErr::already_set();
    }
}

// Runs a core operation and turns its quv::Error into a lazy RuntimeError
// carrying the message alone. Needs no interpreter lock.
template <class F>
decltype(auto) into_py_result(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const quv::Error& e) {
        throw PyErr::runtime_error(e.message()).caused_by(e);
    }
}

// The panic exception type, made on first use and kept for the process
// (lock held). Null with a Python error set if it cannot be made.
PyObject* panic_exception_type() noexcept;

// Turns the exception being handled (inside a catch block) into the
// interpreter's current exception. Lock held.
void raise_current_exception() noexcept;

// Raises the exception this thread keeps (see py_signals.h), which work
// that went on after dropping its quv::Interrupted left behind. Lock held.
void raise_kept_exception() noexcept;

// The boundary of every entry point that CPython calls: f() returns a new
// reference, or throws; the result is the reference, or null with the Python
// exception set.
template <class F>
PyObject* boundary(F&& f) noexcept {
    try {
        PyObject* result = std::forward<F>(f)();
        if (has_kept_exception()) [[unlikely]] {
            Py_XDECREF(result);
            raise_kept_exception();
            return nullptr;
        }
        return result;
    } catch (...) {
        raise_current_exception();
        return nullptr;
    }
}

// The same for slots that report success as 0 and failure as -1.
template <class F>
int boundary_status(F&& f) noexcept {
    try {
        std::forward<F>(f)();
        if (has_kept_exception()) [[unlikely]] {
            raise_kept_exception();
            return -1;
        }
        return 0;
    } catch (...) {
        raise_current_exception();
        return -1;
    }
}

}  // namespace quv::py
