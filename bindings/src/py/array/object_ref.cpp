#include "py/array/object_ref.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace quv::py {

namespace {

// Only pointers move under this mutex; no Python call is made while it is
// held, so a thread waiting for it never blocks the interpreter lock.
std::mutex g_pending_mutex;
std::vector<PyObject*> g_pending;
std::atomic<bool> g_pending_nonempty{false};
std::atomic<bool> g_drain_scheduled{false};

int drain_callback(void*) {
    g_drain_scheduled.store(false, std::memory_order_release);
    drain_pending_releases();
    return 0;
}

void release_py_object(void* object) noexcept {
    auto* obj = static_cast<PyObject*>(object);
    if (Py_IsInitialized() && PyGILState_Check()) {
        Py_DECREF(obj);
        return;
    }
    try {
        std::lock_guard<std::mutex> lock(g_pending_mutex);
        g_pending.push_back(obj);
        g_pending_nonempty.store(true, std::memory_order_release);
    } catch (...) {
        // No memory for the list: keeping the object alive for the rest of
        // the process is the only release that cannot fail.
        return;
    }
    // Asks the interpreter to run the drain at its next opportunity, from a
    // thread that holds the lock; our own entry points drain as well when
    // they take the lock back, so a full pending-call queue loses nothing.
    if (!g_drain_scheduled.exchange(true, std::memory_order_acq_rel)) {
        if (Py_AddPendingCall(&drain_callback, nullptr) != 0) {
            g_drain_scheduled.store(false, std::memory_order_release);
        }
    }
}

}  // namespace

ArrayObjectRef make_array_object_ref(PyObject* object) noexcept { return ArrayObjectRef(object, &release_py_object); }

void drain_pending_releases() noexcept {
    if (!g_pending_nonempty.load(std::memory_order_acquire)) return;
    std::vector<PyObject*> batch;
    {
        std::lock_guard<std::mutex> lock(g_pending_mutex);
        batch.swap(g_pending);
        g_pending_nonempty.store(false, std::memory_order_release);
    }
    // Outside the mutex: a deallocation may run arbitrary Python code, which
    // may release more objects.
    for (PyObject* obj : batch) Py_DECREF(obj);
}

}  // namespace quv::py
