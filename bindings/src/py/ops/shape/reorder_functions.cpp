// `quv.flip`, `quv.roll`, `quv.tile`, `quv.repeat`, `quv.concatenate` and
// `quv.stack`: rearranging or joining arrays as lazy views.
#include <vector>

#include "py/ops/common/frame.h"
#include "ops/shape/concatenate.h"
#include "ops/shape/flip.h"
#include "ops/shape/insert_axis.h"
#include "ops/shape/repeat.h"
#include "ops/shape/roll.h"
#include "py/ops/shape/shape_common.h"
#include "py/ops/shape/shape_functions.h"
#include "ops/shape/stack.h"
#include "ops/shape/tile.h"

namespace quv::py {

namespace ops::shape_ops {

namespace {

std::size_t ndim_of(const PyRef& input) { return core_of(input).storage().cached_shape().size(); }

// The items of `arrays` as Array objects, each converted like the input of
// a one-array function, with the common number of dimensions checked.
struct JoinInputs {
    std::vector<PyRef> objects;
    std::vector<CoreArray> arrays;
    std::size_t ndim = 0;
};

JoinInputs join_inputs(std::span<const PyRef> items) {
    JoinInputs in;
    in.objects.reserve(items.size());
    for (const PyRef& item : items) in.objects.push_back(input_object(item.get()));
    if (in.objects.empty()) throw PyErr::value_error("arrays must contain at least one array");
    in.arrays.reserve(in.objects.size());
    for (const PyRef& obj : in.objects) in.arrays.push_back(core_of(obj));
    in.ndim = in.arrays.front().storage().cached_shape().size();
    for (const CoreArray& a : in.arrays) {
        if (a.storage().cached_shape().size() != in.ndim) {
            throw PyErr::value_error("All arrays must have the same number of dimensions");
        }
    }
    return in;
}

// The one optional axis of roll, tile and repeat: absent or None is none.
std::optional<int32_t> optional_axis(const ParsedArgs& parsed, std::size_t i) {
    if (!parsed.given(i)) return std::nullopt;
    return with_note("axis", [&] { return extract_i32(parsed[i]); });
}

}  // namespace

PyRef flip(PyObject* array, const std::optional<ItemOrSequence<int32_t>>& axis) {
    PyRef input = input_object(array);
    const std::size_t ndim = ndim_of(input);
    AxisList axes;
    if (axis) {
        const InlineVec<int32_t, NDIM_MAX> values = into_dim_array(*axis);
        axes = normalize_axes(values.span(), ndim);
    } else {
        for (std::size_t k = 0; k < ndim; ++k) axes.push_back(k);
    }
    if (axes.empty()) return input;
    // The node refuses a repeated axis ("duplicate axis {} in flip").
    CoreArray view = build_view([&] { return Flip::create(core_of(input).storage(), axes.span()); });
    return view_result(input.get(), std::move(view));
}

PyRef roll(PyObject* array, int64_t shift, std::optional<int32_t> axis) {
    PyRef input = input_object(array);
    const std::size_t k = normalize_axis_optional(axis, ndim_of(input));
    if (shift == 0) return input;
    CoreArray view = build_view([&] { return Roll::create(core_of(input).storage(), shift, k); });
    return view_result(input.get(), std::move(view));
}

PyRef tile(PyObject* array, uint64_t repeats, std::optional<int32_t> axis) {
    PyRef input = input_object(array);
    const std::size_t k = normalize_axis_optional(axis, ndim_of(input));
    if (repeats == 1) return input;
    CoreArray view = build_view([&] { return Tile::create(core_of(input).storage(), repeats, k); });
    return view_result(input.get(), std::move(view));
}

PyRef repeat(PyObject* array, uint64_t repeats, std::optional<int32_t> axis) {
    PyRef input = input_object(array);
    const std::size_t k = normalize_axis_optional(axis, ndim_of(input));
    if (repeats == 1) return input;
    CoreArray view = build_view([&] { return Repeat::create(core_of(input).storage(), repeats, k); });
    return view_result(input.get(), std::move(view));
}

PyRef concatenate(std::span<const PyRef> arrays, int32_t axis) {
    JoinInputs in = join_inputs(arrays);
    // A 0-d array has no axis to join along: every value is out of bounds.
    const std::size_t k = normalize_axis_optional(axis, in.ndim);
    if (in.objects.size() == 1) return std::move(in.objects.front());
    CoreArray view = build_view([&] { return Concatenate::create(std::move(in.arrays), k); });
    return view_result(in.objects.front().get(), std::move(view));
}

PyRef stack(std::span<const PyRef> arrays, int32_t axis) {
    JoinInputs in = join_inputs(arrays);
    // The new axis may go anywhere from before the first to after the last.
    const std::size_t k = normalize_axis_optional(axis, in.ndim + 1);
    // One array below the last position is just a length-1 axis.
    CoreArray view = in.arrays.size() == 1 && k < in.ndim
                         ? build_view([&] { return InsertAxis::create(in.arrays.front().storage(), k); })
                         : build_view([&] { return Stack::create(std::move(in.arrays), k); });
    return view_result(in.objects.front().get(), std::move(view));
}

}  // namespace ops::shape_ops

PyObject* call::flip(const ParsedArgs& p) {
    std::optional<ItemOrSequence<int32_t>> axis;
    if (p.given(1)) axis = with_note("axis", [&] { return extract_item_or_sequence<int32_t>(p[1]); });
    return ops::into_new_reference(ops::shape_ops::flip(p[0], axis));
}

PyObject* call::roll(const ParsedArgs& p) {
    const int64_t shift = with_note("shift", [&] { return extract_i64(p[1]); });
    return ops::into_new_reference(ops::shape_ops::roll(p[0], shift, ops::shape_ops::optional_axis(p, 2)));
}

PyObject* call::tile(const ParsedArgs& p) {
    const uint64_t repeats = with_note("repeats", [&] { return extract_u64(p[1]); });
    return ops::into_new_reference(ops::shape_ops::tile(p[0], repeats, ops::shape_ops::optional_axis(p, 2)));
}

PyObject* call::repeat(const ParsedArgs& p) {
    const uint64_t repeats = with_note("repeats", [&] { return extract_u64(p[1]); });
    return ops::into_new_reference(ops::shape_ops::repeat(p[0], repeats, ops::shape_ops::optional_axis(p, 2)));
}

namespace {

// concatenate and stack take the same arguments: a sequence of arrays and
// an axis that defaults to 0 and may not be None.
template <PyRef (*Op)(std::span<const PyRef>, int32_t)>
PyObject* join_call(const ParsedArgs& p) {
    const std::vector<PyRef> arrays = with_note("arrays", [&] { return extract_object_vec(p[0]); });
    const int32_t axis = p[1] == nullptr ? 0 : with_note("axis", [&] { return extract_i32(p[1]); });
    return Op(arrays, axis).release();
}

}  // namespace

PyObject* call::concatenate(const ParsedArgs& p) { return join_call<&ops::shape_ops::concatenate>(p); }
PyObject* call::stack(const ParsedArgs& p) { return join_call<&ops::shape_ops::stack>(p); }

}  // namespace quv::py
