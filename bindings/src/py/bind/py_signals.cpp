#include "py/bind/py_signals.h"

#include <pthread.h>

#include <atomic>

#include "base/interrupt.h"
#include "py/bind/py_errors.h"
#include "py/bind/py_gil.h"
#include "py/bind/py_handle.h"

namespace quv::py {

namespace {

// The exception that stopped this thread's work, until the boundary raises
// it: type, value and traceback as PyErr_Fetch gives them.
struct KeptException {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
};
thread_local KeptException t_kept;

// The thread that runs Python's signal handlers.
std::atomic<unsigned long> g_main_thread{0};

// A forked child's only thread is the one that forked, and Python makes it
// the child's main thread.
void note_forking_thread() noexcept { g_main_thread.store(PyThread_get_thread_ident(), std::memory_order_relaxed); }

[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, &note_forking_thread);

void keep_current_exception() noexcept {
    KeptException old = t_kept;
    PyErr_Fetch(&t_kept.type, &t_kept.value, &t_kept.traceback);
    // A kept exception that no boundary raised (its work went on after a
    // callback's exit was dropped) gives way to the newer one.
    Py_XDECREF(old.type);
    Py_XDECREF(old.value);
    Py_XDECREF(old.traceback);
}

void check_signals() {
    if (PyThread_get_thread_ident() != g_main_thread.load(std::memory_order_relaxed)) return;
    bool raised = false;
    {
        GilReacquire gil;
        if (PyErr_CheckSignals() != 0) {
            keep_current_exception();
            raised = true;
        }
    }
    if (raised) throw quv::Interrupted();
}

}  // namespace

void install_interrupt_hook() {
    PyRef threading = PyRef::checked(PyImport_ImportModule("threading"));
    PyRef main = PyRef::checked(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
    PyRef ident = PyRef::checked(PyObject_GetAttrString(main.get(), "ident"));
    const unsigned long id = PyLong_AsUnsignedLong(ident.get());
    if (id == static_cast<unsigned long>(-1) && PyErr_Occurred()) throw PyErr::already_set();
    g_main_thread.store(id, std::memory_order_relaxed);
    set_interrupt_hook(&check_signals);
}

void throw_kept_exception() {
    keep_current_exception();
    throw quv::Interrupted();
}

bool has_kept_exception() noexcept { return t_kept.type != nullptr; }

bool restore_kept_exception() noexcept {
    if (t_kept.type == nullptr) return false;
    PyErr_Restore(t_kept.type, t_kept.value, t_kept.traceback);
    t_kept = KeptException{};
    return true;
}

}  // namespace quv::py
