#include "ops/shape/tile.h"

#include <utility>

#include "ops/shape/region_views.h"
#include "nd/nd_copy.h"

namespace quv {

Tile Tile::create(ArrayStorageAny input, uint64_t repeats, std::size_t axis) {
    const DimDyn shape = repeated_shape("tile", input, repeats, axis);
    const uint64_t extent = shape[axis];

    // The whole tiled axis is one block, scaled first: long runs of the axis
    // are then served by one input read each.
    ArraySpecDynamic spec = input.cached_spec().dynamic_part->clone();
    QUV_ASSERT(axis < spec.block_shape.size());
    const uint32_t block = saturate_u32(extent);
    spec.block_shape[axis] = block == 0 ? 1 : block;
    if (axis < spec.block_shape_fixed_dims.len) spec.block_shape_fixed_dims.set(axis, false);
    spec.read_shape_scale_order = axis_first_scale_order(axis, spec.read_shape_scale_order.span());

    return Tile(std::move(input), repeats, shape, std::move(spec), axis);
}

namespace {

// The region of the output along the tiled axis, [b, b + len), in terms of
// the input's extent n: it starts at h = b % n inside a copy, and the part of
// that first copy is `head` long.
struct TiledSpan {
    uint64_t n;
    uint64_t h;
    uint64_t len;
    uint64_t head() const noexcept { return n - h; }
};

// Across one boundary: two reads straight into the output.
void read_two_parts(const ArrayStorageAny& input, RangeDyn& request, std::size_t axis, const TiledSpan& t,
                    StridedBuf& result, ReadContext& ctx) {
    request[axis] = Range{t.h, t.n};
    {
        StridedBuf view = sub_view_at(result, axis, 0);
        input.read_data(request.span(), ctx, &view);
    }
    request[axis] = Range{0, t.len - t.head()};
    StridedBuf view = sub_view_at(result, axis, t.head());
    input.read_data(request.span(), ctx, &view);
}

// Many copies: one whole copy of the input (`src`, extents `extents` but n
// along the axis) placed everywhere: the head, the whole copies, the tail.
void place_copies(const StridedBuf& src, StridedBuf& result, Extents extents, std::size_t axis, const TiledSpan& t,
                  const Dtype& dt) {
    const NdCopier copier(dt);
    const Strides& ss = src.strides();
    const Strides& ds = result.strides();
    const std::span<uint8_t> dst_bytes = result.data_mut();
    auto dst_at = [&](uint64_t pos) {
        const std::size_t off = axis_byte_offset(result, axis, pos);
        return dst_bytes.subspan(off);
    };
    const uint64_t n = t.n;
    const uint64_t head = t.head();

    // Head: source [h, n) to output [0, head).
    extents[axis] = static_cast<std::size_t>(head);
    copier.copy(source_at(src, axis, t.h), dst_at(0), extents.span(), ss.span(), ds.span(), dt);

    // Whole copies: a count axis (source stride 0) before an in-copy axis.
    const uint64_t whole = (t.len - head) / n;
    const uint64_t tail = (t.len - head) - whole * n;
    if (whole > 0) {
        extents[axis] = static_cast<std::size_t>(n);
        const Extents shape2 = split_axis(extents, axis, static_cast<std::size_t>(whole), static_cast<std::size_t>(n));
        const Strides ss2 = split_axis(ss, axis, int64_t{0}, ss[axis]);
        // n copies fit in the region, so n * stride fits in a word.
        const Strides ds2 = split_axis(ds, axis, static_cast<int64_t>(n) * ds[axis], ds[axis]);
        copier.copy(src.data(), dst_at(head), shape2.span(), ss2.span(), ds2.span(), dt);
    }
    if (tail > 0) {
        extents[axis] = static_cast<std::size_t>(tail);
        copier.copy(src.data(), dst_at(head + whole * n), extents.span(), ss.span(), ds.span(), dt);
    }
}

}  // namespace

StridedBuf Tile::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    const Dtype& dt = input_.cached_dtype();
    const Extents extents = checked_region(shape_.span(), index, out, dt.itemsize());
    if (has_zero_extent(extents.span())) return region_output(out, ctx, extents.span(), dt);

    const std::size_t axis = axis_;
    const uint64_t n = input_.cached_shape()[axis];  // > 0: the region is not empty
    const TiledSpan t{n, index[axis].begin % n, index[axis].end - index[axis].begin};

    RangeDyn request(index);
    if (t.len <= t.head()) {
        // Inside one copy.
        request[axis] = Range{t.h, t.h + t.len};
        return input_.read_data(request.span(), ctx, out);
    }

    StridedBuf result = region_output(out, ctx, extents.span(), dt);
    if (t.len <= n) {
        read_two_parts(input_, request, axis, t, result, ctx);
        return result;
    }

    request[axis] = Range{0, n};
    StridedBuf src = input_.read_data(request.span(), ctx, nullptr);
    {
        Extents src_extents = extents;
        src_extents[axis] = static_cast<std::size_t>(n);
        detach_from(src, src_extents.span(), result, extents.span(), dt, ctx.pool());
    }
    place_copies(src, result, extents, axis, t, dt);
    return result;
}

}  // namespace quv
