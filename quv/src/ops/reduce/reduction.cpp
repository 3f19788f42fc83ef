/*
 * Checks the requested axes against the input shape, then derives what the reduced node needs: the
 * kept extents, a mask of reduced axes and a layout spec for the output. Errors are raised before
 * anything is derived; kept axes are renumbered in their original order, and every per-axis list
 * in the spec drops the reduced axes.
 */
#include "ops/reduce/reduction.h"

#include "base/error.h"
#include "base/format.h"

namespace quv {

ReductionPlan plan_reduction(std::span<const uint64_t> shape, const ArraySpecDynamic& input_spec,
                             std::span<const std::size_t> axes, bool refuse_empty) {
    const std::size_t ndim = shape.size();
    if (ndim > NDIM_MAX) [[unlikely]] panic("assertion failed: ndim <= NDIM_MAX");
    ReductionPlan plan;
    plan.reduced_axes = ReducedAxes::filled(ndim, false);
    for (std::size_t a : axes) {
        if (a >= ndim) {
            throw Error(format("axis {} out of bounds for array of ndim {}", a, ndim), ErrorKind::InvalidArgument);
        }
        // The mask doubles as the duplicate check, so errors follow list order.
        if (plan.reduced_axes[a]) throw Error(format("duplicate axis {}", a), ErrorKind::InvalidArgument);
        plan.reduced_axes[a] = true;
    }
    // Runs only after every axis has passed, so a bad or duplicate axis is reported first.
    if (refuse_empty) {
        for (std::size_t d = 0; d < ndim; ++d) {
            if (plan.reduced_axes[d] && shape[d] == 0) {
                throw Error("reduction on empty dimension not supported", ErrorKind::InvalidArgument);
            }
        }
    }

    // Shape [2, 3, 4] with axes {1}: reduced = 3 (read cost × 7), out_shape [2, 4], renumbered[0]
    // = 0 and renumbered[2] = 1. No axes leaves reduced at 1.
    uint64_t reduced = 1;
    InlineVec<uint8_t, NDIM_MAX> renumbered = InlineVec<uint8_t, NDIM_MAX>::filled(ndim, 0);
    {
        uint8_t k = 0;
        for (std::size_t d = 0; d < ndim; ++d) {
            if (plan.reduced_axes[d]) {
                reduced *= shape[d];
            } else {
                plan.out_shape.push_back(shape[d]);
                renumbered[d] = k++;
            }
        }
    }

    // A read of the node reads every reduced element of its cells: its cost
    // grows with the reduced count.
    plan.spec.read_cost =
        static_cast<float>(static_cast<double>(input_spec.read_cost) * static_cast<double>(reduced + 4));
    for (uint8_t o : input_spec.read_shape_scale_order) {
        QUV_ASSERT(o < ndim);
        if (!plan.reduced_axes[o]) plan.spec.read_shape_scale_order.push_back(renumbered[o]);
    }
    QUV_ASSERT(input_spec.block_shape.size() >= ndim);
    for (std::size_t d = 0; d < ndim; ++d) {
        if (!plan.reduced_axes[d]) plan.spec.block_shape.push_back(input_spec.block_shape[d]);
    }
    const DimBitmap& fixed = input_spec.block_shape_fixed_dims;
    QUV_ASSERT(fixed.len <= ndim);
    std::size_t kept_fixed = 0;
    // The fixed-dims bitmap may be shorter than ndim; only its first len axes are counted.
    for (std::size_t j = 0; j < fixed.len; ++j) kept_fixed += plan.reduced_axes[j] ? 0 : 1;
    plan.spec.block_shape_fixed_dims = DimBitmap::none(kept_fixed);
    for (std::size_t j = 0, k = 0; j < fixed.len; ++j) {
        if (plan.reduced_axes[j]) continue;
        plan.spec.block_shape_fixed_dims.set(k++, fixed.get(j));
    }
    return plan;
}

}  // namespace quv
