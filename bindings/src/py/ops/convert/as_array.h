// `asarray` (any Python value as an Array, without compressing it) and
// `compact` (any value or lazy chain compressed into a new block table).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "py/array/array_object.h"
#include "py/bind/py_handle.h"
#include "py/ops/common/operation.h"

namespace quv::py {

// The work of `quv.compact` and `Array.compact`: `dtype` and `params` are
// null when absent (None counts as absent). Lock held on entry and return;
// released while the data is read and compressed.
PyRef compact_impl(PyObject* array, PyObject* dtype, PyObject* params);

}  // namespace quv::py

namespace quv::py {

// compact, asarray and astype: the family's table (one row per operation).
std::span<const Operation> conversion_operations();

// The calls of the family's table rows: the parsed arguments, the array
// first, to the result as a new reference.
namespace call {
PyObject* compact(const ParsedArgs& args);
PyObject* asarray(const ParsedArgs& args);
PyObject* astype(const ParsedArgs& args);
}  // namespace call

}  // namespace quv::py
