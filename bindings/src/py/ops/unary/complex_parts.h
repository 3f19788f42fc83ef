// The real and imaginary parts of complex arrays: f32 parts of Complex<f32>,
// f64 parts of Complex<f64>; any other operand is refused.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "py/array/array_object.h"
#include "py/ops/common/dispatch.h"

namespace quv::py::ops::complex {

CoreArray real(PyObject* array);
CoreArray imag(PyObject* array);

namespace tables {
extern const OpDescriptor<1> real;
extern const OpDescriptor<1> imag;
}  // namespace tables

}  // namespace quv::py::ops::complex
