/*
 * Builds and reads the node that drops length-1 axes. `create` validates the axes, then derives
 * the output shape, block shape, fixed-dims bitmap and scale order by dropping the removed axes
 * and renumbering the kept ones. `read_data` maps each output range back to its kept input axis
 * and requests [0, 1) on each removed axis. The input then writes through a restrided view of the
 * caller's buffer, or its own result is restrided.
 */
#include "ops/shape/remove_axis.h"

#include <utility>

#include "base/format.h"

namespace quv {

RemoveAxis RemoveAxis::create(ArrayStorageAny input, std::span<const std::size_t> axes) {
    if (!(axes.size() <= NDIM_MAX)) [[unlikely]] panic("assertion failed: ndim <= NDIM_MAX");
    const DimDyn& in_shape = input.cached_shape();
    const std::size_t d = in_shape.size();
    // Per input axis, whether it is listed; a listed axis is bounds-checked before its flag is
    // read, and a second listing of the same axis is reported as a duplicate.
    bool removed[NDIM_MAX] = {};
    for (std::size_t a : axes) {
        if (a >= d) [[unlikely]] {
            throw Error(format("axis {} out of bounds for array of ndim {} (axis indices must be in 0..{})", a, d, d),
                        ErrorKind::InvalidShapeOperation);
        }
        if (removed[a]) [[unlikely]] throw Error(format("duplicate axis {}", a), ErrorKind::InvalidShapeOperation);
        removed[a] = true;
        if (in_shape[a] != 1) [[unlikely]] {
            throw Error(format("cannot remove axis {} with size {} (only size-1 axes can be removed)", a, in_shape[a]),
                        ErrorKind::InvalidShapeOperation);
        }
    }

    const ArraySpecDynamic& in_spec = *input.cached_spec().dynamic_part;
    AxisList kept;
    DimDyn shape;
    ArraySpecDynamic spec = in_spec.clone();
    spec.block_shape.clear();
    spec.block_shape_fixed_dims = DimBitmap::none(d - axes.size());
    // Output number of each kept input axis.
    uint8_t renumbered[NDIM_MAX] = {};
    for (std::size_t j = 0; j < d; ++j) {
        if (removed[j]) continue;
        const std::size_t k = kept.size();
        renumbered[j] = static_cast<uint8_t>(k);
        kept.push_back(static_cast<uint8_t>(j));
        shape.push_back(in_shape[j]);
        spec.block_shape.push_back(in_spec.block_shape[j]);
        spec.block_shape_fixed_dims.set(k, in_spec.block_shape_fixed_dims.get(j));
    }
    spec.read_shape_scale_order.clear();
    // Removed or out-of-range axes leave the scale order, and the rest take their output numbers;
    // order {3, 1, 0, 2} without axis 1 becomes {2, 0, 1}.
    for (uint8_t o : in_spec.read_shape_scale_order)
        if (o < d && !removed[o]) spec.read_shape_scale_order.push_back(renumbered[o]);

    return RemoveAxis(std::move(input), shape, std::move(spec), kept);
}

StridedBuf RemoveAxis::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    const DimDyn& in_shape = input_.cached_shape();
    check_out_buf(out, shape_.size(), index, input_.cached_dtype().itemsize());
    check_get_range(shape_.span(), index);

    // Each removed axis has extent 1, so [0, 1) selects its only element.
    RangeDyn request = RangeDyn::filled(in_shape.size(), Range{0, 1});
    for (std::size_t k = 0; k < kept_axes_.size(); ++k) request[kept_axes_[k]] = index[k];

    if (out != nullptr) {
        // Stride 0 on a removed axis is never stepped because its extent is 1, so the view
        // addresses exactly the caller's elements.
        Strides strides = Strides::filled(in_shape.size(), 0);
        for (std::size_t k = 0; k < kept_axes_.size(); ++k) strides[kept_axes_[k]] = out->strides()[k];
        StridedBuf view = out->borrow_mut().restrided(strides);
        input_.read_data(request.span(), ctx, &view);
        // Returns a fresh borrow of out, with the caller's own strides, rather than the
        // input-shaped view.
        return out->borrow_mut();
    }

    StridedBuf buf = input_.read_data(request.span(), ctx, nullptr);
    Strides strides;
    // Keeps the strides of the kept axes only; the dropped length-1 axes add nothing to any
    // element's address.
    for (uint8_t axis : kept_axes_) strides.push_back(buf.strides()[axis]);
    return std::move(buf).restrided(strides);
}

}  // namespace quv
