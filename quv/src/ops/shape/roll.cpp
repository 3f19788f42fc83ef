/*
 * Implements the roll node. Creation folds the signed shift into [0, n) once, so a read only has
 * to compare its axis range with that stored shift. A read that lies on one side of the wrap point
 * becomes a single input read with shifted ranges. A read that straddles it becomes two input
 * reads, each writing into adjacent sub-views of one output.
 */
#include "ops/shape/roll.h"

#include <utility>

#include "ops/shape/region_views.h"
#include "base/format.h"

namespace quv {

uint64_t normalize_roll_shift(int64_t shift, uint64_t n) noexcept {
    if (n == 0) return 0;
    if (shift >= 0) return static_cast<uint64_t>(shift) % n;
    // |shift| as unsigned, valid for the most negative value too.
    const uint64_t magnitude = static_cast<uint64_t>(-(shift + 1)) + 1;
    const uint64_t r = magnitude % n;
    // A remainder of 0 must map to 0 rather than n, which keeps the result strictly below n.
    return r == 0 ? 0 : n - r;
}

Roll Roll::create(ArrayStorageAny input, int64_t shift, std::size_t axis) {
    const DimDyn& shape = input.cached_shape();
    if (axis >= shape.size()) [[unlikely]] {
        throw Error(format("roll axis {} is out of bounds for array with ndim {}", axis, shape.size()),
                    ErrorKind::InvalidShapeOperation);
    }
    const uint64_t stored = normalize_roll_shift(shift, shape[axis]);
    return Roll(std::move(input), stored, static_cast<uint8_t>(axis));
}

ArraySpec Roll::spec() const {
    ArraySpec s = input_.cached_spec();
    s.storage_tag = STORAGE_TAG_COMPUTE;
    return s;
}

StridedBuf Roll::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    const DimDyn& shape = input_.cached_shape();
    const Dtype& dt = input_.cached_dtype();
    check_get_range(shape.span(), index);
    check_out_buf(out, shape.size(), index, dt.itemsize());

    const std::size_t axis = axis_;
    const uint64_t n = shape[axis];
    const uint64_t s = shift_;
    const Range r = index[axis];

    RangeDyn request(index);
    // Output indices at or past s come from s positions earlier. Example: n 5, s 2, output [3, 5)
    // reads input [1, 3).
    if (r.begin >= s) {
        request[axis] = Range{r.begin - s, r.end - s};
        return input_.read_data(request.span(), ctx, out);
    }
    // Output indices below s come from the input's last s elements. Example: n 5, s 2, output [0,
    // 2) reads input [3, 5).
    if (r.end <= s) {
        request[axis] = Range{r.begin + (n - s), r.end + (n - s)};
        return input_.read_data(request.span(), ctx, out);
    }

    // The request crosses the wrap point: two reads into the output.
    const Extents extents = region_extents(index);
    StridedBuf result = region_output(out, ctx, extents.span(), dt);
    // An empty region still returns the output built for it, without reading the input.
    if (has_zero_extent(extents.span())) return result;

    // Output [r.begin, s) shows input [n - s + r.begin, n) and lands at view offset 0. Output [s,
    // r.end) shows input [0, r.end - s) and lands at offset s - r.begin.
    request[axis] = Range{n - s + r.begin, n};
    {
        StridedBuf view = sub_view_at(result, axis, 0);
        input_.read_data(request.span(), ctx, &view);
    }
    request[axis] = Range{0, r.end - s};
    {
        StridedBuf view = sub_view_at(result, axis, s - r.begin);
        input_.read_data(request.span(), ctx, &view);
    }
    return result;
}

}  // namespace quv
