// The two steps that every shape function shares: turning the `array`
// argument into the input Array object, and turning a freshly built view
// node into the result Array, which carries the input's NumPy dtype object
// (a view never changes the dtype, so the object is shared, not remade).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

#include "storage/array.h"
#include "py/array/array_object.h"
#include "py/bind/py_errors.h"
#include "py/bind/py_handle.h"

namespace quv::py::ops::shape_ops {

// A quv.Array stays that very object; anything else is converted as an
// operation operand with default parameters (a NumPy array without a copy,
// a number as a 0-d array) and wrapped in a new Array with an empty cache.
PyRef input_object(PyObject* array);

inline const CoreArray& core_of(const PyRef& obj) noexcept { return as_array_object(obj.get())->array(); }

// The new Array over `view`, with the NumPy dtype object of `dtype_source`
// (an Array object) in its cache.
PyRef view_result(PyObject* dtype_source, CoreArray view);

}  // namespace quv::py::ops::shape_ops
