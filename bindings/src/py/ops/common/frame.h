// The frame shared by the module's operation functions.
//
// Each operation has an op function (`ops::op2::add(a, b)`), which does the
// whole work and which the Array class's operator slots call as well, and a
// call (ops/common/operation.h) that takes the parsed arguments of the
// module function or of the method, converts the typed ones and calls the op
// function.
//
// An elementwise op function converts each argument into an operand, brings
// two operands to one shape (shape errors come before dtype errors), and
// hands them to the dispatch over the operation's constant table, whose
// selected row builds the lazy node. Nothing is read or computed.
//
// Functions outside the elementwise families (shape and selection) use the
// same pieces: `operand_arg` / `any_to_core_array` for their inputs,
// returning either a new core array (wrapped into a new Array) or an
// existing Python object (an identity shortcut).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include "py/array/array_object.h"
#include "py/ops/common/broadcast.h"
#include "py/ops/common/dispatch.h"
#include "py/ops/common/operand.h"
#include "py/bind/arg_parser.h"
#include "py/bind/py_errors.h"
#include "py/bind/py_handle.h"

namespace quv::py::ops {

// Any value as a core array, with default parameters: a quv.Array's own
// node (shared), a zero-copy view of a NumPy array, a 0-d scalar storage
// for a number, NumPy's conversion of anything else. Lock held.
CoreArray any_to_core_array(PyObject* value);

// Runs a node constructor, its core error raised as RuntimeError with the
// message, and shares the node behind a new handle.
template <class F>
CoreArray build_view(F&& make) {
    auto node = into_py_result(std::forward<F>(make));
    using Node = decltype(node);
    return quv::Array<Node>(std::move(node)).into_any();
}

// An argument converted as an operation input (default parameters, arrays
// accepted): a quv.Array stays that object, a Python number a weak scalar, a
// NumPy array a zero-copy leaf, anything else what NumPy's asarray makes of
// it. Its errors pass unchanged. Lock held.
operand::Operand operand_arg(PyObject* value);

// The unary frame: convert, dispatch (the table's extra argument passed on).
template <class Args>
CoreArray unary_op(const OpDescriptor<1, Args>& table, PyObject* array, const Args& args) {
    return dispatch_args(table, std::array<operand::Operand, 1>{operand_arg(array)}, args);
}
inline CoreArray unary_op(const OpDescriptor<1>& table, PyObject* array) {
    return unary_op(table, array, NoArgs{});
}

// The binary frame: convert `a`, then `b`; broadcast; dispatch.
template <class Args>
CoreArray binary_op(const OpDescriptor<2, Args>& table, PyObject* a, PyObject* b, const Args& args) {
    // Converted straight into their places (a braced list runs left to right).
    std::array<operand::Operand, 2> operands{operand_arg(a), operand_arg(b)};
    // Operands of one shape (the common case) stay where they are.
    if (!std::ranges::equal(operands[0].shape(), operands[1].shape())) {
        auto [ba, bb] = broadcast_operands(std::move(operands[0]), std::move(operands[1]));
        operands[0] = std::move(ba);
        operands[1] = std::move(bb);
    }
    return dispatch_args(table, std::move(operands), args);
}
inline CoreArray binary_op(const OpDescriptor<2>& table, PyObject* a, PyObject* b) {
    return binary_op(table, a, b, NoArgs{});
}

// An op function's result as a new reference: a core array becomes a new
// Array with an empty cache; an object is passed through.
inline PyObject* into_new_reference(CoreArray array) { return wrap_array(std::move(array)).release(); }
inline PyObject* into_new_reference(PyRef object) { return object.release(); }

}  // namespace quv::py::ops
