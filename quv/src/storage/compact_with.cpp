// The compaction driver: any array, read region by region, cut along the
// block grid and compressed block by block into a new in-memory table.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "codec/codec.h"
#include "storage/compact.h"
#include "storage/layout_hints.h"
#include "util/aligned_vec.h"
#include "util/format.h"
#include "util/iter/block.h"
#include "util/iter/nd.h"
#include "util/nd_copy.h"

namespace quv {

namespace {

// The work buffers serve the filters' wide loads and the dtype's alignment.
constexpr std::size_t WORK_MIN_ALIGNMENT = 64;

// A byte range of an item that no scalar field covers.
struct Gap {
    uint32_t offset;
    uint32_t len;
};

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

// The padding of a struct dtype: copies may carry whatever the source left
// there, so blocks clear it to keep compressed bytes a function of the
// field values alone.
std::vector<Gap> padding_gaps(const Dtype& dtype) {
    std::vector<Gap> gaps;
    if (dtype.is_scalar()) return gaps;
    std::vector<uint8_t> covered(dtype.itemsize(), 0);
    mark_covered(dtype, 0, covered);
    for (std::size_t i = 0; i < covered.size();) {
        if (covered[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < covered.size() && !covered[j]) ++j;
        gaps.push_back(Gap{static_cast<uint32_t>(i), static_cast<uint32_t>(j - i)});
        i = j;
    }
    return gaps;
}

[[gnu::cold, gnu::noinline]] Error block_items_overflow(const BlockShape& b) {
    return Error(format("block_shape {} has more than {} items per block", format_list(b.span()),
                        std::numeric_limits<uint32_t>::max()),
                 ErrorKind::InvalidArgument);
}

[[gnu::cold, gnu::noinline]] Error block_bytes_overflow(uint32_t items, uint16_t itemsize) {
    return Error(format("a block of {} items of {} bytes is too large", items, itemsize),
                 ErrorKind::InvalidArgument);
}

[[gnu::cold, gnu::noinline]] Error padded_items_overflow(const DimDyn& shape, const BlockShape& b) {
    return Error(format("array of shape {} cut into blocks of {} has more items than a block table can count",
                        format_list(shape.span()), format_list(b.span())),
                 ErrorKind::InvalidArgument);
}

[[gnu::cold, gnu::noinline]] Error compressed_block_too_long(std::size_t n) {
    return Error(format("compressed block of {} bytes exceeds the largest recordable block length of {} bytes", n,
                        std::numeric_limits<uint32_t>::max()),
                 ErrorKind::CodecError);
}

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

}  // namespace

Array<Compact> compact_with(const Array<ArrayStorageAny>& source, ReadContext& ctx, ArrayParams params) {
    const ArrayStorageAny& src = source.storage();
    const DimDyn& shape = src.cached_shape();
    const Dtype& dtype = src.cached_dtype();
    const ArraySpec src_spec = src.cached_spec();
    const std::size_t ndim = shape.size();

    // 1. Parameters: the caller's, the source's for what is unset, then tuned.
    params.override_from_storage(src_spec);
    params.tune(shape.span(), dtype);
    QUV_ASSERT(params.block_shape().has_value());
    const BlockShape b = *params.block_shape();
    QUV_ASSERT(b.size() == ndim);
    const uint16_t itemsize = dtype.itemsize();
    // The region and block sizes below are products of the shape: refuse an
    // array whose byte size does not fit before computing any of them.
    check_shape_overflow(shape.span(), itemsize);

    // 2. Grid. Block extents are >= 1 after tuning; the counts are checked,
    // since a caller may fix both the block shape and the block size.
    uint32_t block_size = 1;
    for (uint32_t e : b) {
        QUV_ASSERT(e >= 1);
        if (__builtin_mul_overflow(block_size, e, &block_size)) [[unlikely]] throw block_items_overflow(b);
    }
    DimDyn g;
    uint64_t nblocks = 1;
    uint64_t padded_items = 1;
    for (std::size_t d = 0; d < ndim; ++d) {
        g.push_back(ceil_div(shape[d], b[d]));
        // Never overflows: g[d] <= shape[d], whose product was checked.
        nblocks *= g[d];
        uint64_t padded = 0;
        if (__builtin_mul_overflow(g[d], uint64_t{b[d]}, &padded) ||
            __builtin_mul_overflow(padded_items, padded, &padded_items)) [[unlikely]]
            throw padded_items_overflow(shape, b);
    }
    DimDyn gs = DimDyn::filled(ndim, 1);
    for (std::size_t d = ndim; d-- > 1;) gs[d - 1] = gs[d] * g[d];

    // 3. Encoder, codec configuration of the table, copier.
    const EncoderParams codec = params.encoder() ? *params.encoder() : EncoderParams();
    Encoder encoder(codec, dtype);
    DecoderCodecConfig config{dtype, codec.filters()};
    std::size_t block_bytes = 0;
    if (__builtin_mul_overflow(std::size_t{block_size}, std::size_t{itemsize}, &block_bytes)) [[unlikely]]
        throw block_bytes_overflow(block_size, itemsize);
    Strides bstrides = Strides::filled(ndim, 0);
    {
        int64_t s = itemsize;
        for (std::size_t d = ndim; d-- > 0;) {
            bstrides[d] = s;
            s *= b[d];  // <= block_bytes
        }
    }
    const std::size_t bound = Encoder::encode_bound(block_bytes);
    const NdCopier copier(dtype);
    const std::vector<Gap> gaps = padding_gaps(dtype);

    // 4. Read shape in blocks: the source's own grain, steered into the
    // source's read size budget, innermost axis first.
    const BlockShape& src_b = src_spec.block_shape();
    DimDyn rb;
    for (std::size_t d = 0; d < ndim; ++d) rb.push_back(d < src_b.size() ? std::max<uint32_t>(src_b[d] / b[d], 1) : 1);
    const ReadSize src_read = src_spec.read_size();
    const uint64_t min_blocks = std::max<uint64_t>(src_read.min / block_bytes, 1);
    const uint64_t max_blocks = std::max<uint64_t>(src_read.max / block_bytes, 1);
    const ScaleOrder order = read_shape_heuristic(ndim);
    scale_read_shape(rb.span(), g.span(), g.span(), min_blocks, max_blocks, order.span());
    DimDyn region_shape;  // R, in items
    for (std::size_t d = 0; d < ndim; ++d) {
        QUV_ASSERT(rb[d] >= 1);
        region_shape.push_back(std::min<uint64_t>(rb[d], std::max<uint64_t>(g[d], 1)) * b[d]);
        rb[d] = region_shape[d] / b[d];
    }

    // 5. Work buffers (grow-only, zeroed as they grow) and the table builder.
    const RuntimeAlign work_align(std::max<std::size_t>(dtype.alignment().value(), WORK_MIN_ALIGNMENT));
    AlignedBytes region_buf(work_align);
    AlignedBytes block_buf(work_align);
    AlignedBytes out_buf(work_align);
    std::vector<uint8_t> data;
    const uint64_t nrecords = nblocks / 2 + nblocks % 2;
    if (nrecords > std::vector<BlockLocation2>().max_size()) [[unlikely]] throw std::bad_alloc();
    std::vector<BlockLocation2> locations(static_cast<std::size_t>(nrecords));

    // 6. Regions of shape R in C order; none when an extent is 0.
    bool empty = false;
    for (uint64_t e : shape) empty |= e == 0;
    if (!empty) {
        DimDyn zeros = DimDyn::filled(ndim, 0);
        DimDyn region_grid;
        for (std::size_t d = 0; d < ndim; ++d) region_grid.push_back(ceil_div(shape[d], region_shape[d]));
        auto regions = with_block_offset_size_ext(NdIterBuilder<DimDyn>(zeros, region_grid), zeros.span(),
                                                  shape.span(), region_shape.span())
                           .build();
        RangeDyn ranges = RangeDyn::filled(ndim, Range{});
        InlineVec<std::size_t, NDIM_MAX> e = InlineVec<std::size_t, NDIM_MAX>::filled(ndim, 0);
        for (; !regions.done(); regions.advance()) {
            const DimDyn& p = regions.index();
            const DimDyn& size = regions.item().size;
            uint64_t first = 0;
            DimDyn e64;
            for (std::size_t d = 0; d < ndim; ++d) {
                ranges[d] = Range{p[d] * region_shape[d], p[d] * region_shape[d] + size[d]};
                e[d] = static_cast<std::size_t>(size[d]);
                e64.push_back(size[d]);
                first += p[d] * rb[d] * gs[d];
            }

            // 6.1-6.2: the region, read into the region buffer in C order.
            const std::size_t region_bytes = static_cast<std::size_t>(check_shape_overflow(e64.span(), itemsize));
            region_buf.resize_zeroed(region_bytes);
            const Strides rstrides = c_order_strides(e.span(), itemsize);
            {
                StridedBuf view = StridedBuf::view_mut(region_buf.data(), region_bytes, rstrides);
                // Whatever it returns is released at once: with an out
                // buffer, the data are in the region buffer.
                (void)src.read_data(ranges.span(), ctx, &view);
            }

            // 6.3-6.4: the region's blocks in C order.
            DimDyn rblocks;
            for (std::size_t d = 0; d < ndim; ++d) rblocks.push_back(ceil_div(size[d], b[d]));
            DimDyn bshape;
            for (uint32_t x : b) bshape.push_back(x);
            auto blocks = with_block_offset_size_ext(NdIterBuilder<DimDyn>(zeros, rblocks), zeros.span(),
                                                     e64.span(), bshape.span())
                              .build();
            InlineVec<std::size_t, NDIM_MAX> c = InlineVec<std::size_t, NDIM_MAX>::filled(ndim, 0);
            for (; !blocks.done(); blocks.advance()) {
                const DimDyn& q = blocks.index();
                const DimDyn& csize = blocks.item().size;
                uint64_t i = first;
                std::size_t src_off = 0;
                bool edge = false;
                bool any_empty = false;
                for (std::size_t d = 0; d < ndim; ++d) {
                    i += q[d] * gs[d];
                    src_off += static_cast<std::size_t>(q[d] * b[d]) * static_cast<std::size_t>(rstrides[d]);
                    c[d] = static_cast<std::size_t>(csize[d]);
                    edge |= csize[d] != b[d];
                    any_empty |= csize[d] == 0;
                }

                block_buf.resize_zeroed(block_bytes);
                // The part of an edge block outside the array is zero.
                if (edge) std::memset(block_buf.data(), 0, block_bytes);
                if (!any_empty) {
                    copier.copy(region_buf.span().subspan(src_off), block_buf.span(), c.span(), rstrides.span(),
                                bstrides.span(), dtype);
                }
                if (!gaps.empty()) {
                    uint8_t* item = block_buf.data();
                    for (uint32_t k = 0; k < block_size; ++k, item += itemsize)
                        for (const Gap& gap : gaps) std::memset(item + gap.offset, 0, gap.len);
                }

                out_buf.resize_zeroed(bound);
                const std::size_t n = encoder.encode(block_buf.span(), out_buf.span());
                if (n > std::numeric_limits<uint32_t>::max()) [[unlikely]] throw compressed_block_too_long(n);
                const uint64_t offset = data.size();
                data.insert(data.end(), out_buf.data(), out_buf.data() + n);
                BlockLocation2& loc = locations[static_cast<std::size_t>(i / 2)];
                loc.offset[i % 2] = offset;
                loc.len[i % 2] = static_cast<uint32_t>(n);
            }
        }
    }

    // 8-11. The table, then the storage with the tuned parameters.
    BlockTable<Owned> table = BlockTable<Owned>::create(Owned::DataSection(std::move(data)),
                                                        Owned::LocationSection(std::move(locations)), nblocks,
                                                        block_size, std::move(config));
    Compact compact = Compact::create(std::move(table), shape, params);
    QUV_ASSERT(compact.block_shape() == b);
    return Array<Compact>(std::move(compact));
}

}  // namespace quv
