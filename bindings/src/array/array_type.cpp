// For now only the bare class: no constructor from Python, no subclassing,
// no instance dictionary. Its payload, methods and slots come with the
// array class itself.
#include "array/array_type.h"

#include <atomic>

#include "util/py_errors.h"

namespace quv::py {

namespace {

std::atomic<PyTypeObject*> g_array_type{nullptr};

PyType_Slot ARRAY_SLOTS[] = {
    {Py_tp_doc, const_cast<char*>("A multi-dimensional compressed array.")},
    {0, nullptr},
};

PyType_Spec ARRAY_SPEC = {
    "quv.Array",
    static_cast<int>(sizeof(PyObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    ARRAY_SLOTS,
};

}  // namespace

PyTypeObject* array_type() {
    PyTypeObject* type = g_array_type.load(std::memory_order_acquire);
    if (type != nullptr) return type;
    PyObject* made = PyType_FromSpec(&ARRAY_SPEC);
    if (made == nullptr) throw PyErr::already_set();
    PyTypeObject* expected = nullptr;
    if (!g_array_type.compare_exchange_strong(expected, reinterpret_cast<PyTypeObject*>(made),
                                              std::memory_order_acq_rel)) {
        Py_DECREF(made);
        return expected;
    }
    return reinterpret_cast<PyTypeObject*>(made);  // kept for the life of the process
}

}  // namespace quv::py
