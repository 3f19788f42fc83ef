/*
 * Builds and reads the broadcasting node for both input forms. create checks the target shape
 * against the input's, marks each axis whose input extent 1 is repeated, and derives a layout spec
 * in which each repeated axis is a single block and comes first in the scale order. read_data
 * narrows every repeated axis of the request to position 0 and reads the input. It then either
 * returns that buffer with stride 0 on those axes or copies it into the caller's buffer.
 */
#include "ops/shape/broadcast.h"

#include <utility>

#include "ops/shape/region_views.h"
#include "base/format.h"

namespace quv {

template <class S>
Broadcast<S> Broadcast<S>::create(S input, std::span<const uint64_t> shape) {
    const std::span<const uint64_t> in_shape = input.shape();
    const std::size_t d = in_shape.size();
    if (shape.size() != d) [[unlikely]] {
        throw Error(format("broadcast new_shape has {} dims but array has {} dims", shape.size(), d),
                    ErrorKind::InvalidShapeOperation);
    }
    check_shape_overflow(shape, input.dtype().itemsize());
    InlineVec<bool, NDIM_MAX> dims;
    for (std::size_t i = 0; i < d; ++i) {
        // An equal extent is never marked repeated, even when it is 1 or 0. For input (1,3) to
        // (4,3), axis 0 is repeated and axis 1 kept. For (3) to (0) the call throws, since 3 is
        // neither 0 nor 1.
        if (shape[i] == in_shape[i]) {
            dims.push_back(false);
        } else if (in_shape[i] == 1) {
            dims.push_back(true);
        } else [[unlikely]] {
            throw Error(format("cannot broadcast dim {} from length {} to length {}", i, in_shape[i], shape[i]),
                        ErrorKind::InvalidShapeOperation);
        }
    }

    const ArraySpecDynamic& in_spec = *input.spec().dynamic_part;
    ArraySpecDynamic spec = in_spec.clone();
    for (std::size_t i = 0; i < d; ++i) {
        if (!dims[i]) continue;
        // A repeated axis costs one input position whatever its extent, so
        // its block spans it all.
        const uint32_t extent = saturate_u32(shape[i]);
        spec.block_shape[i] = extent == 0 ? 1 : extent;
        spec.block_shape_fixed_dims.set(i, false);
    }
    // Repeated axes first, so that a reader grows its region along them first.
    spec.read_shape_scale_order.clear();
    // Two passes keep the relative order inside each group. For order [2,0,1] with axis 1
    // repeated, the result is [1,2,0]. An entry at or above d counts as not repeated and goes to
    // the second pass.
    for (uint8_t o : in_spec.read_shape_scale_order)
        if (o < d && dims[o]) spec.read_shape_scale_order.push_back(o);
    for (uint8_t o : in_spec.read_shape_scale_order)
        if (!(o < d && dims[o])) spec.read_shape_scale_order.push_back(o);

    return Broadcast(std::move(input), dim_dyn_from_slice(shape), std::move(spec), dims);
}

template <class S>
StridedBuf Broadcast<S>::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    const Dtype& dtype = input_.dtype();
    check_get_range(shape_.span(), index);
    check_out_buf(out, shape_.size(), index, dtype.itemsize());

    const std::size_t d = shape_.size();
    // Each repeated axis asks for one input position whatever the requested range. For example,
    // [2,4) becomes [0,1), because every output position there reads input element 0.
    RangeDyn request(index);
    for (std::size_t i = 0; i < d; ++i)
        if (broadcast_dims_[i]) request[i] = Range{0, 1};

    StridedBuf src = input_.read_data(request.span(), ctx, nullptr);
    // Stride 0 on a repeated axis makes every position along it address the same source bytes.
    auto repeated = [&](const Strides& from) {
        Strides strides = from;
        for (std::size_t i = 0; i < d; ++i)
            if (broadcast_dims_[i]) strides[i] = 0;
        return strides;
    };
    // Without out, the input's buffer is moved and only its strides change, so nothing is copied.
    if (out == nullptr) return std::move(src).restrided(repeated(src.strides()));

    // src_extents has 1 on the repeated axes, while extents keeps the requested lengths.
    const Extents src_extents = region_extents(request.span());
    const Extents extents = region_extents(index);
    StridedBuf dst = out->borrow_mut();
    // The input may lend the very memory the caller asked to be written.
    detach_from(src, src_extents.span(), dst, extents.span(), dtype, ctx.pool());
    dst.copy_from(src.data(), repeated(src.strides()).span(), extents.span(), dtype);
    return dst;
}

// Explicit instantiations for the two input forms that the header declares extern.
template class Broadcast<ArrayStorageAny>;
template class Broadcast<InsertAxis>;

}  // namespace quv
