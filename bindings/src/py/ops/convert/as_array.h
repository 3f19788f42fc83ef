// `asarray` (any Python value as an Array, without compressing it) and
// `compact` (any value or lazy chain compressed into a new block table),
// with `any_to_core_array`, the conversion of any value into a core array for
// the binding layer's own functions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "py/array/array_object.h"
#include "py/bind/py_handle.h"

namespace quv::py {

// Any value as a core array, with default parameters: a quv.Array's own
// node (shared), a zero-copy view of a NumPy array, a 0-d scalar storage
// for a number, NumPy's conversion of anything else. Lock held.
CoreArray any_to_core_array(PyObject* value);

// The work of `quv.compact` and `Array.compact`: `dtype` and `params` are
// null when absent (None counts as absent). Lock held on entry and return;
// released while the data is read and compressed.
PyRef compact_impl(PyObject* array, PyObject* dtype, PyObject* params);

}  // namespace quv::py
