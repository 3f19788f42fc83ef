/*
 * Builds and reads the permuting view. create asserts that axes is a permutation and records it
 * together with its inverse. It then permutes the shape, block shape and fixed flags into output
 * order and renumbers the scale order through the inverse. read_data reorders the request into
 * input order. It either restrides the caller's buffer for the input to write into, or restrides
 * the buffer the input returns.
 */
#include "ops/shape/permute_axes.h"

#include <utility>

namespace quv {

PermuteAxes PermuteAxes::create(ArrayStorageAny input, std::span<const std::size_t> axes) {
    const DimDyn& in_shape = input.cached_shape();
    const std::size_t d = in_shape.size();
    QUV_ASSERT(axes.size() == d);
    AxisList perm;
    // UINT8_MAX marks an input axis not yet used, so a repeated axis trips the assertion below.
    AxisList inverse = AxisList::filled(d, UINT8_MAX);
    for (std::size_t k = 0; k < d; ++k) {
        QUV_ASSERT(axes[k] < d && inverse[axes[k]] == UINT8_MAX);
        perm.push_back(static_cast<uint8_t>(axes[k]));
        // For axes [2,0,1] the inverse is [1,2,0], so input axis 0 becomes output axis 1.
        inverse[axes[k]] = static_cast<uint8_t>(k);
    }

    const ArraySpecDynamic& in_spec = *input.cached_spec().dynamic_part;
    DimDyn shape;
    ArraySpecDynamic spec = in_spec.clone();
    spec.block_shape.clear();
    spec.block_shape_fixed_dims = DimBitmap::none(d);
    for (std::size_t k = 0; k < d; ++k) {
        shape.push_back(in_shape[perm[k]]);
        spec.block_shape.push_back(in_spec.block_shape[perm[k]]);
        spec.block_shape_fixed_dims.set(k, in_spec.block_shape_fixed_dims.get(perm[k]));
    }
    spec.read_shape_scale_order.clear();
    // The scale order names input axes, and the inverse turns each one into its output number.
    for (uint8_t q : in_spec.read_shape_scale_order) spec.read_shape_scale_order.push_back(inverse[q]);

    return PermuteAxes(std::move(input), shape, std::move(spec), perm, inverse);
}

StridedBuf PermuteAxes::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    check_get_range(shape_.span(), index);
    check_out_buf(out, shape_.size(), index, input_.cached_dtype().itemsize());

    const std::size_t d = shape_.size();
    RangeDyn request;
    // Input axis i is output axis inverse[i]. With the inverse [1,2,0], input axis 0 takes the
    // range index[1].
    for (std::size_t i = 0; i < d; ++i) request.push_back(index[inverse_axes_[i]]);

    if (out != nullptr) {
        Strides strides;
        // The input writes its axis i through the caller's stride for output axis inverse[i], so
        // the elements land transposed without a copy.
        for (std::size_t i = 0; i < d; ++i) strides.push_back(out->strides()[inverse_axes_[i]]);
        StridedBuf view = out->borrow_mut().restrided(strides);
        input_.read_data(request.span(), ctx, &view);
        return out->borrow_mut();
    }

    StridedBuf buf = input_.read_data(request.span(), ctx, nullptr);
    Strides strides;
    // Output axis k walks the returned buffer with the stride of input axis axes[k].
    for (std::size_t k = 0; k < d; ++k) strides.push_back(buf.strides()[axes_[k]]);
    return std::move(buf).restrided(strides);
}

}  // namespace quv
