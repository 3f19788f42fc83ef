/*
 * Builds and reads the concatenation node. create checks every input against the first: ndim,
 * every extent except the joined one, and dtype. It sums the joined extents, keeping each running
 * total as that input's end offset, and takes its layout from joined_spec. read_data finds the
 * first input that holds the range's start, then asks each input in turn to write its clipped
 * range into the matching view of the output, stopping at the range's end.
 */
#include "ops/shape/concatenate.h"

#include <algorithm>
#include <utility>

#include "ops/shape/joined_inputs.h"
#include "ops/shape/region_views.h"
#include "base/format.h"

namespace quv {

Concatenate Concatenate::create(JoinedInputs inputs, std::size_t axis) {
    // Tested first because the next line reads front().
    if (inputs.empty()) [[unlikely]]
        throw Error("cannot concatenate zero arrays", ErrorKind::InvalidShapeOperation);
    const ArrayStorageAny& first = inputs.front().storage();
    const std::size_t ndim = first.cached_shape().size();
    if (axis >= ndim) [[unlikely]] {
        throw Error(format("concat axis {} out of bounds for arrays with ndim {}", axis, ndim),
                    ErrorKind::InvalidShapeOperation);
    }

    DimDyn shape = first.cached_shape();
    // Starts the joined extent at 0 so the loop can add each input's extent. The comparison below
    // skips this axis.
    shape[axis] = 0;
    std::vector<uint64_t> end_offsets;
    end_offsets.reserve(inputs.size());
    for (const Array<ArrayStorageAny>& input : inputs) {
        const DimDyn& s = input.storage().cached_shape();
        bool same = s.size() == ndim;
        for (std::size_t d = 0; same && d < ndim; ++d) same = d == axis || s[d] == shape[d];
        if (!same) [[unlikely]] throw joined_shape_mismatch(shape, s);
        check_joined_dtype(first.cached_dtype(), input.storage().cached_dtype());
        // Each input's size fits, yet the joined extent itself may not (an
        // input with another extent 0 has any joined extent).
        uint64_t joined = 0;
        if (__builtin_add_overflow(shape[axis], s[axis], &joined)) [[unlikely]]
            throw shape_overflow_fail(shape.span(), first.cached_dtype().itemsize());
        shape[axis] = joined;
        // The offsets never decrease. For joined extents 3, 0 and 2 they are [3,3,5], and an empty
        // input repeats its predecessor's value.
        end_offsets.push_back(joined);
    }
    check_shape_overflow(shape.span(), first.cached_dtype().itemsize());

    ArraySpecDynamic spec = joined_spec(inputs);
    return Concatenate(std::move(inputs), std::move(end_offsets), shape, std::move(spec), axis);
}

// Returns the first input whose end offset exceeds begin, which is the input holding element
// begin. Both branches agree. With [3,3,5] and begin 3 the result is 2, skipping the empty input
// 1. A begin of 5 or more gives inputs.size().
std::size_t Concatenate::first_overlapping(uint64_t begin) const noexcept {
    if (end_offsets_.size() <= LINEAR_SCAN_MAX) {
        std::size_t i = 0;
        while (i < end_offsets_.size() && end_offsets_[i] <= begin) ++i;
        return i;
    }
    return static_cast<std::size_t>(std::upper_bound(end_offsets_.begin(), end_offsets_.end(), begin) -
                                    end_offsets_.begin());
}

StridedBuf Concatenate::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    const Dtype& dt = dtype();
    const Extents extents = checked_region(shape_.span(), index, out, dt.itemsize());
    StridedBuf result = region_output(out, ctx, extents.span(), dt);
    // An empty region returns the output without reading any input.
    if (has_zero_extent(extents.span())) return result;

    const std::size_t axis = axis_;
    const uint64_t b = index[axis].begin;
    const uint64_t e = index[axis].end;

    // Each input's part is one run of bytes when the output is in C order
    // over the region and nothing before the joined axis repeats it.
    bool contiguous = result.strides() == c_order_strides(extents.span(), dt.itemsize());
    for (std::size_t d = 0; contiguous && d < axis; ++d) contiguous = extents[d] == 1;

    RangeDyn request(index);
    Extents piece = extents;
    for (std::size_t i = first_overlapping(b); i < inputs_.size(); ++i) {
        // Trace with offsets [3,3,5] and range [2,4). Input 0 reads [2,3) into output offset 0.
        // Input 1 reads the empty [3,3). Input 2 reads [0,1) into offset 1.
        const uint64_t start = i == 0 ? 0 : end_offsets_[i - 1];
        const uint64_t end = end_offsets_[i];
        // Because the offsets never decrease, every later input also starts at or past e.
        if (start >= e) break;
        const uint64_t lo = std::max(b, start);
        const uint64_t hi = std::min(e, end);
        request[axis] = Range{lo - start, hi - start};
        StridedBuf view;
        if (contiguous) {
            // The piece spans the whole region except along the joined axis. Its byte count is the
            // item size times its extents, and that count is no larger than the region's checked
            // size.
            piece[axis] = static_cast<std::size_t>(hi - lo);
            std::size_t bytes = dt.itemsize();
            for (std::size_t x : piece) bytes *= x;  // within the region's checked size
            view = sub_view_exact(result, axis, lo - b, bytes, c_order_strides(piece.span(), dt.itemsize()));
        } else {
            view = sub_view_at(result, axis, lo - b);
        }
        // The input writes straight into the view, so the buffer it returns is not needed.
        inputs_[i].storage().read_data(request.span(), ctx, &view);
    }
    return result;
}

}  // namespace quv
