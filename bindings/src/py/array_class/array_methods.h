// The members of `quv.Array` as constant tables: one `FunctionSpec` per
// method (name, parameters, docstring, return type) and one row per method in
// `array_methods()`, from which the class's method table, the argument parser
// and the type-stub records are all made; one row per property in
// `array_properties()`. A method is added by writing its spec, its entry and
// its row.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <source_location>
#include <span>

#include "py/bind/arg_parser.h"

namespace quv::py {

namespace method_spec {
extern const FunctionSpec compact;
#define QUV_ARRAY_OPERATION_METHODS(X) \
    X(add) X(subtract) X(multiply) X(divide) X(pow) X(negative) X(abs) X(exp) X(sqrt) X(square) X(ceil) X(floor) \
    X(round) X(all) X(any) X(max) X(min) X(argmax) X(argmin) X(sum) X(mean) X(prod) X(std) X(var) X(astype)   \
    X(reshape) X(flatten) X(permute_axes) X(broadcast) X(slice) X(squeeze) X(unsqueeze) X(repeat) X(flip)      \
    X(roll) X(tile) X(sin) X(cos) X(tan) X(asin) X(acos) X(atan) X(log) X(clamp) X(sign) X(is_finite)          \
    X(is_infinite) X(is_nan) X(insert_axis) X(remove_axis)
#define QUV_DECLARE_METHOD_SPEC(name) extern const FunctionSpec name;
QUV_ARRAY_OPERATION_METHODS(QUV_DECLARE_METHOD_SPEC)
#undef QUV_DECLARE_METHOD_SPEC
}  // namespace method_spec

// Fast-call entries: `self` is the Array object.
namespace method {
PyObject* compact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
}  // namespace method

struct ArrayMethod {
    const FunctionSpec* spec;
    // METH_FASTCALL | METH_KEYWORDS entries take (self, args, nargs,
    // kwnames); METH_NOARGS entries take (self, unused).
    PyCFunction entry;
    int flags;
};

struct ArrayProperty {
    const char* name;
    getter get;
    const char* type;  // for the type-stub records
    const char* doc;
};

// Function-local tables, so that load-time users (the class tables and the
// type-stub records) never see them before they are made.
std::span<const ArrayMethod> array_methods();
// Where the method table is defined, for the type-stub records.
extern const std::source_location ARRAY_METHODS_WHERE;
std::span<const ArrayProperty> array_properties();

// The class docstring.
extern const char* const ARRAY_CLASS_DOC;

}  // namespace quv::py
