// `quv.sum`, `mean`, `product`, `min`, `max`, `any` and `all`: the axis
// reductions. Each converts its input into a core array, resolves the axes
// (None: every axis), dispatches on the input's element type to the entry
// that builds the lazy reduction node, and with keepdims puts the reduced
// axes back as length-1 axes. Nothing is read or computed.
#include "py/ops/reduce/reductions.h"

#include <algorithm>
#include <optional>

#include "ops/reduce/reduction.h"
#include "ops/shape/insert_axis.h"
#include "py/functions.h"
#include "py/ops/common/frame.h"
#include "py/ops/convert/as_array.h"
#include "py/ops/shape/shape_common.h"

namespace quv::py::ops::reduction {

namespace {

// The entry of a row over element type T: the typed view, the node (a
// refused axis list passes on as the constructor's error), a new handle.
template <template <class> class Node, Element T>
CoreArray reduce_entry(std::array<CoreArray, 1>&& in, const AxesArgs& args) {
    using N = Node<IntoType<T>>;
    IntoType<T> input = typed_input<T>(std::move(in[0]));
    return quv::Array<N>(N::create(std::move(input), args.axes.span())).into_any();
}

template <template <class> class Node, class... T>
constexpr std::array<OpFnDescriptor<1, AxesArgs>, sizeof...(T)> reduce_rows(TypeList<T...>, CastKind cast) {
    return {new1_args<AxesArgs, T>(cast, &reduce_entry<Node, T>)...};
}

constexpr auto SUM_ROWS = reduce_rows<Sum>(ReduceSumTypes{}, EXACT);
constexpr auto MEAN_ROWS = reduce_rows<Mean>(ReduceSumTypes{}, EXACT);
constexpr auto PRODUCT_ROWS = reduce_rows<Product>(ReduceProductTypes{}, EXACT);
constexpr auto MIN_ROWS = reduce_rows<Min>(ReduceExtremumTypes{}, EXACT);
constexpr auto MAX_ROWS = reduce_rows<Max>(ReduceExtremumTypes{}, EXACT);
// Any element type is admitted and cast to bool (non-zero is true).
constexpr auto ANY_ROWS = reduce_rows<Any>(TypeList<bool>{}, UNSAFE);
constexpr auto ALL_ROWS = reduce_rows<All>(TypeList<bool>{}, UNSAFE);

}  // namespace

namespace tables {
constexpr OpDescriptor<1, AxesArgs> sum{"sum", SUM_ROWS};
constexpr OpDescriptor<1, AxesArgs> mean{"mean", MEAN_ROWS};
constexpr OpDescriptor<1, AxesArgs> product{"product", PRODUCT_ROWS};
constexpr OpDescriptor<1, AxesArgs> min{"min", MIN_ROWS};
constexpr OpDescriptor<1, AxesArgs> max{"max", MAX_ROWS};
constexpr OpDescriptor<1, AxesArgs> any{"any", ANY_ROWS};
constexpr OpDescriptor<1, AxesArgs> all{"all", ALL_ROWS};
}  // namespace tables

AxisList resolve_axes(const std::optional<ItemOrSequence<int32_t>>& axis, std::size_t ndim) {
    if (!axis) {
        AxisList all;
        for (std::size_t d = 0; d < ndim; ++d) all.push_back(d);
        return all;
    }
    const InlineVec<int32_t, NDIM_MAX> values = into_dim_array(*axis);
    return normalize_axes(values.span(), ndim);
}

CoreArray keepdims_after_reduction(CoreArray reduced, std::span<const std::size_t> axes) {
    if (axes.empty()) return reduced;
    AxisList sorted;
    for (std::size_t a : axes) sorted.push_back(a);
    std::sort(sorted.span().begin(), sorted.span().end());
    // The k-th reduced axis (ascending) comes back in the gap before the
    // reduced array's axis s_k - k.
    AxisList gaps;
    for (std::size_t k = 0; k < sorted.size(); ++k) gaps.push_back(sorted[k] - k);
    return shape_ops::build_view([&] { return InsertAxis::create(std::move(reduced).into_storage(), gaps.span()); });
}

CoreArray reduce_axes(const OpDescriptor<1, AxesArgs>& table, PyObject* array,
                      const std::optional<ItemOrSequence<int32_t>>& axis, bool keepdims) {
    CoreArray input = any_to_core_array(array);
    AxesArgs args{resolve_axes(axis, input.storage().cached_shape().size())};
    CoreArray out = dispatch_args(table, std::array<operand::Operand, 1>{operand::Operand::from_core(std::move(input))},
                                  args);
    if (keepdims) return keepdims_after_reduction(std::move(out), args.axes.span());
    return out;
}

namespace {

// The arguments (array, axis=None, *, keepdims=False).
template <const OpDescriptor<1, AxesArgs>* Table>
PyObject* reduce_function(const FunctionSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return fastcall(spec, args, nargs, kwnames, [](const ParsedArgs& p) {
        std::optional<ItemOrSequence<int32_t>> axis;
        if (p.given(1)) axis = with_note("axis", [&] { return extract_item_or_sequence<int32_t>(p[1]); });
        bool keepdims = false;
        if (p[2] != nullptr) keepdims = with_note("keepdims", [&] { return extract_flag(p[2]); });
        return reduce_axes(*Table, p[0], axis, keepdims);
    });
}

}  // namespace

}  // namespace quv::py::ops::reduction

#define QUV_REDUCE_FUNCTION(name)                                                                            \
    PyObject* ::quv::py::fn::name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
        return ::quv::py::ops::reduction::reduce_function<&::quv::py::ops::reduction::tables::name>(       \
            ::quv::py::spec::name, args, nargs, kwnames);                                                   \
    }
QUV_REDUCE_FUNCTION(sum)
QUV_REDUCE_FUNCTION(mean)
QUV_REDUCE_FUNCTION(product)
QUV_REDUCE_FUNCTION(min)
QUV_REDUCE_FUNCTION(max)
QUV_REDUCE_FUNCTION(any)
QUV_REDUCE_FUNCTION(all)
#undef QUV_REDUCE_FUNCTION
