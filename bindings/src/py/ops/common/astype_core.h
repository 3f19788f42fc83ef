// The one place where the binding layer changes an array's element type:
// `astype_impl`, shared by the module function `astype` (and so the method
// `Array.astype`), the `dtype` argument of `asarray` and `compact`, and the
// operand conversion of operation dispatch.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "py/array/array_object.h"
#include "base/dtype.h"

namespace quv::py {

// `array` as `target`: the array itself when the dtypes are equal (any
// dtype, structured ones included; no node is added), otherwise a new lazy
// cast node over a shared handle to the array's node. Nothing is read.
// Between different dtypes both must be plain (a scalar of natural size and
// alignment, no sub-array shape) and the pair supported (a complex source
// only to bool or a complex type); anything else is the lazy TypeError
// "Unsupported cast from {} to {}" and the handle is released. Needs no
// interpreter lock.
CoreArray astype_impl(CoreArray array, const Dtype& target);

}  // namespace quv::py
