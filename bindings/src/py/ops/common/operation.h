// One row of a family's declarative table: an operation of the module as
// the module, the `Array` class and the type-stub records all see it.
//
// A family lists its operations once, each with its description (name,
// parameters, docstring, the "Supported dtypes" sentence of its dispatch
// table), the call behind it and, when it is also a method of `quv.Array`,
// the method's own description. The module's function table, its count and
// order, the class's method entries and the stub records are all made from
// these rows.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <source_location>
#include <span>

#include "py/array/array_object.h"
#include "py/bind/arg_parser.h"
#include "py/ops/common/frame.h"

namespace quv::py {

// Where the module registers a function: the sections in registration
// order, and within one section by name.
enum class Section : uint8_t {
    Storage,      // compact, read_array, write_array
    Conversion,   // asarray, astype
    Arithmetic,
    Bitwise,      // bitwise, bit counting, logical operations and `where`
    Comparison,
    Shape,
    Math,         // the unary math functions
    ClassTests,   // is_finite, is_infinite, is_nan
    Reduction,    // the reductions and `clamp`
    Parts,        // dtype_sub_field, imag, real
};

// The call behind an operation: the parsed arguments in parameter order,
// the array first, to the result as a new reference. Throws (PyErr or a
// core error); the entries turn that into the Python exception.
using Call = PyObject* (*)(const ParsedArgs& args);

struct Operation {
    Section section;
    FunctionSpec function;
    Call call;
    // The `quv.Array` method behind the same call, its parameters those
    // after the receiver; a null name when there is none.
    FunctionSpec method{};
};

// The parameters most operations share: two operands, or one array.
inline constexpr ParamSpec PARAMS_A_B[] = {
    {"a", POS, ArgType::Object},
    {"b", POS, ArgType::Object},
};
inline constexpr ParamSpec PARAMS_ARRAY[] = {
    {"array", POS, ArgType::Object},
};

// The description of an operation's method.
constexpr FunctionSpec array_method(const char* name, std::span<const ParamSpec> params, const char* doc,
                              std::source_location where = std::source_location::current()) {
    return FunctionSpec{name, "Array", params, doc, "quv.Array", nullptr, where};
}

// The calls of the plain one- and two-argument operations.
template <CoreArray (*Op)(PyObject*)>
PyObject* unary_call(const ParsedArgs& p) {
    return ops::into_new_reference(Op(p[0]));
}
template <CoreArray (*Op)(PyObject*, PyObject*)>
PyObject* binary_call(const ParsedArgs& p) {
    return ops::into_new_reference(Op(p[0], p[1]));
}


}  // namespace quv::py
