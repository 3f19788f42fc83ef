/*
 * Resolves slice specs against the input shape and serves reads of the Slice node. create resolves
 * each axis, derives every output extent as the ceiling of span over step, and shrinks block
 * shapes that exceed a smaller output extent. A step-1 read is one input read with ranges shifted
 * by the starts. A stepped read either lends an in-memory input's covering box with its strides
 * multiplied, or issues one input read per stepped position into the matching sub-view of the
 * output. It stages through its own buffer when several reads would target a caller's buffer.
 */
#include "ops/shape/slice.h"

#include <utility>

#include "ops/shape/insert_axis.h"
#include "ops/shape/region_views.h"
#include "base/format.h"
#include "nd/iter/nd.h"
#include "nd/iter/strides.h"

namespace quv {

namespace {

// 128-bit arithmetic keeps v + extent exact for extents beyond the int64 range. The accepted range
// is [0, extent] inclusive, because an end may equal the extent. Example: v -2 with extent 10
// gives 8, while v 11 throws.
uint64_t resolve_index(int64_t v, uint64_t extent, const char* which) {
    const __int128 r = v < 0 ? static_cast<__int128>(v) + extent : static_cast<__int128>(v);
    if (r < 0 || r > static_cast<__int128>(extent)) [[unlikely]] {
        throw Error(format("slice {} {} is out of bounds for axis with size {}", which, v, extent),
                    ErrorKind::InvalidIndex);
    }
    return static_cast<uint64_t>(r);
}

// A writable view of `buf` from byte `offset` on, with `strides`. An offset
// past the end is a broken invariant: the region was checked against buf.
StridedBuf view_from(StridedBuf& buf, std::size_t offset, const Strides& strides) {
    const std::span<uint8_t> bytes = buf.data_mut();
    if (offset > bytes.size()) [[unlikely]] panic("piece lies outside the output buffer");
    return StridedBuf::view_mut(bytes.data() + offset, bytes.size() - offset, strides);
}

}  // namespace

ResolvedSlice DimSlice::resolve(uint64_t extent) const {
    const uint64_t s = start ? resolve_index(*start, extent, "start") : 0;
    const uint64_t e = end ? resolve_index(*end, extent, "end") : extent;
    // start == end is allowed and selects nothing; only a reversed pair is rejected.
    if (s > e) [[unlikely]] throw Error(format("slice start {} must be <= end {}", s, e), ErrorKind::InvalidIndex);
    if (step < 1) [[unlikely]] {
        throw Error(format("slice step {} is not supported (must be >= 1)", step), ErrorKind::InvalidIndex);
    }
    return ResolvedSlice{s, e, step};
}

Slice Slice::create(ArrayStorageAny input, const SliceSpec& spec) {
    const DimDyn& in_shape = input.cached_shape();
    const std::size_t d = in_shape.size();
    if (spec.items.size() != d) [[unlikely]] {
        throw Error(format("slice has {} items but array has {} dims", spec.items.size(), d), ErrorKind::InvalidIndex);
    }
    InlineVec<ResolvedSlice, NDIM_MAX> selections;
    for (std::size_t k = 0; k < d; ++k) selections.push_back(spec.items[k].resolve(in_shape[k]));

    DimDyn shape;
    bool unit_steps = true;
    ArraySpecDynamic dyn = input.cached_spec().dynamic_part->clone();
    for (std::size_t k = 0; k < d; ++k) {
        const ResolvedSlice& s = selections[k];
        const uint64_t span = s.end - s.start;
        const auto step = static_cast<uint64_t>(s.step);
        // Example: start 1, end 8, step 3 gives span 7 and extent 3, selecting input positions 1,
        // 4 and 7.
        const uint64_t extent = ceil_div(span, step);
        shape.push_back(extent);
        unit_steps = unit_steps && s.step == 1;
        // A block never exceeds the extent that is left.
        if (extent != in_shape[k] && extent < dyn.block_shape[k])
            dyn.block_shape[k] = static_cast<uint32_t>(extent == 0 ? 1 : extent);
    }
    return Slice(std::move(input), selections, shape, std::move(dyn), unit_steps);
}

StridedBuf Slice::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    check_get_range(shape_.span(), index);
    check_out_buf(out, shape_.size(), index, input_.cached_dtype().itemsize());

    if (!unit_steps_) return read_stepped(index, ctx, out);
    RangeDyn request;
    for (std::size_t k = 0; k < shape_.size(); ++k) {
        const uint64_t start = selections_[k].start;
        request.push_back(Range{start + index[k].begin, start + index[k].end});
    }
    return input_.read_data(request.span(), ctx, out);
}

StridedBuf Slice::lend_stepped(std::span<const Range> index, ReadContext& ctx) const {
    const std::size_t d = shape_.size();
    RangeDyn request;
    for (std::size_t k = 0; k < d; ++k) {
        const ResolvedSlice& s = selections_[k];
        const auto step = static_cast<uint64_t>(s.step);
        // The covering box runs from the first selected position to one past the last. Example:
        // start 1, step 3, index [0, 3) requests [1, 8). It needs a non-empty index because it
        // uses end - 1.
        request.push_back(Range{s.start + index[k].begin * step, s.start + (index[k].end - 1) * step + 1});
    }
    StridedBuf buf = input_.read_data(request.span(), ctx, nullptr);
    Strides strides = buf.strides();
    for (std::size_t k = 0; k < d; ++k) {
        // Scaling each byte stride by its step makes consecutive output elements skip the step - 1
        // input elements between selected ones.
        strides[k] =
            static_cast<int64_t>(static_cast<uint64_t>(strides[k]) * static_cast<uint64_t>(selections_[k].step));
    }
    return std::move(buf).restrided(strides);
}

void Slice::read_positions(std::span<const Range> index, std::span<const std::size_t> extents, StridedBuf& dst,
                           ReadContext& ctx) const {
    const std::size_t d = shape_.size();
    DimDyn walk_end;
    // Stepped axes are walked over their output extent. Step-1 axes get a walk extent of 1,
    // because each read already covers their whole range.
    for (std::size_t k = 0; k < d; ++k) walk_end.push_back(selections_[k].step != 1 ? extents[k] : 1);
    NdIterExtStridesOffset<DimDyn, std::size_t> ext;
    ext.strides = PerDim<DimDyn, std::size_t>::filled(d, 0);
    for (std::size_t k = 0; k < d; ++k)
        if (selections_[k].step != 1) ext.strides[k] = static_cast<std::size_t>(dst.strides()[k]);
    auto it = NdIter<DimDyn, NdIterExtStridesOffset<DimDyn, std::size_t>>::new_with_begin(
        DimDyn::filled(d, 0), walk_end, std::move(ext));
    RangeDyn request;
    for (std::size_t k = 0; k < d; ++k) {
        const uint64_t start = selections_[k].start;
        request.push_back(Range{start + index[k].begin, start + index[k].end});
    }
    for (; !it.done(); it.advance()) {
        for (std::size_t k = 0; k < d; ++k) {
            const ResolvedSlice& s = selections_[k];
            if (s.step == 1) continue;
            // Example: start 1, step 3, index begin 2, walk position 1 gives input position 1 + 3
            // * 3 = 10, read as the one-wide range [10, 11).
            const uint64_t pos = s.start + (index[k].begin + it.index()[k]) * static_cast<uint64_t>(s.step);
            request[k] = Range{pos, pos + 1};
        }
        StridedBuf view = view_from(dst, it.item(), dst.strides());
        input_.read_data(request.span(), ctx, &view);
    }
}

StridedBuf Slice::read_stepped(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    const Dtype& dtype = input_.cached_dtype();
    const Extents extents = region_extents(index);
    const bool empty = has_zero_extent(extents.span());

    // An in-memory leaf lends its memory: the selection is the covering box
    // with every stride multiplied by its step, nothing copied.
    if (out == nullptr && is_in_memory_tag(input_.cached_spec().storage_tag) && !empty) {
        return lend_stepped(index, ctx);
    }
    // The lending path is tried before this check only when the region is non-empty, since its
    // covering box needs end - 1.
    if (empty) return region_output(out, ctx, extents.span(), dtype);

    bool several = false;
    // several is true when more than one stepped position must be read, that is, when some stepped
    // axis has an extent above 1.
    for (std::size_t k = 0; k < shape_.size(); ++k) several = several || (selections_[k].step != 1 && extents[k] > 1);
    // With several reads into a caller's buffer, a later read could find
    // memory that an earlier one wrote (the caller may pass memory that an
    // input lends): collect the reads in a buffer of our own first.
    const bool staged = out != nullptr && several;
    StridedBuf dst = materialize_out_buf(staged ? nullptr : out, ctx.pool(), extents.span(), dtype.itemsize(),
                                         dtype.alignment().value());
    read_positions(index, extents.span(), dst, ctx);
    // Unstaged, dst is either the caller's buffer or a fresh one, and already holds the result.
    if (!staged) return dst;
    StridedBuf result = out->borrow_mut();
    // The staged reads are copied into the caller's buffer in one pass, after every input read has
    // finished.
    result.copy_from(dst.data(), dst.strides().span(), extents.span(), dtype);
    return result;
}

}  // namespace quv
