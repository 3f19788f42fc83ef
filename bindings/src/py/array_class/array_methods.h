// The members of `quv.Array`: the class's order of its members, the method
// table made from it (the methods of operations come from their families'
// table rows, `numpy`, `plain`, `compact` and `write_to` are the class's
// own), and one row per property in `array_properties()`. The class's
// method table, the argument parser and the type-stub records are all made
// from these.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <source_location>
#include <span>
#include <string_view>

#include "py/bind/arg_parser.h"

namespace quv::py {

namespace method_spec {
extern const FunctionSpec compact;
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
// The class's members in their order: the methods of the method table and
// the Python names of the type slots (those starting with "__") between
// them, for the type-stub records; and where that order is defined.
std::span<const std::string_view> array_members();
bool is_slot_name(std::string_view name);
extern const std::source_location ARRAY_METHODS_WHERE;
std::span<const ArrayProperty> array_properties();

// The class docstring.
extern const char* const ARRAY_CLASS_DOC;

}  // namespace quv::py
