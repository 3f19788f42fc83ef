// The NumPy C API for the binding layer. Include this header instead of
// NumPy's own: it fixes the shared name of the API table, so that every
// translation unit uses the one table that `ensure_numpy_api` fills.
//
// The table is imported lazily, on the first conversion that needs NumPy,
// so `import quv` does not import NumPy by itself. The table pointer is
// written once, with the interpreter lock held, and only read afterwards.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define PY_ARRAY_UNIQUE_SYMBOL quv_numpy_api_table
#ifndef QUV_NUMPY_API_DEFINE
#define NO_IMPORT_ARRAY
#endif
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
#include <numpy/arrayscalars.h>

namespace quv::py {

// Imports NumPy's C-API table if it is not there yet (lock held). Throws
// PyErr with NumPy's import error.
void ensure_numpy_api();

}  // namespace quv::py
