/*
 * Builds and reads the axis-inserting view. create sorts the gaps and inserts a 1 into the shape
 * and block shape for each. It records which output axes came from the input and renumbers the
 * input's scale order into output axes, with the new axes appended. read_data passes the request
 * on for the kept axes only. It either restrides the caller's buffer for the input to write into,
 * or restrides the buffer the input returns.
 */
#include "ops/shape/insert_axis.h"

#include <algorithm>
#include <utility>

#include "ops/shape/region_views.h"
#include "base/format.h"

namespace quv {

InsertAxis InsertAxis::create(ArrayStorageAny input, std::span<const std::size_t> gaps) {
    const DimDyn& in_shape = input.cached_shape();
    const std::size_t d = in_shape.size();
    // Written as a difference rather than a sum, which avoids adding d and gaps.size().
    if (gaps.size() > NDIM_MAX - d) [[unlikely]] throw check_dim_fail(d + gaps.size());
    for (std::size_t g : gaps) {
        if (g > d) [[unlikely]] {
            throw Error(format("axis {} out of bounds for array of ndim {} (gap indices must be in 0..={})", g, d, d),
                        ErrorKind::InvalidShapeOperation);
        }
    }
    InlineVec<std::size_t, NDIM_MAX> sorted(gaps);
    std::sort(sorted.begin(), sorted.end());

    const ArraySpecDynamic& in_spec = *input.cached_spec().dynamic_part;
    DimDyn shape = in_shape;
    ArraySpecDynamic spec = in_spec.clone();
    InlineVec<bool, NDIM_MAX> inserted = InlineVec<bool, NDIM_MAX>::filled(d, false);
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        // Every earlier insertion shifts later positions by one. For ndim 2 and gaps {2,0,0},
        // sorted to [0,0,2], the positions are 0, 1 and 4, which gives shape (1,1,a,b,1) and kept
        // axes [2,3].
        const std::size_t p = sorted[k] + k;
        shape.insert(p, 1);
        spec.block_shape.insert(p, 1);
        // Each new axis starts with its fixed flag cleared, and the flags of later axes shift
        // along with it.
        spec.block_shape_fixed_dims = dim_bitmap_insert_cleared(spec.block_shape_fixed_dims, p);
        inserted.insert(p, true);
    }

    AxisList kept;
    for (std::size_t i = 0; i < inserted.size(); ++i)
        if (!inserted[i]) kept.push_back(static_cast<uint8_t>(i));

    // The input's order in output numbering, then the new axes: a reader
    // never grows a region along an axis of one element before the others.
    spec.read_shape_scale_order.clear();
    // kept[o] is the output number of input axis o.
    for (uint8_t o : in_spec.read_shape_scale_order) spec.read_shape_scale_order.push_back(kept[o]);
    for (std::size_t i = 0; i < inserted.size(); ++i)
        if (inserted[i]) spec.read_shape_scale_order.push_back(static_cast<uint8_t>(i));

    return InsertAxis(std::move(input), shape, std::move(spec), kept);
}

StridedBuf InsertAxis::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    const Dtype& dtype = input_.cached_dtype();
    check_out_buf(out, shape_.size(), index, dtype.itemsize());
    check_get_range(shape_.span(), index);

    const Extents extents = region_extents(index);
    // An empty region is answered without asking the input.
    if (has_zero_extent(extents.span()))
        return region_output(out, ctx, extents.span(), dtype);

    RangeDyn request;
    for (uint8_t axis : kept_axes_) request.push_back(index[axis]);

    if (out != nullptr) {
        Strides strides;
        // Only the kept axes' strides of the caller's buffer are passed on. Each inserted axis has
        // extent 1, so its stride is never stepped.
        for (uint8_t axis : kept_axes_) strides.push_back(out->strides()[axis]);
        StridedBuf view = out->borrow_mut().restrided(strides);
        input_.read_data(request.span(), ctx, &view);
        // The view was consumed by the input, so a fresh borrow of the now filled out is returned.
        return out->borrow_mut();
    }

    StridedBuf buf = input_.read_data(request.span(), ctx, nullptr);
    // Stride 0 is enough on the inserted axes because their extent is 1.
    Strides strides = Strides::filled(shape_.size(), 0);
    for (std::size_t j = 0; j < kept_axes_.size(); ++j) strides[kept_axes_[j]] = buf.strides()[j];
    return std::move(buf).restrided(strides);
}

}  // namespace quv
