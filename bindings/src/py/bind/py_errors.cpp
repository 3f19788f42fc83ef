#include "py/bind/py_errors.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "base/interrupt.h"
#include "py/bind/py_handle.h"

namespace quv::py {

void set_python_error(PyObject* type, std::string_view message) noexcept {
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text == nullptr) return;  // MemoryError is set instead
    PyErr_SetObject(type, text);
    Py_DECREF(text);
}

namespace {

// Calls f(exception) on the current exception, normalised and carrying its
// traceback, and leaves it current. Nothing happens when none is set.
template <class F>
void with_current_exception(F&& f) noexcept {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    if (type == nullptr) return;
    PyErr_NormalizeException(&type, &value, &tb);
    if (value != nullptr) {
        if (tb != nullptr) PyException_SetTraceback(value, tb);
        f(value);
    }
    PyErr_Restore(type, value, tb);
}

// Makes `cause` the __cause__ of the current exception, as `raise ... from
// cause` would.
void attach_cause(PyObject* cause) noexcept {
    with_current_exception([&](PyObject* exception) {
        Py_INCREF(cause);
        PyException_SetCause(exception, cause);  // steals the reference
    });
}

}  // namespace

void PyErr::restore() const noexcept {
    if (type_ != nullptr) {
        set_python_error(type_, message_);
        if (cause_.get() != nullptr) attach_cause(cause_.get());
    } else if (!PyErr_Occurred()) {
        // A C-API failure that forgot to set an error would otherwise make
        // CPython report a bare SystemError without context.
        PyErr_SetString(PyExc_SystemError, "error return without exception set");
    }
}

void add_note_to_current_error(const std::string& note) noexcept {
    with_current_exception([&](PyObject* exception) {
        PyObject* result = PyObject_CallMethod(exception, "add_note", "s", note.c_str());
        if (result == nullptr) {
            // The note is a courtesy: the original exception matters more.
            PyErr_Clear();
        } else {
            Py_DECREF(result);
        }
    });
}

namespace {

// Filled once under the interpreter lock; a racing second creation (two
// interpreters' threads cannot race here, the lock serialises them) is
// harmless anyway since the loser's type is dropped.
std::atomic<PyObject*> g_panic_type{nullptr};

void raise_panic(const char* message) noexcept {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    PyObject* type = panic_exception_type();
    if (type == nullptr) return;  // its creation error is set instead
    set_python_error(type, message);
}

// The Python type of an integer division's fault: a built-in, so raising
// it can fail only for lack of memory.
PyObject* arithmetic_exception_type(ArithmeticFault fault) noexcept {
    switch (fault) {
        case ArithmeticFault::DivideByZero: return PyExc_ZeroDivisionError;
        case ArithmeticFault::DivideOverflow: return PyExc_OverflowError;
    }
    return PyExc_ArithmeticError;
}

}  // namespace

PyObject* panic_exception_type() noexcept {
    PyObject* type = g_panic_type.load(std::memory_order_acquire);
    if (type != nullptr) return type;
    type = PyErr_NewExceptionWithDoc(
        "quv.InternalError",
        "A broken internal invariant of quv. It derives from BaseException so that ordinary `except Exception` "
        "handlers do not swallow it; the message is also printed to standard error.",
        PyExc_BaseException, nullptr);
    if (type == nullptr) return nullptr;
    PyObject* expected = nullptr;
    if (!g_panic_type.compare_exchange_strong(expected, type, std::memory_order_acq_rel)) {
        Py_DECREF(type);
        return expected;
    }
    return type;  // kept for the life of the process
}

void raise_kept_exception() noexcept {
    if (!restore_kept_exception()) raise_panic("no exception kept for an interrupted call");
}

void raise_current_exception() noexcept {
    // An interrupt or an exit beats any error met on the way out.
    if (restore_kept_exception()) return;
    try {
        throw;
    } catch (const PyErr& e) {
        e.restore();
    } catch (const quv::Interrupted&) {
        raise_kept_exception();
    } catch (const quv::Error& e) {
        set_python_error(PyExc_RuntimeError, e.message());
        if (const auto* caused = dynamic_cast<const CausedError*>(&e)) attach_cause(caused->cause().get());
    } catch (const quv::ArithmeticError& e) {
        set_python_error(arithmetic_exception_type(e.fault()), e.what());
    } catch (const quv::Panic& e) {
        raise_panic(e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        // Only a broken invariant (a library exception we never expect) gets here.
        raise_panic(e.what());
    } catch (...) {
        raise_panic("unknown C++ exception");
    }
}

}  // namespace quv::py
