// Export of an array region into NumPy memory: `Array.numpy`, subscripts and
// `Array.plain`. The index is NumPy basic indexing; the region is read
// through the storage interface straight into the NumPy array's memory, in
// one read or tile by tile, usually with the interpreter lock released.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <span>

#include "py/array/array_object.h"
#include "py/bind/arg_parser.h"
#include "base/dimension.h"
#include "storage/buf.h"

namespace quv::py {

// Reads `index` (null: the whole array) of the array into a new C-order
// NumPy array, or into `out` (null: allocate), and returns that array.
// Lock held on entry and on return.
PyRef export_to_numpy(ArrayObject* self, PyObject* index, PyObject* out);

// The mapping-subscript slot: the same as `numpy(index)`.
PyObject* array_getitem(PyObject* self, PyObject* key);

// A new uninitialised C-order NumPy array of `shape` and `descr` (borrowed).
PyRef numpy_empty(std::span<const uint64_t> shape, PyObject* descr);

// The methods `Array.numpy` and `Array.plain`, for the class's method table
// (their descriptions are the class's).
namespace method_spec {
extern const FunctionSpec numpy;
extern const FunctionSpec plain;
}  // namespace method_spec
namespace method {
PyObject* numpy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* plain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
}  // namespace method

}  // namespace quv::py
