// The module's functions: the rows of every family's table, in registration
// order (by section, then by name), and the fast-call entry of each.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <span>

#include "py/ops/common/operation.h"

namespace quv::py {

// Made from the families' tables on first use (when the shared object is
// loaded); constant afterwards.
std::span<const Operation> module_operations();

// The fast-call entry of a module function: `self` is the module.
using FastCallEntry = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The entry of module_operations()[i]: parses the call against the row's
// description and runs its call.
FastCallEntry module_entry(std::size_t i);

}  // namespace quv::py
