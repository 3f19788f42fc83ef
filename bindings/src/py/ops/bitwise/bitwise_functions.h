// Bitwise and logical operations: bitwise_and, bitwise_or, bitwise_xor,
// bitwise_not, the shifts and rotations, and logical_and, logical_or,
// logical_xor and logical_not. Each op function converts (and broadcasts)
// its arguments and dispatches over the operation's constant table; the
// Array class's operators &, |, ^, << and ~ call these same functions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "py/array/array_object.h"
#include "py/ops/common/dispatch.h"
#include "py/ops/common/operation.h"

namespace quv::py::ops::bitwise {

CoreArray bitwise_and(PyObject* a, PyObject* b);
CoreArray bitwise_or(PyObject* a, PyObject* b);
CoreArray bitwise_xor(PyObject* a, PyObject* b);
CoreArray bitwise_not(PyObject* array);
CoreArray bitwise_left_shift(PyObject* a, PyObject* b);
CoreArray bitwise_right_shift(PyObject* a, PyObject* b);
CoreArray bitwise_rotate_left(PyObject* a, PyObject* b);
CoreArray bitwise_rotate_right(PyObject* a, PyObject* b);
CoreArray logical_and(PyObject* a, PyObject* b);
CoreArray logical_or(PyObject* a, PyObject* b);
CoreArray logical_xor(PyObject* a, PyObject* b);
CoreArray logical_not(PyObject* array);

// The operations' dispatch tables (constant data).
namespace tables {
extern const OpDescriptor<2> bitwise_and;
extern const OpDescriptor<2> bitwise_or;
extern const OpDescriptor<2> bitwise_xor;
extern const OpDescriptor<1> bitwise_not;
extern const OpDescriptor<2> bitwise_left_shift;
extern const OpDescriptor<2> bitwise_right_shift;
extern const OpDescriptor<2> bitwise_rotate_left;
extern const OpDescriptor<2> bitwise_rotate_right;
extern const OpDescriptor<2> logical_and;
extern const OpDescriptor<2> logical_or;
extern const OpDescriptor<2> logical_xor;
extern const OpDescriptor<1> logical_not;
}  // namespace tables

}  // namespace quv::py::ops::bitwise

namespace quv::py {

// The bitwise and logical operations: the family's table (one row per operation).
std::span<const Operation> bitwise_operations();

}  // namespace quv::py
