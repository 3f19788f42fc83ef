#include "ops/shape/repeat.h"

#include <algorithm>
#include <utility>

#include "ops/shape/region_views.h"
#include "nd/nd_copy.h"

namespace quv {

Repeat Repeat::create(ArrayStorageAny input, uint64_t repeats, std::size_t axis) {
    const DimDyn shape = repeated_shape("repeat", input, repeats, axis);
    const uint64_t extent = shape[axis];

    // Each input block grows by the repeat count, capped at the whole axis.
    ArraySpecDynamic spec = input.cached_spec().dynamic_part->clone();
    QUV_ASSERT(axis < spec.block_shape.size());
    uint32_t grown = 0;
    if (__builtin_mul_overflow(spec.block_shape[axis], saturate_u32(repeats), &grown)) grown = UINT32_MAX;
    spec.block_shape[axis] = std::max<uint32_t>(1, std::min(grown, saturate_u32(extent)));
    spec.read_shape_scale_order = axis_first_scale_order(axis, spec.read_shape_scale_order.span());

    return Repeat(std::move(input), repeats, shape, std::move(spec), axis);
}

StridedBuf Repeat::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    const Dtype& dt = input_.cached_dtype();
    Extents extents = checked_region(shape_.span(), index, out, dt.itemsize());
    if (has_zero_extent(extents.span())) return region_output(out, ctx, extents.span(), dt);

    const std::size_t axis = axis_;
    const uint64_t r = repeats_;  // > 0: the region is not empty
    const uint64_t b = index[axis].begin;
    const uint64_t e = index[axis].end;
    const uint64_t sb = b / r;
    const uint64_t se = ceil_div(e, r);

    RangeDyn request(index);
    request[axis] = Range{sb, se};
    StridedBuf src = input_.read_data(request.span(), ctx, nullptr);
    StridedBuf result = region_output(out, ctx, extents.span(), dt);
    {
        Extents src_extents = extents;
        src_extents[axis] = static_cast<std::size_t>(se - sb);
        detach_from(src, src_extents.span(), result, extents.span(), dt, ctx.pool());
    }

    const NdCopier copier(dt);
    const Strides& ss = src.strides();
    const Strides& ds = result.strides();
    const std::span<uint8_t> dst_bytes = result.data_mut();

    const uint64_t count = se - sb;
    const uint64_t head = b - sb * r;        // repetitions of the first element before b
    const uint64_t last = e - (se - 1) * r;  // repetitions of the last element inside the request

    // Source elements [a0, a1), each for repetitions [c0, c1): one copy with
    // the axis split into an element axis and a repetition axis.
    auto step = [&](uint64_t a0, uint64_t a1, uint64_t c0, uint64_t c1) {
        if (a1 <= a0 || c1 <= c0) return;
        const uint64_t elements = a1 - a0;
        const Extents shape2 =
            split_axis(extents, axis, static_cast<std::size_t>(elements), static_cast<std::size_t>(c1 - c0));
        const Strides ss2 = split_axis(ss, axis, ss[axis], int64_t{0});
        // Several elements span several groups of the region, so r * stride
        // fits in a word; for one element the stride is never used.
        const int64_t group_stride = elements > 1 ? static_cast<int64_t>(r) * ds[axis] : 0;
        const Strides ds2 = split_axis(ds, axis, group_stride, ds[axis]);
        const std::size_t dst_off = axis_byte_offset(result, axis, a0 * r + c0 - head);
        copier.copy(source_at(src, axis, a0), dst_bytes.subspan(dst_off), shape2.span(), ss2.span(), ds2.span(), dt);
    };

    if (count == 1) {
        step(0, 1, head, last);
    } else {
        uint64_t middle_begin = 0;
        if (head != 0) {
            step(0, 1, head, r);
            middle_begin = 1;
        }
        const uint64_t middle_end = last < r ? count - 1 : count;
        step(middle_begin, middle_end, 0, r);
        if (last < r) step(count - 1, count, 0, last);
    }
    return result;
}

}  // namespace quv
