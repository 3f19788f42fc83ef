// The Python class `quv.Array`, made once per process on first request.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace quv::py {

// The class object (borrowed; it lives as long as the process). Lock held;
// throws PyErr if it cannot be created.
PyTypeObject* array_type();

}  // namespace quv::py
