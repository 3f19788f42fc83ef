// The eleven reductions. `quv.sum`, `mean`, `product`, `min`, `max`, `any`,
// `all`, `var` and `std` reduce a set of axes: each converts its input into
// a core array, resolves the axes (None: every axis), dispatches on the
// input's element type to the entry that builds the lazy reduction node,
// and with keepdims puts the reduced axes back as length-1 axes. `argmin`
// and `argmax` reduce one axis, which may be left out only for a 1-d input.
// Nothing is read or computed.
#include "py/ops/reduce/reductions.h"

#include <algorithm>
#include <optional>

#include "ops/reduce/reduction.h"
#include "ops/shape/insert_axis.h"
#include "py/ops/common/frame.h"

namespace quv::py::ops::reduction {

namespace {

// The node over `input` with the record's arguments: the axes; the axes and
// the kernel holding ddof; the one axis.
template <class N, class S>
N build_node(S&& input, const AxesArgs& args) {
    return N::create(std::move(input), args.axes.span());
}
template <class N, class S>
N build_node(S&& input, const VarArgs& args) {
    return N::create(std::move(input), args.axes.span(), typename N::Kernel{args.ddof});
}
template <class N, class S>
N build_node(S&& input, const ArgReduceArgs& args) {
    const std::size_t axes[1] = {args.axis};
    return N::create(std::move(input), axes);
}

// The entry of a row over element type T: the typed view, the node (a
// refused axis passes on as the constructor's error), a new handle.
template <template <class> class Node, Element T, class Args>
CoreArray reduce_entry(std::array<CoreArray, 1>&& in, const Args& args) {
    using N = Node<IntoType<T>>;
    IntoType<T> input = typed_input<T>(std::move(in[0]));
    return quv::Array<N>(build_node<N>(std::move(input), args)).into_any();
}

template <template <class> class Node, class Args, class... T>
constexpr std::array<OpFnDescriptor<1, Args>, sizeof...(T)> reduce_rows(TypeList<T...>, CastKind cast) {
    return {new1_args<Args, T>(cast, &reduce_entry<Node, T, Args>)...};
}

constexpr auto SUM_ROWS = reduce_rows<Sum, AxesArgs>(ReduceSumTypes{}, EXACT);
constexpr auto MEAN_ROWS = reduce_rows<Mean, AxesArgs>(ReduceSumTypes{}, EXACT);
constexpr auto PRODUCT_ROWS = reduce_rows<Product, AxesArgs>(ReduceProductTypes{}, EXACT);
constexpr auto MIN_ROWS = reduce_rows<Min, AxesArgs>(ReduceExtremumTypes{}, EXACT);
constexpr auto MAX_ROWS = reduce_rows<Max, AxesArgs>(ReduceExtremumTypes{}, EXACT);
// Any element type is admitted and cast to bool (non-zero is true).
constexpr auto ANY_ROWS = reduce_rows<Any, AxesArgs>(ReduceAnyTypes{}, UNSAFE);
constexpr auto ALL_ROWS = reduce_rows<All, AxesArgs>(ReduceAnyTypes{}, UNSAFE);
// Every element type as stored (the variance of a complex input is real).
constexpr auto VAR_ROWS = reduce_rows<Variance, VarArgs>(ReduceMomentTypes{}, EXACT);
constexpr auto STD_ROWS = reduce_rows<StandardDeviation, VarArgs>(ReduceMomentTypes{}, EXACT);
// Every real type; a complex input matches no row.
constexpr auto ARGMIN_ROWS = reduce_rows<ArgMin, ArgReduceArgs>(ReduceArgTypes{}, EXACT);
constexpr auto ARGMAX_ROWS = reduce_rows<ArgMax, ArgReduceArgs>(ReduceArgTypes{}, EXACT);

}  // namespace

namespace tables {
constexpr OpDescriptor<1, AxesArgs> sum{"sum", SUM_ROWS};
constexpr OpDescriptor<1, AxesArgs> mean{"mean", MEAN_ROWS};
constexpr OpDescriptor<1, AxesArgs> product{"product", PRODUCT_ROWS};
constexpr OpDescriptor<1, AxesArgs> min{"min", MIN_ROWS};
constexpr OpDescriptor<1, AxesArgs> max{"max", MAX_ROWS};
constexpr OpDescriptor<1, AxesArgs> any{"any", ANY_ROWS};
constexpr OpDescriptor<1, AxesArgs> all{"all", ALL_ROWS};
constexpr OpDescriptor<1, VarArgs> var{"var", VAR_ROWS};
constexpr OpDescriptor<1, VarArgs> std{"std", STD_ROWS};
constexpr OpDescriptor<1, ArgReduceArgs> argmin{"argmin", ARGMIN_ROWS};
constexpr OpDescriptor<1, ArgReduceArgs> argmax{"argmax", ARGMAX_ROWS};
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
    return build_view([&] { return InsertAxis::create(std::move(reduced).into_storage(), gaps.span()); });
}

namespace {

// Convert, resolve the axes, dispatch with the record make_args(axes) builds,
// keepdims.
template <class Args, class MakeArgs>
CoreArray reduce_over_axes(const OpDescriptor<1, Args>& table, PyObject* array,
                           const std::optional<ItemOrSequence<int32_t>>& axis, bool keepdims, MakeArgs make_args) {
    CoreArray input = any_to_core_array(array);
    const AxisList axes = resolve_axes(axis, input.storage().cached_shape().size());
    CoreArray out = dispatch_args(table, std::array<operand::Operand, 1>{operand::Operand::from_core(std::move(input))},
                                  make_args(axes));
    if (keepdims) return keepdims_after_reduction(std::move(out), axes.span());
    return out;
}

}  // namespace

CoreArray reduce_axes(const OpDescriptor<1, AxesArgs>& table, PyObject* array,
                      const std::optional<ItemOrSequence<int32_t>>& axis, bool keepdims) {
    return reduce_over_axes(table, array, axis, keepdims, [](const AxisList& axes) { return AxesArgs{axes}; });
}

namespace {

std::optional<ItemOrSequence<int32_t>> axes_argument(const ParsedArgs& p) {
    std::optional<ItemOrSequence<int32_t>> axis;
    if (p.given(1)) axis = with_note("axis", [&] { return extract_item_or_sequence<int32_t>(p[1]); });
    return axis;
}

bool keepdims_argument(const ParsedArgs& p) {
    if (p[2] == nullptr) return false;
    return with_note("keepdims", [&] { return extract_flag(p[2]); });
}

// The arguments (array, axis=None, *, keepdims=False).
PyObject* reduce_call(const OpDescriptor<1, AxesArgs>& table, const ParsedArgs& p) {
    const std::optional<ItemOrSequence<int32_t>> axis = axes_argument(p);
    const bool keepdims = keepdims_argument(p);
    return into_new_reference(reduce_axes(table, p[0], axis, keepdims));
}

// The arguments (array, axis=None, *, keepdims=False, ddof=0.0).
PyObject* moment_call(const OpDescriptor<1, VarArgs>& table, const ParsedArgs& p) {
    const std::optional<ItemOrSequence<int32_t>> axis = axes_argument(p);
    const bool keepdims = keepdims_argument(p);
    double ddof = 0.0;
    if (p[3] != nullptr) ddof = with_note("ddof", [&] { return extract_f64(p[3]); });
    return into_new_reference(
        reduce_over_axes(table, p[0], axis, keepdims, [ddof](const AxisList& axes) { return VarArgs{ddof, axes}; }));
}

// The arguments (array, axis=None, *, keepdims=False): one axis, which
// only a 1-d input may leave out.
PyObject* arg_call(const OpDescriptor<1, ArgReduceArgs>& table, const ParsedArgs& p) {
    std::optional<int32_t> axis;
    if (p.given(1)) axis = with_note("axis", [&] { return extract_i32(p[1]); });
    const bool keepdims = keepdims_argument(p);
    CoreArray input = any_to_core_array(p[0]);
    const std::size_t reduced = normalize_axis_optional(axis, input.storage().cached_shape().size());
    CoreArray out = dispatch_args(table, std::array<operand::Operand, 1>{operand::Operand::from_core(std::move(input))},
                                  ArgReduceArgs{reduced});
    if (keepdims) {
        const std::size_t axes[1] = {reduced};
        out = keepdims_after_reduction(std::move(out), axes);
    }
    return into_new_reference(std::move(out));
}

}  // namespace

}  // namespace quv::py::ops::reduction

namespace quv::py {

using namespace ops::reduction;

PyObject* call::sum(const ParsedArgs& p) { return reduce_call(tables::sum, p); }
PyObject* call::mean(const ParsedArgs& p) { return reduce_call(tables::mean, p); }
PyObject* call::product(const ParsedArgs& p) { return reduce_call(tables::product, p); }
PyObject* call::min(const ParsedArgs& p) { return reduce_call(tables::min, p); }
PyObject* call::max(const ParsedArgs& p) { return reduce_call(tables::max, p); }
PyObject* call::any(const ParsedArgs& p) { return reduce_call(tables::any, p); }
PyObject* call::all(const ParsedArgs& p) { return reduce_call(tables::all, p); }
PyObject* call::var(const ParsedArgs& p) { return moment_call(tables::var, p); }
PyObject* call::std(const ParsedArgs& p) { return moment_call(tables::std, p); }
PyObject* call::argmin(const ParsedArgs& p) { return arg_call(tables::argmin, p); }
PyObject* call::argmax(const ParsedArgs& p) { return arg_call(tables::argmax, p); }

}  // namespace quv::py
