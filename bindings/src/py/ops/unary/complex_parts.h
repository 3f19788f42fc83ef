// The real and imaginary parts of complex arrays. The tables are complete;
// their rows carry no entry until the nodes exist, so a call that selects a
// row raises NotImplementedError naming that row.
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
