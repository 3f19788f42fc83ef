// `quv.slice`: a basic-indexing selection as a lazy Slice view, with a
// RemoveAxis view on top when integers dropped axes.
#include "py/ops/common/frame.h"
#include "py/ops/shape/basic_index.h"
#include "ops/shape/remove_axis.h"
#include "py/ops/shape/shape_common.h"
#include "py/ops/shape/shape_functions.h"
#include "ops/shape/slice.h"

namespace quv::py {

namespace ops::shape_ops {

PyRef slice(PyObject* array, PyObject* index) {
    PyRef input = input_object(array);
    CoreArray source = core_of(input);
    const BasicIndex selection = parse_basic_index(index, source.storage().cached_shape().span());

    InlineVec<SliceItem, NDIM_MAX> items;
    InlineVec<std::size_t, NDIM_MAX> dropped;
    for (std::size_t k = 0; k < selection.selections.size(); ++k) {
        const Range r = selection.selections[k];
        // The parser has resolved and checked both bounds: they are
        // non-negative and at most the axis extent, so they fit i64.
        items.push_back(SliceItem{static_cast<int64_t>(r.begin), static_cast<int64_t>(r.end), 1});
        if (selection.dropped[k]) dropped.push_back(k);
    }
    const SliceSpec spec = SliceSpec::create(items.span());
    // Even an index that selects everything gets a node of its own: the
    // caller asked for a new view.
    CoreArray view = build_view([&] { return Slice::create(source.storage(), spec); });
    if (!dropped.empty()) {
        view = build_view([&] { return RemoveAxis::create(view.storage(), dropped.span()); });
    }
    return view_result(input.get(), std::move(view));
}

}  // namespace ops::shape_ops

PyObject* call::slice(const ParsedArgs& p) {
    return ops::into_new_reference(ops::shape_ops::slice(p[0], p[1]));
}

}  // namespace quv::py
