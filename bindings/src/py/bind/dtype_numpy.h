// Conversion of element descriptions between the core `Dtype` and NumPy
// dtype objects, in both directions: the 14 element types, structured dtypes
// (nested, packed or aligned) and sub-array shapes of up to 4 dimensions.
// Everything else is refused with a ValueError whose message begins
// "Unsupported". All three functions need the interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "base/dtype.h"
#include "py/bind/py_handle.h"

namespace quv::py {

// A NumPy dtype object (borrowed) as a core Dtype. A dtype whose data is not
// in native byte order is refused ("Unsupported non-native byte order: ..."):
// reading it as native would give wrong values.
Dtype dtype_from_numpy(PyObject* descr);

// A new reference to the NumPy dtype of a core Dtype; always native order.
PyRef dtype_to_numpy(const Dtype& dtype);

// Any dtype-like object through NumPy's own conversion; None is refused with
// TypeError "dtype must be a dtype-like object, not None".
PyRef numpy_descr_from_any(PyObject* obj);

}  // namespace quv::py
