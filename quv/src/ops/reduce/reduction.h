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
    ArrayStorageInfo info() const override { return ArrayStorageInfo(K::NAME, {&input_}); }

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
#define QUV_REDUCE_REAL_TYPES(X) \
    X(uint8_t)                   \
    X(int8_t)                    \
    X(uint16_t)                  \
    X(int16_t)                   \
    X(uint32_t)                  \
    X(int32_t)                   \
    X(uint64_t)                  \
    X(int64_t)                   \
    X(f16)                       \
    X(float)                     \
    X(double)
#define QUV_REDUCE_MINMAX_TYPES(X) \
    X(bool)                        \
    QUV_REDUCE_REAL_TYPES(X)
#define QUV_REDUCE_PRODUCT_TYPES(X) \
    QUV_REDUCE_REAL_TYPES(X)        \
    X(Complex<float>)               \
    X(Complex<double>)
#define QUV_REDUCE_SUM_TYPES(X) \
    X(bool)                     \
    QUV_REDUCE_PRODUCT_TYPES(X)
// Variance and standard deviation take every element type, in the order of
// sum; argmin and argmax every real type, signed before unsigned at each
// width from 32 bits on.
#define QUV_REDUCE_MOMENT_TYPES(X) QUV_REDUCE_SUM_TYPES(X)
#define QUV_REDUCE_ARG_TYPES(X) \
    X(bool)                     \
    X(uint8_t)                  \
    X(int8_t)                   \
    X(uint16_t)                 \
    X(int16_t)                  \
    X(int32_t)                  \
    X(uint32_t)                 \
    X(int64_t)                  \
    X(uint64_t)                 \
    X(f16)                      \
    X(float)                    \
    X(double)

// The same sets as type lists, in the same order (the dispatch rows).
template <class First, class... T>
struct ReduceTypeListTail {
    using type = TypeList<T...>;
};
#define QUV_REDUCE_TYPE_ENTRY(T) , T
using ReduceSumTypes = ReduceTypeListTail<void QUV_REDUCE_SUM_TYPES(QUV_REDUCE_TYPE_ENTRY)>::type;
using ReduceProductTypes = ReduceTypeListTail<void QUV_REDUCE_PRODUCT_TYPES(QUV_REDUCE_TYPE_ENTRY)>::type;
using ReduceExtremumTypes = ReduceTypeListTail<void QUV_REDUCE_MINMAX_TYPES(QUV_REDUCE_TYPE_ENTRY)>::type;
using ReduceMomentTypes = ReduceTypeListTail<void QUV_REDUCE_MOMENT_TYPES(QUV_REDUCE_TYPE_ENTRY)>::type;
using ReduceArgTypes = ReduceTypeListTail<void QUV_REDUCE_ARG_TYPES(QUV_REDUCE_TYPE_ENTRY)>::type;
#undef QUV_REDUCE_TYPE_ENTRY

#define QUV_REDUCE_EXTERN_SUM(T) extern template class ReductionOp<IntoType<T>, SumKernel>;
#define QUV_REDUCE_EXTERN_MEAN(T) extern template class ReductionOp<IntoType<T>, MeanKernel>;
#define QUV_REDUCE_EXTERN_PRODUCT(T) extern template class ReductionOp<IntoType<T>, ProductKernel>;
#define QUV_REDUCE_EXTERN_MIN(T) extern template class ReductionOp<IntoType<T>, MinKernel>;
#define QUV_REDUCE_EXTERN_MAX(T) extern template class ReductionOp<IntoType<T>, MaxKernel>;
QUV_REDUCE_SUM_TYPES(QUV_REDUCE_EXTERN_SUM)
QUV_REDUCE_SUM_TYPES(QUV_REDUCE_EXTERN_MEAN)
QUV_REDUCE_PRODUCT_TYPES(QUV_REDUCE_EXTERN_PRODUCT)
QUV_REDUCE_MINMAX_TYPES(QUV_REDUCE_EXTERN_MIN)
QUV_REDUCE_MINMAX_TYPES(QUV_REDUCE_EXTERN_MAX)
extern template class ReductionOp<IntoType<bool>, AnyKernel>;
extern template class ReductionOp<IntoType<bool>, AllKernel>;
#define QUV_REDUCE_EXTERN_MOMENTS(T)                                   \
    extern template class ReductionOp<IntoType<T>, VarianceKernel>; \
    extern template class ReductionOp<IntoType<T>, StandardDeviationKernel>;
#define QUV_REDUCE_EXTERN_ARG(T)                                     \
    extern template class ReductionOp<IntoType<T>, ArgMinKernel>; \
    extern template class ReductionOp<IntoType<T>, ArgMaxKernel>;
QUV_REDUCE_MOMENT_TYPES(QUV_REDUCE_EXTERN_MOMENTS)
QUV_REDUCE_ARG_TYPES(QUV_REDUCE_EXTERN_ARG)
#undef QUV_REDUCE_EXTERN_MOMENTS
#undef QUV_REDUCE_EXTERN_ARG
#undef QUV_REDUCE_EXTERN_SUM
#undef QUV_REDUCE_EXTERN_MEAN
#undef QUV_REDUCE_EXTERN_PRODUCT
#undef QUV_REDUCE_EXTERN_MIN
#undef QUV_REDUCE_EXTERN_MAX

}  // namespace quv
