#include "ops/shape/reshape.h"

#include <algorithm>
#include <array>
#include <utility>

#include "ops/shape/region_views.h"
#include "base/format.h"
#include "nd/iter/nd.h"
#include "nd/iter/strides.h"

namespace quv {

namespace {

// C-order element strides. They wrap for shapes with a zero extent, whose
// reads are always empty.
DimDyn element_strides(std::span<const uint64_t> shape) {
    DimDyn strides = DimDyn::filled(shape.size(), 0);
    uint64_t acc = 1;
    for (std::size_t d = shape.size(); d-- > 0;) {
        strides[d] = acc;
        acc *= shape[d];
    }
    return strides;
}

[[gnu::cold, gnu::noinline]] Error reshape_fail(std::span<const uint64_t> from, std::span<const uint64_t> to) {
    return Error(format("cannot reshape array of shape {} into shape {}", format_list(from), format_list(to)),
                 ErrorKind::InvalidShapeOperation);
}

// A writable view of `buf` from byte `offset` on, with `strides`. An offset
// outside the buffer is a broken invariant: the region was checked against it.
StridedBuf view_from(StridedBuf& buf, __int128 offset, const Strides& strides) {
    const std::span<uint8_t> bytes = buf.data_mut();
    if (offset < 0 || offset > static_cast<__int128>(bytes.size())) [[unlikely]]
        panic("piece lies outside the output buffer");
    const auto off = static_cast<std::size_t>(offset);
    return StridedBuf::view_mut(bytes.data() + off, bytes.size() - off, strides);
}

// One input box of a run: a range per trailing input axis and the flat
// (row-major) index of its first element among those axes.
struct TailBox {
    RangeDyn ranges;
    uint64_t flat = 0;
};
// A run of consecutive elements cuts into at most 2 * axes - 1 boxes.
using TailBoxes = InlineVec<TailBox, 2 * NDIM_MAX>;

// Cuts the flat range [a, b) of the cell that the fixed leading axes of
// `cur` select (its first element at flat index `base`) into boxes over the
// axes from `axis` on: a partial first row, a block of whole rows, a partial
// last row, each partial row cut again one axis further in.
void cut_run(std::span<const uint64_t> extents, std::span<const uint64_t> strides, uint64_t a, uint64_t b,
             std::size_t axis, uint64_t base, RangeDyn& cur, TailBoxes& boxes) {
    const std::size_t r = extents.size();
    if (axis + 1 == r) {
        cur[axis] = Range{a, b};
        boxes.push_back(TailBox{cur, base + a});
        return;
    }
    const uint64_t s = strides[axis];
    uint64_t lo = a / s;
    const uint64_t lo_rem = a % s;
    const uint64_t hi = b / s;
    const uint64_t hi_rem = b % s;
    if (lo == hi) {
        cur[axis] = Range{lo, lo + 1};
        cut_run(extents, strides, lo_rem, hi_rem, axis + 1, base + lo * s, cur, boxes);
        return;
    }
    if (lo_rem != 0) {
        cur[axis] = Range{lo, lo + 1};
        cut_run(extents, strides, lo_rem, s, axis + 1, base + lo * s, cur, boxes);
        ++lo;
    }
    if (lo < hi) {
        cur[axis] = Range{lo, hi};
        for (std::size_t e = axis + 1; e < r; ++e) cur[e] = Range{0, extents[e]};
        boxes.push_back(TailBox{cur, base + lo * s});
    }
    if (hi_rem != 0) {
        cur[axis] = Range{hi, hi + 1};
        cut_run(extents, strides, 0, hi_rem, axis + 1, base + hi * s, cur, boxes);
    }
}

TailBoxes cut_tail_run(std::span<const uint64_t> extents, std::span<const uint64_t> strides, uint64_t a,
                       uint64_t len) {
    TailBoxes boxes;
    if (extents.empty()) {
        // No trailing input axes: the run is the one element there is.
        QUV_ASSERT(a == 0 && len == 1);
        boxes.push_back(TailBox{});
        return boxes;
    }
    RangeDyn cur = RangeDyn::filled(extents.size(), Range{});
    cut_run(extents, strides, a, a + len, 0, 0, cur, boxes);
    return boxes;
}

// How the output tail is walked for a destination with given strides: the
// trailing axes from `group` on form runs of consecutive elements that are
// evenly spaced (`unit` bytes apart) in the destination; the axes between
// the matched ones and `group` are walked one position at a time.
struct TailPlan {
    std::size_t group = 0;
    int64_t unit = 0;
    uint64_t run_len = 1;
    bool several_runs = false;
};

// One read of a reshaped region: which leading output axes match input
// axes, and how the rest (the "tail") is cut into input reads that land
// straight in the destination.
class ReshapeRead {
public:
    ReshapeRead(const ArrayStorageAny& input, std::span<const uint64_t> shape, std::span<const Range> index,
                std::span<const std::size_t> extents)
        : input_(input),
          shape_(shape),
          index_(index),
          extents_(extents),
          in_shape_(input.cached_shape().span()),
          in_strides_(element_strides(in_shape_)),
          out_strides_(element_strides(shape)) {
        match_leading_axes();
        // The other output axes and the input axes after the last match hold
        // the same elements in the same row-major order: their tail.
        tail_ = m_ == 0 ? 0 : matched_[m_ - 1] + 1u;
        tail_extents_ = in_shape_.subspan(tail_);
        tail_strides_ = in_strides_.span().subspan(tail_);
        check_unmatched_axes();
    }

    // Whether the region needs several reads into a destination with
    // `strides`: a later read could then find memory that an earlier one
    // wrote (a caller may pass memory that an input lends).
    bool needs_several_reads(const Strides& strides) const {
        const TailPlan plan = plan_for(strides);
        if (plan.several_runs) return true;
        return cut_tail_run(tail_extents_, tail_strides_, first_flat(plan), plan.run_len).size() > 1;
    }

    // Reads the region into `dst`, one input read per box of each run.
    void read_into(StridedBuf& dst, ReadContext& ctx) const {
        const Strides& dst_strides = dst.strides();
        const TailPlan plan = plan_for(dst_strides);
        // The parts of every input request and write view that do not change.
        RangeDyn request = RangeDyn::filled(in_shape_.size(), Range{0, 1});
        Strides view_strides = Strides::filled(in_shape_.size(), 0);
        for (std::size_t i = 0; i < m_; ++i) {
            request[matched_[i]] = index_[i];
            view_strides[matched_[i]] = dst_strides[i];
        }
        const std::size_t n = shape_.size();
        const std::size_t walk_ndim = m_ == n ? 0 : plan.group - m_;
        NdIterExtStridesOffsetMulti<DimDyn, 2> ext;  // 0: destination bytes, 1: output flat index
        ext.strides[0] = PerDim<DimDyn, std::size_t>::filled(walk_ndim, 0);
        ext.strides[1] = PerDim<DimDyn, std::size_t>::filled(walk_ndim, 0);
        DimDyn walk_end;
        for (std::size_t w = 0; w < walk_ndim; ++w) {
            ext.strides[0][w] = static_cast<std::size_t>(dst_strides[m_ + w]);
            ext.strides[1][w] = static_cast<std::size_t>(out_strides_[m_ + w]);
            walk_end.push_back(extents_[m_ + w]);
        }
        ext.offsets[1] = static_cast<std::size_t>(first_flat(plan));
        auto it = NdIter<DimDyn, NdIterExtStridesOffsetMulti<DimDyn, 2>>::new_with_begin(
            DimDyn::filled(walk_ndim, 0), walk_end, std::move(ext));
        for (; !it.done(); it.advance()) {
            const auto& offsets = it.item();
            read_run(dst, ctx, plan, static_cast<int64_t>(offsets[0]), offsets[1], request, view_strides);
        }
    }

private:
    // Leading output axes identical to input axes (length-1 input axes may
    // lie between) are read as they are requested.
    void match_leading_axes() {
        const std::size_t din = in_shape_.size();
        for (std::size_t i = 0, p = 0; i < shape_.size(); ++i) {
            std::size_t j = p;
            while (j < din && !(in_strides_[j] == out_strides_[i] && shape_[i] != 0 && in_shape_[j] >= shape_[i])) ++j;
            if (j == din) break;
            matched_[m_++] = static_cast<uint8_t>(j);
            p = j + 1;
        }
    }

    // Unmatched input axes before the tail have one element (the element
    // counts before and after each match agree), so [0, 1) reads them.
    void check_unmatched_axes() const {
        for (std::size_t j = 0, i = 0; j < tail_; ++j) {
            if (i < m_ && matched_[i] == j) {
                ++i;
                continue;
            }
            QUV_ASSERT(in_shape_[j] == 1);
        }
    }

    TailPlan plan_for(const Strides& strides) const {
        TailPlan plan;
        const std::size_t n = shape_.size();
        if (m_ == n) return plan;  // nothing but matched axes: one run of one element
        std::size_t g = n - 1;
        plan.unit = strides[g];
        while (g > m_) {
            const bool whole = index_[g].begin == 0 && index_[g].end == shape_[g];
            const __int128 want = static_cast<__int128>(plan.unit) * static_cast<__int128>(out_strides_[g - 1]);
            if (!whole || !(extents_[g - 1] == 1 || want == strides[g - 1])) break;
            --g;
        }
        plan.group = g;
        plan.run_len = extents_[g] * out_strides_[g];
        for (std::size_t k = m_; k < g; ++k) plan.several_runs = plan.several_runs || extents_[k] > 1;
        return plan;
    }

    // The output flat index of the region's first run.
    uint64_t first_flat(const TailPlan& plan) const {
        uint64_t a = 0;
        for (std::size_t k = m_; k <= plan.group && k < shape_.size(); ++k) a += index_[k].begin * out_strides_[k];
        return a;
    }

    // The run of plan.run_len elements from output flat index `a`, whose
    // first element goes to byte `dst_offset` of dst: one input read per box.
    void read_run(StridedBuf& dst, ReadContext& ctx, const TailPlan& plan, int64_t dst_offset, uint64_t a,
                  RangeDyn& request, Strides& view_strides) const {
        const TailBoxes boxes = cut_tail_run(tail_extents_, tail_strides_, a, plan.run_len);
        for (const TailBox& box : boxes) {
            for (std::size_t t = 0; t < tail_extents_.size(); ++t) {
                const Range r = box.ranges[t];
                request[tail_ + t] = r;
                view_strides[tail_ + t] = r.end - r.begin > 1 ? static_cast<int64_t>(tail_strides_[t]) * plan.unit : 0;
            }
            const __int128 offset =
                static_cast<__int128>(dst_offset) + static_cast<__int128>(box.flat - a) * plan.unit;
            StridedBuf view = view_from(dst, offset, view_strides);
            input_.read_data(request.span(), ctx, &view);
        }
    }

    const ArrayStorageAny& input_;
    std::span<const uint64_t> shape_;
    std::span<const Range> index_;
    std::span<const std::size_t> extents_;
    std::span<const uint64_t> in_shape_;
    const DimDyn in_strides_;
    const DimDyn out_strides_;
    std::array<uint8_t, NDIM_MAX> matched_{};
    std::size_t m_ = 0;
    std::size_t tail_ = 0;
    std::span<const uint64_t> tail_extents_;
    std::span<const uint64_t> tail_strides_;
};

}  // namespace

Reshape Reshape::create(ArrayStorageAny input, std::span<const uint64_t> shape) {
    check_ndim(shape.size());
    const DimDyn& in_shape = input.cached_shape();
    uint64_t in_count = 1;
    for (uint64_t e : in_shape)
        if (__builtin_mul_overflow(in_count, e, &in_count)) [[unlikely]]
            panic("element count of a node overflowed u64");
    uint64_t count = 1;
    for (uint64_t e : shape)
        if (__builtin_mul_overflow(count, e, &count)) [[unlikely]] throw reshape_fail(in_shape.span(), shape);
    if (count != in_count) [[unlikely]] throw reshape_fail(in_shape.span(), shape);

    // Layout of the new shape: an output axis whose element stride is that
    // of an input axis keeps that axis's blocking and scale position.
    const std::size_t n = shape.size();
    const ArraySpecDynamic& in_spec = *input.cached_spec().dynamic_part;
    const DimDyn in_strides = element_strides(in_shape.span());
    const DimDyn out_strides = element_strides(shape);
    constexpr uint8_t NONE = UINT8_MAX;
    std::array<uint8_t, NDIM_MAX> corr;
    corr.fill(NONE);
    std::size_t p = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (p < in_shape.size() && in_strides[p] != out_strides[i]) ++p;
        if (p == in_shape.size()) break;
        corr[i] = static_cast<uint8_t>(p);
    }

    ArraySpecDynamic spec;
    spec.read_cost = in_spec.read_cost;
    spec.block_shape_fixed_dims = DimBitmap::none(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (corr[i] == NONE) {
            spec.block_shape.push_back(1);
            continue;
        }
        const std::size_t j = corr[i];
        const uint32_t extent = std::min(saturate_u32(shape[i]), in_spec.block_shape[j]);
        spec.block_shape.push_back(extent == 0 ? 1 : extent);
        spec.block_shape_fixed_dims.set(i, in_spec.block_shape_fixed_dims.get(j) && in_shape[j] == shape[i]);
    }
    std::array<uint8_t, NDIM_MAX> order_pos;
    order_pos.fill(NONE);
    for (std::size_t q = 0; q < in_spec.read_shape_scale_order.size(); ++q) {
        const uint8_t axis = in_spec.read_shape_scale_order[q];
        if (axis < NDIM_MAX && order_pos[axis] == NONE) order_pos[axis] = static_cast<uint8_t>(q);
    }
    for (std::size_t i = 0; i < n; ++i) spec.read_shape_scale_order.push_back(static_cast<uint8_t>(i));
    auto key = [&](uint8_t i) { return corr[i] == NONE ? NONE : order_pos[corr[i]]; };
    std::stable_sort(spec.read_shape_scale_order.begin(), spec.read_shape_scale_order.end(),
                     [&](uint8_t x, uint8_t y) { return key(x) < key(y); });

    return Reshape(std::move(input), dim_dyn_from_slice(shape), std::move(spec));
}

StridedBuf Reshape::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    const Dtype& dtype = input_.cached_dtype();
    const Extents extents = checked_region(shape_.span(), index, out, dtype.itemsize());
    if (has_zero_extent(extents.span()))
        return region_output(out, ctx, extents.span(), dtype);

    const ReshapeRead read(input_, shape_.span(), index, extents.span());
    // Several reads into a caller's buffer are collected in a buffer of our
    // own first, then copied over.
    const bool staged = out != nullptr && read.needs_several_reads(out->strides());
    StridedBuf dst = materialize_out_buf(staged ? nullptr : out, ctx.pool(), extents.span(), dtype.itemsize(),
                                         dtype.alignment().value());
    read.read_into(dst, ctx);
    if (!staged) return dst;
    StridedBuf result = out->borrow_mut();
    result.copy_from(dst.data(), dst.strides().span(), extents.span(), dtype);
    return result;
}

}  // namespace quv
