// The reduction nodes: one generic node, ReductionOp<S, K, D>, over a typed
// input S = IntoType<T> and a kernel K that names the reduction, with the
// output shape (the kept axes), the node's own layout spec and the
// reduced-axes mask. `Sum`, `Mean`, `Product`, `Min`, `Max`, `Any`, `All`,
// `Variance`, `StandardDeviation`, `ArgMin` and `ArgMax` are its instances
// with their kernels; every kernel that meets the contract of
// ops/reduce/reduce_fold.h makes a node the same way. `ArgMin` and `ArgMax`
// reduce exactly one axis, given as a one-element list.
//
// Building reads no element. Reading a region hands the request to the
// tiled driver (ops/reduce/reduce_driver.h) with two callbacks that fold
// tiles and finish states for T and K.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "base/dimension.h"
#include "base/dtype.h"
#include "base/type_sets.h"
#include "eval/elementwise_pipeline.h"
#include "ops/common/into_type.h"
#include "ops/reduce/reduce_driver.h"
#include "ops/reduce/reduce_fold.h"
#include "ops/reduce/reduce_kernels.h"
#include "ops/reduce/reduce_simd.h"
#include "ops/reduce/var_kernels.h"
#include "ops/reduce/arg_kernels.h"
#include "storage/array_spec.h"
#include "storage/core_trait.h"

namespace quv {

// What building a reduction derives from its input: the kept extents, the
// node's dynamic spec and the mask.
struct ReductionPlan {
    DimDyn out_shape;
    ArraySpecDynamic spec;
    ReducedAxes reduced_axes;
};

// Validates `axes` against an input of `shape` (in list order: "axis {} out
// of bounds for array of ndim {}", then "duplicate axis {}"; after all of
// them, when `refuse_empty`, "reduction on empty dimension not supported"
// for a reduced axis of extent 0; all InvalidArgument) and derives the plan:
// read cost = input cost * (R + 4) with R the reduced element count; scale
// order and block layout of the kept axes, renumbered.
ReductionPlan plan_reduction(std::span<const uint64_t> shape, const ArraySpecDynamic& input_spec,
                             std::span<const std::size_t> axes, bool refuse_empty);

template <class S, class K, class D = DimDyn>
class ReductionOp final : public ArrayStorage {
    static_assert(std::is_same_v<D, DimDyn>, "reduction outputs have a dynamic rank");

public:
    using Elem = typename S::Elem;
    using Kernel = K;
    using Acc = typename K::template Acc<Elem>;
    using Out = typename K::template Out<Elem>;

    // The input is released when the axes are refused.
    static ReductionOp create(S input, std::span<const std::size_t> axes, K kernel = K{}) {
        ReductionPlan plan =
            plan_reduction(input.shape(), *input.spec().dynamic_part, axes, K::REFUSES_EMPTY_AXIS);
        return ReductionOp(std::move(input), std::move(kernel), std::move(plan));
    }

    ReductionOp(ReductionOp&&) = default;
    ReductionOp& operator=(ReductionOp&&) = delete;

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return out_shape_.span(); }
    const Dtype& dtype() const override { return elementwise::static_dtype<Out>(); }
    ArraySpec spec() const override { return ArraySpec{input_.spec().static_part, &spec_, STORAGE_TAG_COMPUTE}; }
    ArrayStorageInfo info() const override { return ArrayStorageInfo(K::NAME, {&input_}, NodeKind::Reduce); }

    const S& input() const noexcept { return input_; }
    const K& kernel() const noexcept { return kernel_; }
    const ReducedAxes& reduced_axes() const noexcept { return reduced_axes_; }

private:
    ReductionOp(S&& input, K&& kernel, ReductionPlan&& plan)
        : input_(std::move(input)),
          kernel_(std::move(kernel)),
          out_shape_(std::move(plan.out_shape)),
          spec_(std::move(plan.spec)),
          reduced_axes_(std::move(plan.reduced_axes)) {}

    S input_;
    [[no_unique_address]] K kernel_;
    D out_shape_;
    ArraySpecDynamic spec_;
    ReducedAxes reduced_axes_;
};

template <class S, class K, class D>
StridedBuf ReductionOp<S, K, D>::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    const auto tile = [this](ReduceTileArgs&& a) { reduce_tile<Elem, K>(kernel_, std::move(a)); };
    const auto finish = [this](FinalizeStateArgs&& a) { finalize_states<Elem, K>(kernel_, std::move(a)); };
    return read_data_impl(input_, out_shape_.span(), dtype(), sizeof(Acc), alignof(Acc), reduced_axes_,
                          ReduceTileFn(tile), FinalizeFn(finish), index, ctx, out);
}

template <class S>
using Sum = ReductionOp<S, SumKernel>;
template <class S>
using Mean = ReductionOp<S, MeanKernel>;
template <class S>
using Product = ReductionOp<S, ProductKernel>;
template <class S>
using Min = ReductionOp<S, MinKernel>;
template <class S>
using Max = ReductionOp<S, MaxKernel>;
template <class S>
using Any = ReductionOp<S, AnyKernel>;
template <class S>
using All = ReductionOp<S, AllKernel>;
// Built with the kernel that holds ddof: create(input, axes, VarianceKernel{ddof}).
template <class S>
using Variance = ReductionOp<S, VarianceKernel>;
template <class S>
using StandardDeviation = ReductionOp<S, StandardDeviationKernel>;
template <class S>
using ArgMin = ReductionOp<S, ArgMinKernel>;
template <class S>
using ArgMax = ReductionOp<S, ArgMaxKernel>;

// The element types of each reduction; they generate the instantiations
// (reduce_*.cpp) and the extern declarations below.
#define QUV_REDUCE_REAL_TYPES(X, ...)                \
    QUV_INT_TYPES(X __VA_OPT__(, ) __VA_ARGS__) \
    QUV_FLOAT_TYPES(X __VA_OPT__(, ) __VA_ARGS__)
#define QUV_REDUCE_MINMAX_TYPES(X, ...)  \
    X(bool __VA_OPT__(, ) __VA_ARGS__) \
    QUV_REDUCE_REAL_TYPES(X __VA_OPT__(, ) __VA_ARGS__)
#define QUV_REDUCE_PRODUCT_TYPES(X, ...)                   \
    QUV_REDUCE_REAL_TYPES(X __VA_OPT__(, ) __VA_ARGS__) \
    QUV_COMPLEX_TYPES(X __VA_OPT__(, ) __VA_ARGS__)
#define QUV_REDUCE_SUM_TYPES(X, ...)     \
    X(bool __VA_OPT__(, ) __VA_ARGS__) \
    QUV_REDUCE_PRODUCT_TYPES(X __VA_OPT__(, ) __VA_ARGS__)
#define QUV_REDUCE_ANY_TYPES(X, ...) X(bool __VA_OPT__(, ) __VA_ARGS__)
// Variance and standard deviation take every element type, in the order of
// sum; argmin and argmax every real type, signed before unsigned at each
// width from 32 bits on.
#define QUV_REDUCE_MOMENT_TYPES(X, ...) QUV_REDUCE_SUM_TYPES(X __VA_OPT__(, ) __VA_ARGS__)
#define QUV_REDUCE_ARG_TYPES(X, ...)       \
    X(bool __VA_OPT__(, ) __VA_ARGS__)     \
    X(uint8_t __VA_OPT__(, ) __VA_ARGS__)  \
    X(int8_t __VA_OPT__(, ) __VA_ARGS__)   \
    X(uint16_t __VA_OPT__(, ) __VA_ARGS__) \
    X(int16_t __VA_OPT__(, ) __VA_ARGS__)  \
    X(int32_t __VA_OPT__(, ) __VA_ARGS__)  \
    X(uint32_t __VA_OPT__(, ) __VA_ARGS__) \
    X(int64_t __VA_OPT__(, ) __VA_ARGS__)  \
    X(uint64_t __VA_OPT__(, ) __VA_ARGS__) \
    QUV_FLOAT_TYPES(X __VA_OPT__(, ) __VA_ARGS__)

// The same sets as type lists, in the same order (the dispatch rows).
using ReduceSumTypes = QUV_TYPE_LIST(QUV_REDUCE_SUM_TYPES);
using ReduceProductTypes = QUV_TYPE_LIST(QUV_REDUCE_PRODUCT_TYPES);
using ReduceExtremumTypes = QUV_TYPE_LIST(QUV_REDUCE_MINMAX_TYPES);
using ReduceAnyTypes = QUV_TYPE_LIST(QUV_REDUCE_ANY_TYPES);
using ReduceMomentTypes = QUV_TYPE_LIST(QUV_REDUCE_MOMENT_TYPES);
using ReduceArgTypes = QUV_TYPE_LIST(QUV_REDUCE_ARG_TYPES);

// Each reduction's nodes over its type set, with the kernel as the set's
// extra argument: QUV_REDUCE_SUM_TYPES(QUV_REDUCE_NODE, SumKernel) in the
// family's instantiation file, and QUV_REDUCE_EXTERN_NODE below.
#define QUV_REDUCE_NODE(T, K) template class ReductionOp<IntoType<T>, K>;
#define QUV_REDUCE_EXTERN_NODE(T, K) extern template class ReductionOp<IntoType<T>, K>;
QUV_REDUCE_SUM_TYPES(QUV_REDUCE_EXTERN_NODE, SumKernel)
QUV_REDUCE_SUM_TYPES(QUV_REDUCE_EXTERN_NODE, MeanKernel)
QUV_REDUCE_PRODUCT_TYPES(QUV_REDUCE_EXTERN_NODE, ProductKernel)
QUV_REDUCE_MINMAX_TYPES(QUV_REDUCE_EXTERN_NODE, MinKernel)
QUV_REDUCE_MINMAX_TYPES(QUV_REDUCE_EXTERN_NODE, MaxKernel)
QUV_REDUCE_ANY_TYPES(QUV_REDUCE_EXTERN_NODE, AnyKernel)
QUV_REDUCE_ANY_TYPES(QUV_REDUCE_EXTERN_NODE, AllKernel)
QUV_REDUCE_MOMENT_TYPES(QUV_REDUCE_EXTERN_NODE, VarianceKernel)
QUV_REDUCE_MOMENT_TYPES(QUV_REDUCE_EXTERN_NODE, StandardDeviationKernel)
QUV_REDUCE_ARG_TYPES(QUV_REDUCE_EXTERN_NODE, ArgMinKernel)
QUV_REDUCE_ARG_TYPES(QUV_REDUCE_EXTERN_NODE, ArgMaxKernel)
#undef QUV_REDUCE_EXTERN_NODE

}  // namespace quv
