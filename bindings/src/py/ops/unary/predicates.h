// The floating-point class tests is_nan, is_finite and is_infinite (bool
// results) over f16, f32 and f64 operands only.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "py/array/array_object.h"
#include "py/ops/common/dispatch.h"

namespace quv::py::ops::logical1 {

CoreArray is_nan(PyObject* array);
CoreArray is_finite(PyObject* array);
CoreArray is_infinite(PyObject* array);

namespace tables {
extern const OpDescriptor<1> is_nan;
extern const OpDescriptor<1> is_finite;
extern const OpDescriptor<1> is_infinite;
}  // namespace tables

}  // namespace quv::py::ops::logical1
