// The pieces the reduction functions share: the argument records the
// reductions hand their dispatch entries, the resolution of the `axis`
// argument, the keepdims view, and the frame of the axis reductions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>

#include "py/array/array_object.h"
#include "py/bind/arg_convert.h"
#include "py/ops/common/dispatch.h"
#include "py/ops/common/operation.h"

namespace quv::py::ops::reduction {

// The extra argument of an axis reduction's entry: the reduced axes, each
// below the input's ndim, in the caller's order, repeats kept (the node
// refuses them).
struct AxesArgs {
    AxisList axes;
};

// The extra arguments of var and std: ddof exactly as the caller gave it
// (0.0 by default; any value, NaN included, reaches the node's kernel
// unchanged) and the reduced axes as for the axis reductions.
struct VarArgs {
    double ddof = 0.0;
    AxisList axes;
};

// The extra argument of argmin and argmax: the one reduced axis, below the
// input's ndim.
struct ArgReduceArgs {
    std::size_t axis = 0;
};

// No axis: every axis, ascending (none for a 0-d input). Otherwise the
// given axes normalised: ValueError "axis {} is out of bounds for array of
// dimension {}", or "Number of dimensions {} exceeds the maximum supported
// {}" for more than 8 values.
AxisList resolve_axes(const std::optional<ItemOrSequence<int32_t>>& axis, std::size_t ndim);

// `reduced` with a length-1 axis back at every position of `axes` (distinct
// input axes): an InsertAxis view. Its refusal is a RuntimeError.
CoreArray keepdims_after_reduction(CoreArray reduced, std::span<const std::size_t> axes);

// The whole of sum, mean, ...: convert, resolve the axes, dispatch over
// `table`, keepdims. Lock held.
CoreArray reduce_axes(const OpDescriptor<1, AxesArgs>& table, PyObject* array,
                      const std::optional<ItemOrSequence<int32_t>>& axis, bool keepdims);

namespace tables {
extern const OpDescriptor<1, AxesArgs> sum;
extern const OpDescriptor<1, AxesArgs> mean;
extern const OpDescriptor<1, AxesArgs> product;
extern const OpDescriptor<1, AxesArgs> min;
extern const OpDescriptor<1, AxesArgs> max;
extern const OpDescriptor<1, AxesArgs> any;
extern const OpDescriptor<1, AxesArgs> all;
extern const OpDescriptor<1, VarArgs> var;
extern const OpDescriptor<1, VarArgs> std;
extern const OpDescriptor<1, ArgReduceArgs> argmin;
extern const OpDescriptor<1, ArgReduceArgs> argmax;
}  // namespace tables

}  // namespace quv::py::ops::reduction

namespace quv::py {

// The reductions: the family's table (one row per operation).
std::span<const Operation> reduction_operations();

// The calls of the family's table rows: the parsed arguments, the array
// first, to the result as a new reference.
namespace call {
PyObject* sum(const ParsedArgs& args);
PyObject* mean(const ParsedArgs& args);
PyObject* product(const ParsedArgs& args);
PyObject* min(const ParsedArgs& args);
PyObject* max(const ParsedArgs& args);
PyObject* any(const ParsedArgs& args);
PyObject* all(const ParsedArgs& args);
PyObject* var(const ParsedArgs& args);
PyObject* std(const ParsedArgs& args);
PyObject* argmin(const ParsedArgs& args);
PyObject* argmax(const ParsedArgs& args);
}  // namespace call

}  // namespace quv::py
