#include "ops/shape/flip.h"

#include <utility>

#include "ops/shape/region_views.h"
#include "base/format.h"

namespace quv {

Flip Flip::create(ArrayStorageAny input, std::span<const std::size_t> axes) {
    const std::size_t d = input.cached_shape().size();
    auto flipped = InlineVec<bool, NDIM_MAX>::filled(d, false);
    for (std::size_t a : axes) {
        if (a >= d) [[unlikely]] {
            throw Error(format("flip axis {} is out of bounds for array with ndim {}", a, d),
                        ErrorKind::InvalidShapeOperation);
        }
        if (flipped[a]) [[unlikely]]
            throw Error(format("duplicate axis {} in flip", a), ErrorKind::InvalidShapeOperation);
        flipped[a] = true;
    }
    return Flip(std::move(input), flipped);
}

StridedBuf Flip::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    const DimDyn& shape = input_.cached_shape();
    const Dtype& dtype = input_.cached_dtype();
    check_get_range(shape.span(), index);
    check_out_buf(out, shape.size(), index, dtype.itemsize());

    const std::size_t d = shape.size();
    RangeDyn mirrored(index);
    for (std::size_t k = 0; k < d; ++k)
        if (flipped_[k]) mirrored[k] = Range{shape[k] - index[k].end, shape[k] - index[k].begin};

    StridedBuf src = input_.read_data(mirrored.span(), ctx, nullptr);
    const Extents extents = region_extents(index);
    StridedBuf dst = region_output(out, ctx, extents.span(), dtype);
    if (has_zero_extent(extents.span())) return dst;
    // The input may lend the very memory the caller asked to be written.
    if (out != nullptr) detach_from(src, extents.span(), dst, extents.span(), dtype, ctx.pool());

    // Output element i along a flipped axis is source element extent-1-i:
    // start from the source's last element there and walk back, so the
    // whole box moves in one strided copy.
    Strides strides = src.strides();
    uint64_t start = 0;  // wraps like a byte offset; non-negative in the end
    for (std::size_t k = 0; k < d; ++k) {
        if (!flipped_[k]) continue;
        start += static_cast<uint64_t>(extents[k] - 1) * static_cast<uint64_t>(strides[k]);
        strides[k] = static_cast<int64_t>(0 - static_cast<uint64_t>(strides[k]));
    }
    const std::span<const uint8_t> bytes = src.data();
    QUV_ASSERT(start <= bytes.size());
    dst.copy_from(bytes.subspan(static_cast<std::size_t>(start)), strides.span(), extents.span(), dtype);
    return dst;
}

}  // namespace quv
