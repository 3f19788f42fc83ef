// The module's 88 functions: their descriptions (each family's *_docs.cpp) and their
// fast-call entry points (each defined by the function's own source file).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

#include "py/bind/arg_parser.h"

namespace quv::py {

// X(name) for each module function, in registration order.
#define QUV_MODULE_FUNCTIONS(X) \
    X(compact) \
    X(read_array) \
    X(write_array) \
    X(asarray) \
    X(astype) \
    X(add) \
    X(divide) \
    X(floor_divide) \
    X(multiply) \
    X(power) \
    X(subtract) \
    X(bitwise_and) \
    X(bitwise_left_shift) \
    X(bitwise_not) \
    X(bitwise_or) \
    X(bitwise_right_shift) \
    X(bitwise_rotate_left) \
    X(bitwise_rotate_right) \
    X(bitwise_xor) \
    X(count_ones) \
    X(count_zeros) \
    X(leading_zeros) \
    X(logical_and) \
    X(logical_not) \
    X(logical_or) \
    X(logical_xor) \
    X(reverse_bits) \
    X(swap_bytes) \
    X(trailing_zeros) \
    X(where) \
    X(equal) \
    X(greater) \
    X(greater_equal) \
    X(isclose) \
    X(less) \
    X(less_equal) \
    X(maximum) \
    X(minimum) \
    X(not_equal) \
    X(broadcast) \
    X(concatenate) \
    X(flatten) \
    X(flip) \
    X(insert_axis) \
    X(permute_axes) \
    X(remove_axis) \
    X(repeat) \
    X(reshape) \
    X(roll) \
    X(slice) \
    X(squeeze) \
    X(stack) \
    X(tile) \
    X(unsqueeze) \
    X(absolute) \
    X(acos) \
    X(asin) \
    X(atan) \
    X(ceil) \
    X(cos) \
    X(exp) \
    X(floor) \
    X(log) \
    X(negative) \
    X(round) \
    X(sign) \
    X(sin) \
    X(sqrt) \
    X(square) \
    X(tan) \
    X(is_finite) \
    X(is_infinite) \
    X(is_nan) \
    X(all) \
    X(any) \
    X(argmax) \
    X(argmin) \
    X(clamp) \
    X(max) \
    X(mean) \
    X(min) \
    X(product) \
    X(std) \
    X(sum) \
    X(var) \
    X(dtype_sub_field) \
    X(imag) \
    X(real)

// The fast-call entry of a module function: `self` is the module.
using FastCallEntry = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

namespace fn {
#define QUV_DECLARE_ENTRY(name) PyObject* name(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
QUV_MODULE_FUNCTIONS(QUV_DECLARE_ENTRY)
#undef QUV_DECLARE_ENTRY
}  // namespace fn

// spec::add is the description of `add`; its entry parses with it.
namespace spec {
#define QUV_DECLARE_SPEC(name) extern const FunctionSpec name;
QUV_MODULE_FUNCTIONS(QUV_DECLARE_SPEC)
#undef QUV_DECLARE_SPEC
}  // namespace spec

struct ModuleFunction {
    const FunctionSpec* spec;
    FastCallEntry entry;
};

inline constexpr std::size_t MODULE_FUNCTION_COUNT = 88;
extern const ModuleFunction MODULE_FUNCTIONS[MODULE_FUNCTION_COUNT];

}  // namespace quv::py
