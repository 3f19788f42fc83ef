// Unary math and unary arithmetic: sin, cos, tan, asin, acos, atan, exp,
// log, sqrt, ceil, floor, round, sign, square, absolute, negative. Each op
// function converts its argument and dispatches over the operation's
// constant table; the Array class's methods and operator slots call these
// same functions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

#include "py/array/array_object.h"
#include "py/ops/common/dispatch.h"
#include "py/ops/common/operation.h"

namespace quv::py::ops::op1 {

// The extra argument of `log`: the factor 1/ln(base); none for the natural
// logarithm.
struct LogArgs {
    std::optional<double> factor;
};

CoreArray sin(PyObject* array);
CoreArray cos(PyObject* array);
CoreArray tan(PyObject* array);
CoreArray asin(PyObject* array);
CoreArray acos(PyObject* array);
CoreArray atan(PyObject* array);
CoreArray exp(PyObject* array);
CoreArray sqrt(PyObject* array);
CoreArray ceil(PyObject* array);
CoreArray floor(PyObject* array);
CoreArray round(PyObject* array);
CoreArray sign(PyObject* array);
CoreArray square(PyObject* array);
CoreArray absolute(PyObject* array);
CoreArray negative(PyObject* array);
// `base` not validated: 1 gives the factor +inf, 0 gives -0.0, a negative
// base or NaN gives NaN.
CoreArray log(PyObject* array, std::optional<double> base);

namespace tables {
extern const OpDescriptor<1> sin;
extern const OpDescriptor<1> cos;
extern const OpDescriptor<1> tan;
extern const OpDescriptor<1> asin;
extern const OpDescriptor<1> acos;
extern const OpDescriptor<1> atan;
extern const OpDescriptor<1> exp;
extern const OpDescriptor<1> sqrt;
extern const OpDescriptor<1> ceil;
extern const OpDescriptor<1> floor;
extern const OpDescriptor<1> round;
extern const OpDescriptor<1> sign;
extern const OpDescriptor<1> square;
extern const OpDescriptor<1> absolute;
extern const OpDescriptor<1> negative;
extern const OpDescriptor<1, LogArgs> log;
}  // namespace tables

}  // namespace quv::py::ops::op1

namespace quv::py {

// The unary math functions, the class tests and the complex parts: the family's table (one row per operation).
std::span<const Operation> unary_operations();

// The calls of the family's table rows: the parsed arguments, the array
// first, to the result as a new reference.
namespace call {
PyObject* log(const ParsedArgs& args);
}  // namespace call

}  // namespace quv::py
