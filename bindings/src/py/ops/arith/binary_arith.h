// Binary arithmetic: add, subtract, multiply, divide, floor_divide, power.
// Each op function converts and broadcasts its two arguments and dispatches
// over the operation's constant table; the Array class's methods and
// operator slots call these same functions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "py/array/array_object.h"
#include "py/ops/common/dispatch.h"
#include "py/ops/common/operation.h"

namespace quv::py::ops::op2 {

CoreArray add(PyObject* a, PyObject* b);
CoreArray subtract(PyObject* a, PyObject* b);
CoreArray multiply(PyObject* a, PyObject* b);
CoreArray divide(PyObject* a, PyObject* b);
CoreArray floor_divide(PyObject* a, PyObject* b);
CoreArray power(PyObject* a, PyObject* b);

// The operations' dispatch tables (constant data).
namespace tables {
extern const OpDescriptor<2> add;
extern const OpDescriptor<2> subtract;
extern const OpDescriptor<2> multiply;
extern const OpDescriptor<2> divide;
extern const OpDescriptor<2> floor_divide;
extern const OpDescriptor<2> power;
}  // namespace tables

}  // namespace quv::py::ops::op2

namespace quv::py {

// The binary arithmetic operations: the family's table (one row per operation).
std::span<const Operation> arithmetic_operations();

}  // namespace quv::py
