// Comparisons and bounds: equal, not_equal, less, less_equal, greater,
// greater_equal, maximum, minimum, clamp and isclose. Each op function
// converts its arguments and dispatches over the operation's constant table;
// the Array class's methods and comparison operators call these same
// functions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

#include "py/array/array_object.h"
#include "py/bind/py_handle.h"
#include "py/ops/common/dispatch.h"
#include "py/ops/common/operand.h"
#include "py/ops/common/operation.h"

namespace quv::py::ops::cmp {

// The extra argument of `clamp`: the limits as given (absent when omitted
// or None); each row converts them to its own element type.
struct ClampArgs {
    std::optional<operand::Scalar> min;
    std::optional<operand::Scalar> max;
};

// The extra argument of `isclose`: the tolerances as given.
struct ApproxEqualArgs {
    operand::Scalar rtol;
    operand::Scalar atol;
};

CoreArray equal(PyObject* a, PyObject* b);
CoreArray not_equal(PyObject* a, PyObject* b);
CoreArray less(PyObject* a, PyObject* b);
CoreArray less_equal(PyObject* a, PyObject* b);
CoreArray greater(PyObject* a, PyObject* b);
CoreArray greater_equal(PyObject* a, PyObject* b);
CoreArray maximum(PyObject* a, PyObject* b);
CoreArray minimum(PyObject* a, PyObject* b);

// Without limits the input itself (a quv.Array as the same object, anything
// else as a new Array over it); else the clamped array. The limits are
// converted to the array's own element type (see the rows in compare_functions.cpp).
PyRef clamp(PyObject* array, PyObject* min, PyObject* max);

// The tolerances are converted before the operands are looked at.
CoreArray isclose(PyObject* a, PyObject* b, PyObject* rtol, PyObject* atol);

namespace tables {
extern const OpDescriptor<2> equal;
extern const OpDescriptor<2> not_equal;
extern const OpDescriptor<2> less;
extern const OpDescriptor<2> less_equal;
extern const OpDescriptor<2> greater;
extern const OpDescriptor<2> greater_equal;
extern const OpDescriptor<2> maximum;
extern const OpDescriptor<2> minimum;
extern const OpDescriptor<1, ClampArgs> clamp;
extern const OpDescriptor<2, ApproxEqualArgs> isclose;
}  // namespace tables

}  // namespace quv::py::ops::cmp

namespace quv::py {

// The comparisons, maximum/minimum, clamp and isclose: the family's table (one row per operation).
std::span<const Operation> comparison_operations();

// The calls of the family's table rows: the parsed arguments, the array
// first, to the result as a new reference.
namespace call {
PyObject* clamp(const ParsedArgs& args);
PyObject* isclose(const ParsedArgs& args);
}  // namespace call

}  // namespace quv::py
