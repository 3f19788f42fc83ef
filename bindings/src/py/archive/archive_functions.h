// The archive functions of the module: `read_array` and `write_array` (their
// entries are declared with every module function in functions.h) and the
// method `Array.write_to`, declared here for the class's method table.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "py/bind/arg_parser.h"

namespace quv::py {

namespace method_spec {
extern const FunctionSpec write_to;
}  // namespace method_spec

namespace method {
// write_array with the array itself as `array`; `self` is the Array object.
PyObject* write_to(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
}  // namespace method

}  // namespace quv::py
