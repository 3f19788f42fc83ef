// The archive functions of the module: `read_array` and `write_array` (their
// entries are declared with every module function in functions.h) and the
// method `Array.write_to`, declared here for the class's method table.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "py/bind/arg_parser.h"
#include "py/ops/common/operation.h"

namespace quv::py {

namespace method_spec {
extern const FunctionSpec write_to;
}  // namespace method_spec

namespace method {
// write_array with the array itself as `array`; `self` is the Array object.
PyObject* write_to(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
}  // namespace method

}  // namespace quv::py

namespace quv::py {

// The archive functions: the family's table (one row per operation).
std::span<const Operation> archive_operations();

// The calls of the family's table rows: the parsed arguments, the array
// first, to the result as a new reference.
namespace call {
PyObject* read_array(const ParsedArgs& args);
PyObject* write_array(const ParsedArgs& args);
}  // namespace call

}  // namespace quv::py
