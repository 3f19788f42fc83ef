// `quv.insert_axis` (and `unsqueeze`), `quv.remove_axis`, `quv.squeeze` and
// `quv.permute_axes`: adding, dropping and reordering axes as lazy views.
#include <algorithm>
#include <vector>

#include "py/ops/common/frame.h"
#include "ops/shape/insert_axis.h"
#include "ops/shape/permute_axes.h"
#include "ops/shape/remove_axis.h"
#include "py/ops/shape/shape_common.h"
#include "py/ops/shape/shape_functions.h"
#include "base/format.h"

namespace quv::py {

namespace ops::shape_ops {

namespace {

const DimDyn& shape_of(const PyRef& input) { return core_of(input).storage().cached_shape(); }

PyRef remove_axes_of(PyRef input, const ItemOrSequence<int32_t>& axis) {
    const InlineVec<int32_t, NDIM_MAX> values = into_dim_array(axis);
    // The caller's order is kept and repeats pass: the node reports the
    // first repeated axis, or the first one that is not of length 1.
    const AxisList axes = normalize_axes(values.span(), shape_of(input).size());
    if (axes.empty()) return input;
    CoreArray view = build_view([&] { return RemoveAxis::create(core_of(input).storage(), axes.span()); });
    return view_result(input.get(), std::move(view));
}

// The node takes only true permutations, so every refusal is made here,
// with the messages of a failed node construction.
void check_permutation(std::span<const std::size_t> p, std::size_t len, std::size_t ndim) {
    if (len != ndim) throw PyErr::runtime_error(format("axes length {} does not match array ndim {}", len, ndim));
    InlineVec<bool, NDIM_MAX> seen = InlineVec<bool, NDIM_MAX>::filled(ndim, false);
    for (std::size_t a : p) {
        if (a >= ndim) throw PyErr::runtime_error(format("axis {} out of bounds for array of ndim {}", a, ndim));
        if (seen[a]) throw PyErr::runtime_error(format("duplicate axis {} in axes {}", a, format_list(p)));
        seen[a] = true;
    }
}

}  // namespace

PyRef insert_axis(PyObject* array, const ItemOrSequence<int32_t>& axis) {
    PyRef input = input_object(array);
    const std::size_t count = axis.count();
    if (count == 0) return input;
    const std::size_t ndim = shape_of(input).size();
    // Tested before any position is looked at: no list of positions can
    // make room for more axes.
    const std::size_t out_ndim = ndim + count;
    if (out_ndim > NDIM_MAX) {
        throw PyErr::value_error(
            format("Cannot insert axes: output ndim {} exceeds maximum supported {}", out_ndim, NDIM_MAX));
    }
    const InlineVec<int32_t, NDIM_MAX> values = into_dim_array(axis);
    AxisList positions = normalize_axes(values.span(), out_ndim);
    std::sort(positions.span().begin(), positions.span().end());
    for (std::size_t j = 1; j < positions.size(); ++j) {
        if (positions[j] == positions[j - 1]) {
            throw PyErr::value_error(format("repeated axis {} in `axis` argument to insert_axis", positions[j]));
        }
    }
    // The j-th new axis (in ascending output position s_j) has j new axes
    // before it, so it sits in the gap before input axis s_j - j.
    AxisList gaps;
    for (std::size_t j = 0; j < positions.size(); ++j) gaps.push_back(positions[j] - j);
    CoreArray view = build_view([&] { return InsertAxis::create(core_of(input).storage(), gaps.span()); });
    return view_result(input.get(), std::move(view));
}

PyRef remove_axis(PyObject* array, const ItemOrSequence<int32_t>& axis) {
    return remove_axes_of(input_object(array), axis);
}

PyRef squeeze(PyObject* array, const std::optional<ItemOrSequence<int32_t>>& axis) {
    PyRef input = input_object(array);
    if (axis) return remove_axes_of(std::move(input), *axis);
    ItemOrSequence<int32_t> unit_axes;
    unit_axes.is_item = false;
    const DimDyn& shape = shape_of(input);
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (shape[k] == 1) unit_axes.sequence.push_back(static_cast<int32_t>(k));
    }
    return remove_axes_of(std::move(input), unit_axes);
}

PyRef permute_axes(PyObject* array, const std::optional<SequenceItems<std::size_t>>& axes) {
    PyRef input = input_object(array);
    const std::size_t ndim = shape_of(input).size();
    std::vector<std::size_t> p;
    std::size_t len = 0;
    if (axes) {
        p = axes->items;
        len = axes->len;
    } else {
        for (std::size_t k = ndim; k > 0; --k) p.push_back(k - 1);
        len = ndim;
    }
    bool identity = len == ndim;
    for (std::size_t i = 0; identity && i < p.size(); ++i) identity = p[i] == i;
    if (identity) return input;
    check_permutation(p, len, ndim);
    CoreArray view = build_view([&] { return PermuteAxes::create(core_of(input).storage(), p); });
    return view_result(input.get(), std::move(view));
}

}  // namespace ops::shape_ops

namespace {

ItemOrSequence<int32_t> axes_arg(PyObject* obj) {
    return with_note("axis", [&] { return extract_item_or_sequence<int32_t>(obj); });
}

std::optional<ItemOrSequence<int32_t>> optional_axes_arg(const ParsedArgs& p, std::size_t i) {
    if (!p.given(i)) return std::nullopt;
    return axes_arg(p[i]);
}

}  // namespace

// unsqueeze is insert_axis under a second name.
PyObject* call::insert_axis(const ParsedArgs& p) {
    return ops::into_new_reference(ops::shape_ops::insert_axis(p[0], axes_arg(p[1])));
}

PyObject* call::unsqueeze(const ParsedArgs& p) {
    return ops::into_new_reference(ops::shape_ops::insert_axis(p[0], axes_arg(p[1])));
}

PyObject* call::remove_axis(const ParsedArgs& p) {
    return ops::into_new_reference(ops::shape_ops::remove_axis(p[0], axes_arg(p[1])));
}

PyObject* call::squeeze(const ParsedArgs& p) {
    return ops::into_new_reference(ops::shape_ops::squeeze(p[0], optional_axes_arg(p, 1)));
}

PyObject* call::permute_axes(const ParsedArgs& p) {
    std::optional<SequenceItems<std::size_t>> axes;
    if (p.given(1)) axes = with_note("axes", [&] { return extract_int_vec<uint64_t>(p[1], NDIM_MAX); });
    return ops::into_new_reference(ops::shape_ops::permute_axes(p[0], axes));
}

}  // namespace quv::py
