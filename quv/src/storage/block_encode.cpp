#include "storage/block_encode.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "storage/layout_hints.h"
#include "mem/aligned_vec.h"
#include "base/format.h"
#include "nd/iter/tiles.h"
#include "storage/region_memo.h"

namespace quv {

namespace {

// The work buffers serve the filters' wide loads and the dtype's alignment.
constexpr std::size_t WORK_MIN_ALIGNMENT = 64;

void mark_covered(const Dtype& dtype, std::size_t base, std::vector<uint8_t>& covered) {
    const std::size_t end = std::min(covered.size(), base + dtype.itemsize());
    if (base >= end) return;
    if (dtype.is_scalar()) {
        std::fill(covered.begin() + static_cast<std::ptrdiff_t>(base), covered.begin() + static_cast<std::ptrdiff_t>(end),
                  uint8_t{1});
        return;
    }
    std::size_t reps = 1;
    for (uint16_t e : dtype.shape()) reps *= e;
    if (reps == 0) return;
    const std::size_t base_size = dtype.itemsize() / reps;
    for (std::size_t r = 0; r < reps; ++r)
        for (const DtypeField& f : dtype.fields()) mark_covered(f.dtype, base + r * base_size + f.offset, covered);
}

[[noreturn, gnu::cold, gnu::noinline]] void block_items_overflow(const BlockShape& b) {
    throw Error(format("block_shape {} has more than {} items per block", format_list(b.span()),
                       std::numeric_limits<uint32_t>::max()),
                ErrorKind::InvalidArgument);
}

[[noreturn, gnu::cold, gnu::noinline]] void block_bytes_overflow(uint32_t items, uint16_t itemsize) {
    throw Error(format("a block of {} items of {} bytes is too large", items, itemsize), ErrorKind::InvalidArgument);
}

[[noreturn, gnu::cold, gnu::noinline]] void padded_items_overflow(std::span<const uint64_t> shape,
                                                                  const BlockShape& b) {
    throw Error(format("array of shape {} cut into blocks of {} has more items than a block table can count",
                       format_list(shape), format_list(b.span())),
                ErrorKind::InvalidArgument);
}

}  // namespace

Error compressed_block_too_long(std::size_t n) {
    return Error(format("compressed block of {} bytes exceeds the largest recordable block length of {} bytes", n,
                        std::numeric_limits<uint32_t>::max()),
                 ErrorKind::CodecError);
}

BlockEncodeWalk::Grid BlockEncodeWalk::make_grid(std::span<const uint64_t> shape, const BlockShape& b) {
    const std::size_t ndim = shape.size();
    QUV_ASSERT(b.size() == ndim);
    // A caller may fix a block shape whose item count passes tuning but not
    // the 32-bit block size field.
    Grid g;
    for (uint32_t e : b) {
        QUV_ASSERT(e >= 1);
        if (__builtin_mul_overflow(g.block_items, e, &g.block_items)) [[unlikely]] block_items_overflow(b);
    }
    uint64_t padded_items = 1;
    for (std::size_t d = 0; d < ndim; ++d) {
        g.blocks.push_back(ceil_div(shape[d], b[d]));
        uint64_t padded = 0;
        if (__builtin_mul_overflow(g.blocks[d], uint64_t{b[d]}, &padded) ||
            __builtin_mul_overflow(padded_items, padded, &padded_items)) [[unlikely]]
            padded_items_overflow(shape, b);
        // Bounded by the padded item count, which did not overflow.
        g.nblocks *= g.blocks[d];
    }
    g.strides = DimDyn::filled(ndim, 1);
    for (std::size_t d = ndim; d-- > 1;) g.strides[d - 1] = g.strides[d] * g.blocks[d];
    return g;
}

BlockEncodeWalk::BlockEncodeWalk(const ArrayStorageAny& source, const BlockShape& block_shape,
                                 const EncoderParams& codec)
    : src_(source),
      block_shape_(block_shape),
      grid_(make_grid(source.cached_shape().span(), block_shape)),
      encoder_(codec, source.cached_dtype()),
      config_{source.cached_dtype(), codec.filters()},
      copier_(source.cached_dtype()) {
    const std::size_t ndim = block_shape_.size();
    const uint16_t itemsize = src_.cached_dtype().itemsize();
    if (__builtin_mul_overflow(std::size_t{grid_.block_items}, std::size_t{itemsize}, &block_bytes_)) [[unlikely]]
        block_bytes_overflow(grid_.block_items, itemsize);
    block_strides_ = Strides::filled(ndim, 0);
    int64_t s = itemsize;
    for (std::size_t d = ndim; d-- > 0;) {
        block_strides_[d] = s;
        s *= block_shape_[d];  // at most block_bytes
    }
    bound_ = Encoder::encode_bound(block_bytes_);
    find_gaps();
    plan_regions();
}

// The bytes of a struct item that lie in no field. A field-by-field copy
// leaves them as the block buffer had them, so they are cleared to keep every
// encoded byte defined and the blocks a function of the values.
void BlockEncodeWalk::find_gaps() {
    const Dtype& dtype = src_.cached_dtype();
    if (dtype.is_scalar()) return;
    std::vector<uint8_t> covered(dtype.itemsize(), 0);
    mark_covered(dtype, 0, covered);
    for (std::size_t i = 0; i < covered.size();) {
        if (covered[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < covered.size() && !covered[j]) ++j;
        gaps_.push_back(Gap{static_cast<uint32_t>(i), static_cast<uint32_t>(j - i)});
        i = j;
    }
}

// Region shape in whole blocks, from the source's own grain and read budget,
// so that each read asks the source for whole blocks; steered into the budget
// innermost axis first.
void BlockEncodeWalk::plan_regions() {
    const std::size_t ndim = block_shape_.size();
    const BlockShape& b = block_shape_;
    const ArraySpec src_spec = src_.cached_spec();
    const BlockShape& src_b = src_spec.block_shape();
    for (std::size_t d = 0; d < ndim; ++d)
        region_blocks_.push_back(d < src_b.size() ? std::max<uint32_t>(src_b[d] / b[d], 1) : 1);
    const ReadSize src_read = src_spec.read_size();
    const uint64_t min_blocks = std::max<uint64_t>(src_read.min / block_bytes_, 1);
    const uint64_t max_blocks = std::max<uint64_t>(src_read.max / block_bytes_, 1);
    const ScaleOrder order = read_shape_heuristic(ndim);
    scale_read_shape(region_blocks_.span(), grid_.blocks.span(), grid_.blocks.span(), min_blocks, max_blocks,
                     order.span());
    for (std::size_t d = 0; d < ndim; ++d) {
        QUV_ASSERT(region_blocks_[d] >= 1);
        region_blocks_[d] = std::min<uint64_t>(region_blocks_[d], std::max<uint64_t>(grid_.blocks[d], 1));
        region_shape_.push_back(region_blocks_[d] * b[d]);
    }
}

// The work buffers grow zeroed and are never shrunk, so no byte that is
// encoded is uninitialised.
struct BlockEncodeWalk::Work {
    AlignedBytes block;
    AlignedBytes frame;
};

void BlockEncodeWalk::run(ReadContext& ctx, const Emit& emit) {
    const DimDyn& shape = src_.cached_shape();
    const std::size_t ndim = shape.size();
    const RuntimeAlign work_align(std::max<std::size_t>(src_.cached_dtype().alignment().value(), WORK_MIN_ALIGNMENT));
    Work work{AlignedBytes(work_align), AlignedBytes(work_align)};
    work.block.resize_zeroed(block_bytes_);
    work.frame.resize_zeroed(bound_);

    // A node that feeds several others, or a reduction that several regions
    // ask for the same region, is computed once per region.
    const RegionMemoScope memo(ctx, src_);

    RangeDyn whole;
    for (uint64_t e : shape) whole.push_back(Range{0, e});
    for_each_tile(whole.span(), region_shape_.span(), [&](std::span<const Range> ranges, std::span<const uint64_t> k) {
        uint64_t base = 0;  // number of the region's first block
        for (std::size_t d = 0; d < ndim; ++d) base += k[d] * region_blocks_[d] * grid_.strides[d];
        encode_region(ctx, ranges, base, work, emit);
    });
}

void BlockEncodeWalk::encode_region(ReadContext& ctx, std::span<const Range> ranges, uint64_t base, Work& work,
                                    const Emit& emit) {
    const std::size_t ndim = ranges.size();
    const BlockShape& b = block_shape_;
    DimDyn e64;
    for (const Range& r : ranges) e64.push_back(r.end - r.begin);

    // The region in whatever layout the source hands it over: a view of the
    // source's own memory when it has one (an in-memory array is then read
    // once, by the block copier), else a pooled buffer.
    (void)check_shape_overflow(e64.span(), src_.cached_dtype().itemsize());
    const StridedBuf region = src_.read_data(ranges, ctx, nullptr);
    const std::span<const uint8_t> region_bytes = region.data();
    const Strides& rstrides = region.strides();
    QUV_ASSERT(rstrides.size() == ndim);

    // The region's blocks in C order.
    RangeDyn whole;
    DimDyn bshape;
    for (std::size_t d = 0; d < ndim; ++d) {
        whole.push_back(Range{0, e64[d]});
        bshape.push_back(b[d]);
    }
    InlineVec<std::size_t, NDIM_MAX> box = InlineVec<std::size_t, NDIM_MAX>::filled(ndim, 0);
    for_each_tile(whole.span(), bshape.span(), [&](std::span<const Range> block, std::span<const uint64_t> q) {
        uint64_t index = base;
        std::size_t src_off = 0;
        bool edge = false;
        for (std::size_t d = 0; d < ndim; ++d) {
            index += q[d] * grid_.strides[d];
            src_off += static_cast<std::size_t>(block[d].begin) * static_cast<std::size_t>(rstrides[d]);
            box[d] = static_cast<std::size_t>(block[d].len());
            edge |= box[d] != b[d];
        }
        encode_block(index, region_bytes.subspan(src_off), rstrides.span(), box.span(), edge, work, emit);
    });
}

void BlockEncodeWalk::encode_block(uint64_t index, std::span<const uint8_t> src, std::span<const int64_t> src_strides,
                                   std::span<const std::size_t> box, bool edge, Work& work, const Emit& emit) {
    // An edge block's items sit in its leading corner; the rest of it is zero.
    if (edge) std::memset(work.block.data(), 0, block_bytes_);
    const bool any_empty = std::find(box.begin(), box.end(), std::size_t{0}) != box.end();
    if (!any_empty) copier_.copy(src, work.block.span(), box, src_strides, block_strides_.span(), src_.cached_dtype());
    if (!gaps_.empty()) {
        uint8_t* item = work.block.data();
        const uint16_t itemsize = src_.cached_dtype().itemsize();
        for (uint32_t i = 0; i < grid_.block_items; ++i, item += itemsize)
            for (const Gap& gap : gaps_) std::memset(item + gap.offset, 0, gap.len);
    }
    const std::size_t n = encoder_.encode(work.block.span(), work.frame.span());
    if (n > std::numeric_limits<uint32_t>::max()) [[unlikely]] throw compressed_block_too_long(n);
    emit(index, work.frame.span().first(n));
}

}  // namespace quv
