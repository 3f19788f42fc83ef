/*
 * Defines the shared NumPy API table and imports it on first use.
 */
#define QUV_NUMPY_API_DEFINE
#include "py/bind/numpy_api.h"

#include "py/bind/py_errors.h"

namespace quv::py {

void ensure_numpy_api() {
    if (PyArray_API != nullptr) [[likely]] return;
    if (PyArray_ImportNumPyAPI() < 0) throw PyErr::already_set();
}

}  // namespace quv::py
