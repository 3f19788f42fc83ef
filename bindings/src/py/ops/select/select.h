// `where` and `dtype_sub_field`: the selection of elements by a condition and
// of one field of a structured dtype.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "py/ops/common/operation.h"

namespace quv::py {

// The family's table (one row per operation).
std::span<const Operation> selection_operations();

// The calls of the family's table rows.
namespace call {
PyObject* where(const ParsedArgs& args);
PyObject* dtype_sub_field(const ParsedArgs& args);
}  // namespace call

}  // namespace quv::py
