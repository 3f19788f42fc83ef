/*
 * Builds and reads the Repeat node. create checks ndim, axis and the grown extent, then derives
 * its block layout from the input's. read_data maps the requested axis range back to the input
 * elements that cover it and reads them once into a source buffer. It then fills the output with
 * up to three strided copies, each splitting the repeated axis into an element axis and a
 * repetition axis whose source stride is zero.
 */
#include "ops/shape_ops/repeat.h"

#include <algorithm>
#include <utility>

#include "ops/shape_ops/region_views.h"
#include "util/format.h"
#include "util/nd_copy.h"

namespace quv {

Repeat Repeat::create(ArrayStorageAny input, uint64_t repeats, std::size_t axis) {
    const DimDyn& in_shape = input.cached_shape();
    const std::size_t ndim = in_shape.size();
    // A read splits the repeated axis in two, so the input must leave one axis free below
    // NDIM_MAX.
    if (ndim >= NDIM_MAX) [[unlikely]] {
        throw Error(format("repeat requires ndim < NDIM_MAX ({}); got {} (one extra axis is used internally during "
                           "reads)",
                           NDIM_MAX, ndim),
                    ErrorKind::InvalidShapeOperation);
    }
    if (axis >= ndim) [[unlikely]] {
        throw Error(format("repeat axis {} is out of bounds for array with ndim {}", axis, ndim),
                    ErrorKind::InvalidShapeOperation);
    }
    uint64_t extent = 0;
    if (__builtin_mul_overflow(in_shape[axis], repeats, &extent)) [[unlikely]] {
        throw Error(
            format("repeat overflow: shape[{}] ({}) * repeats ({}) exceeds u64", axis, in_shape[axis], repeats),
            ErrorKind::InvalidShapeOperation);
    }
    DimDyn shape = in_shape;
    shape[axis] = extent;
    check_shape_overflow(shape.span(), input.cached_dtype().itemsize());

    // Each input block grows by the repeat count, capped at the whole axis.
    ArraySpecDynamic spec = input.cached_spec().dynamic_part->clone();
    QUV_ASSERT(axis < spec.block_shape.size());
    uint32_t grown = 0;
    if (__builtin_mul_overflow(spec.block_shape[axis], saturate_u32(repeats), &grown)) grown = UINT32_MAX;
    // An overflowing product has already saturated to UINT32_MAX. The block is capped at the
    // output extent (saturated to 32 bits) and kept at least 1, so a zero extent or a zero repeat
    // count still gives a valid block.
    spec.block_shape[axis] = std::max<uint32_t>(1, std::min(grown, saturate_u32(extent)));
    spec.read_shape_scale_order = axis_first_scale_order(axis, spec.read_shape_scale_order.span());

    return Repeat(std::move(input), repeats, shape, std::move(spec), static_cast<uint8_t>(axis));
}

namespace {

// v with [first, second] in place of v[axis].
template <class V, class T>
V split_axis(const V& v, std::size_t axis, T first, T second) {
    V out;
    for (std::size_t d = 0; d < v.size(); ++d) {
        if (d == axis) {
            out.push_back(first);
            out.push_back(second);
        } else {
            out.push_back(v[d]);
        }
    }
    return out;
}

}  // namespace

StridedBuf Repeat::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    const Dtype& dt = input_.cached_dtype();
    check_get_range(shape_.span(), index);
    check_out_buf(out, shape_.size(), index, dt.itemsize());

    Extents extents = region_extents(index);
    // An empty region needs no input elements, so the input is never read.
    if (has_zero_extent(extents.span()))
        return materialize_out_buf(out, ctx.pool(), extents.span(), dt.itemsize(), dt.alignment().value());

    const std::size_t axis = axis_;
    const uint64_t r = repeats_;  // > 0: the region is not empty
    const uint64_t b = index[axis].begin;
    const uint64_t e = index[axis].end;
    // sb rounds b down and se rounds e up to whole input elements. With r = 3, b = 4 and e = 10,
    // input elements [1, 4) cover outputs [3, 12).
    const uint64_t sb = b / r;
    const uint64_t se = e / r + (e % r != 0 ? 1 : 0);

    RangeDyn request(index);
    request[axis] = Range{sb, se};
    // The input fills a buffer of its own, read once however often each element repeats.
    StridedBuf src = input_.read_data(request.span(), ctx, nullptr);
    StridedBuf result = materialize_out_buf(out, ctx.pool(), extents.span(), dt.itemsize(), dt.alignment().value());
    {
        Extents src_extents = extents;
        // On the axis, the source holds only the covering input elements, se - sb of them.
        src_extents[axis] = static_cast<std::size_t>(se - sb);
        detach_from(src, src_extents.span(), result, extents.span(), dt, ctx.pool());
    }

    const NdCopier copier(dt);
    const Strides& ss = src.strides();
    const Strides& ds = result.strides();
    const std::span<const uint8_t> src_bytes = src.data();
    const std::span<uint8_t> dst_bytes = result.data_mut();

    const uint64_t count = se - sb;
    // In the example, head = 4 - 3 = 1 (output 3 lies before b) and last = 10 - 9 = 1 (only output
    // 9 is kept). last equals r when e is a multiple of r.
    const uint64_t head = b - sb * r;        // repetitions of the first element before b
    const uint64_t last = e - (se - 1) * r;  // repetitions of the last element inside the request

    // Source elements [a0, a1), each for repetitions [c0, c1): one copy with
    // the axis split into an element axis and a repetition axis.
    auto step = [&](uint64_t a0, uint64_t a1, uint64_t c0, uint64_t c1) {
        if (a1 <= a0 || c1 <= c0) return;
        const uint64_t elements = a1 - a0;
        const Extents shape2 =
            split_axis(extents, axis, static_cast<std::size_t>(elements), static_cast<std::size_t>(c1 - c0));
        // The repetition axis has source stride 0, so every repetition rereads the same element.
        const Strides ss2 = split_axis(ss, axis, ss[axis], int64_t{0});
        // Several elements span several groups of the region, so r * stride
        // fits in a word; for one element the stride is never used.
        const int64_t group_stride = elements > 1 ? static_cast<int64_t>(r) * ds[axis] : 0;
        // In the output, consecutive elements lie r positions apart and consecutive repetitions
        // one position apart.
        const Strides ds2 = split_axis(ds, axis, group_stride, ds[axis]);
        const int64_t src_off = static_cast<int64_t>(a0) * ss[axis];
        // The output position of element a0's repetition c0 is counted from b, so element 0's
        // repetition head lands at 0.
        const std::size_t dst_off = axis_byte_offset(result, axis, a0 * r + c0 - head);
        const std::span<const uint8_t> from(src_bytes.data() + src_off,
                                            src_off >= 0 && static_cast<uint64_t>(src_off) <= src_bytes.size()
                                                ? src_bytes.size() - src_off
                                                : 0);
        copier.copy(from, dst_bytes.subspan(dst_off), shape2.span(), ss2.span(), ds2.span(), dt);
    };

    // A single covering element copies only its repetitions [head, last). For example, r = 5, b =
    // 2, e = 4 gives step(0, 1, 2, 4): two outputs.
    if (count == 1) {
        step(0, 1, head, last);
    } else {
        // Otherwise the copies are a partial first element, the whole middle elements and a
        // partial last element. In the example, outputs 0-1 come from step(0, 1, 1, 3), outputs
        // 2-4 from step(1, 2, 0, 3) and output 5 from step(2, 3, 0, 1), six in all for e - b = 6.
        uint64_t middle_begin = 0;
        if (head != 0) {
            step(0, 1, head, r);
            middle_begin = 1;
        }
        // A last element whose repetitions all fall inside (last == r) joins the middle copy.
        const uint64_t middle_end = last < r ? count - 1 : count;
        step(middle_begin, middle_end, 0, r);
        if (last < r) step(count - 1, count, 0, last);
    }
    return result;
}

}  // namespace quv
