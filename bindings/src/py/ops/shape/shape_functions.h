// The shape, reordering, joining and selection functions of the module:
// each converts its input, checks the operation's own arguments, builds one
// lazy view node and returns it as a new Python Array, or the input Array
// object itself when the operation would change nothing. Nothing is read.
//
// The calls of the family's table rows (module functions and Array methods alike) call these; the
// callers have already extracted the typed arguments (each with the note
// naming its parameter). Every function runs with the interpreter lock held
// and throws PyErr: ValueError and IndexError from the binding layer's own
// checks, RuntimeError with the message of a node constructor's error, or
// the exception of the operand conversion.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "py/bind/arg_convert.h"
#include "py/bind/py_handle.h"
#include "py/ops/common/operation.h"

namespace quv::py::ops::shape_ops {

// A rectangular sub-region selected by basic indexing (integers drop their
// axis, step-1 slices keep it, one ellipsis). Always a new view, even for an
// index that selects everything.
PyRef slice(PyObject* array, PyObject* index);

// C-order reinterpretation; one extent may be -1 (inferred).
PyRef reshape(PyObject* array, const ItemOrSequence<int64_t>& shape);
// reshape to the element count.
PyRef flatten(PyObject* array);
// Length-1 axes repeated to the target extents; -1 keeps an extent.
PyRef broadcast(PyObject* array, const ItemOrSequence<int64_t>& shape);

// Reverses the given axes (every axis when none is given).
PyRef flip(PyObject* array, const std::optional<ItemOrSequence<int32_t>>& axis);
// Rotation, whole-array repetition and per-element repetition along one
// axis; without an axis the input must be one-dimensional.
PyRef roll(PyObject* array, int64_t shift, std::optional<int32_t> axis);
PyRef tile(PyObject* array, uint64_t repeats, std::optional<int32_t> axis);
PyRef repeat(PyObject* array, uint64_t repeats, std::optional<int32_t> axis);
// Joining along an existing axis, or along a new one at position `axis`.
PyRef concatenate(std::span<const PyRef> arrays, int32_t axis);
PyRef stack(std::span<const PyRef> arrays, int32_t axis);

// New length-1 axes at the given output positions.
PyRef insert_axis(PyObject* array, const ItemOrSequence<int32_t>& axis);
// Drops the given length-1 axes (negative values count from the end).
PyRef remove_axis(PyObject* array, const ItemOrSequence<int32_t>& axis);
// remove_axis of the given axes, or of every length-1 axis.
PyRef squeeze(PyObject* array, const std::optional<ItemOrSequence<int32_t>>& axis);
// Output axis i is input axis axes[i]; without axes, all axes reversed.
PyRef permute_axes(PyObject* array, const std::optional<SequenceItems<std::size_t>>& axes);

}  // namespace quv::py::ops::shape_ops

namespace quv::py {

// The shape operations: the family's table (one row per operation).
std::span<const Operation> shape_operations();

// The calls of the family's table rows: the parsed arguments, the array
// first, to the result as a new reference.
namespace call {
PyObject* broadcast(const ParsedArgs& args);
PyObject* concatenate(const ParsedArgs& args);
PyObject* flatten(const ParsedArgs& args);
PyObject* flip(const ParsedArgs& args);
PyObject* insert_axis(const ParsedArgs& args);
PyObject* permute_axes(const ParsedArgs& args);
PyObject* remove_axis(const ParsedArgs& args);
PyObject* repeat(const ParsedArgs& args);
PyObject* reshape(const ParsedArgs& args);
PyObject* roll(const ParsedArgs& args);
PyObject* slice(const ParsedArgs& args);
PyObject* squeeze(const ParsedArgs& args);
PyObject* stack(const ParsedArgs& args);
PyObject* tile(const ParsedArgs& args);
PyObject* unsqueeze(const ParsedArgs& args);
}  // namespace call

}  // namespace quv::py
