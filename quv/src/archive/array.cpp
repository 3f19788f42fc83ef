#include "archive/array.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "archive/common.h"
#include "codec/codec.h"
#include "storage/layout_hints.h"
#include "util/aligned_vec.h"
#include "util/format.h"
#include "util/iter/block.h"
#include "util/iter/nd.h"
#include "util/nd_copy.h"

namespace quv::archive {

namespace {

// The work buffers serve the filters' wide loads and the dtype's alignment.
constexpr std::size_t WORK_MIN_ALIGNMENT = 64;

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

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

// The bytes of a struct item that lie in no field. A field-by-field copy
// leaves them as the block buffer had them, so they are cleared to keep
// every written byte defined and the blocks a function of the values.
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

[[noreturn, gnu::cold, gnu::noinline]] void block_items_overflow(const BlockShape& b) {
    throw Error(format("block_shape {} has more than {} items per block", format_list(b.span()),
                       std::numeric_limits<uint32_t>::max()),
                ErrorKind::InvalidArgument);
}

[[noreturn, gnu::cold, gnu::noinline]] void block_bytes_overflow(uint32_t items, uint16_t itemsize) {
    throw Error(format("a block of {} items of {} bytes is too large", items, itemsize), ErrorKind::InvalidArgument);
}

[[noreturn, gnu::cold, gnu::noinline]] void padded_items_overflow(const DimDyn& shape, const BlockShape& b) {
    throw Error(format("array of shape {} cut into blocks of {} has more items than a block table can count",
                       format_list(shape.span()), format_list(b.span())),
                ErrorKind::InvalidArgument);
}

[[noreturn, gnu::cold, gnu::noinline]] void refuse(std::string message) {
    throw Error(std::move(message), ErrorKind::InvalidArchive);
}

}  // namespace

void write_to_with(const Array<ArrayStorageAny>& source, BufWriter& sink, ArrayParams params, ReadContext& ctx) {
    const ArrayStorageAny& src = source.storage();
    const DimDyn shape = src.cached_shape();
    const Dtype& dtype = src.cached_dtype();
    const ArraySpec src_spec = src.cached_spec();
    const std::size_t ndim = shape.size();

    // 1. The magic and the file metadata go out before anything is checked.
    ArchiveWriter writer(sink, schema::ArchiveType::ArrayV1);

    // 2. Parameters: the caller's, the source's for what is unset, tuned.
    params.override_from_storage(src_spec);
    params.tune(shape.span(), dtype);
    QUV_ASSERT(params.block_shape().has_value());
    const BlockShape b = *params.block_shape();
    QUV_ASSERT(b.size() == ndim);
    const uint16_t itemsize = dtype.itemsize();

    // 3. Block grid. A caller may fix a block shape whose item count passes
    // tuning but not the 32-bit block size field.
    uint32_t block_items = 1;
    for (uint32_t e : b) {
        QUV_ASSERT(e >= 1);
        if (__builtin_mul_overflow(block_items, e, &block_items)) [[unlikely]] block_items_overflow(b);
    }
    DimDyn grid;
    uint64_t nblocks = 1;
    uint64_t padded_items = 1;
    for (std::size_t d = 0; d < ndim; ++d) {
        grid.push_back(ceil_div(shape[d], b[d]));
        uint64_t padded = 0;
        if (__builtin_mul_overflow(grid[d], uint64_t{b[d]}, &padded) ||
            __builtin_mul_overflow(padded_items, padded, &padded_items)) [[unlikely]]
            padded_items_overflow(shape, b);
        // Bounded by the padded item count, which did not overflow.
        nblocks *= grid[d];
    }
    DimDyn gstride = DimDyn::filled(ndim, 1);
    for (std::size_t d = ndim; d-- > 1;) gstride[d - 1] = gstride[d] * grid[d];

    // 4. Encoder, codec configuration, layout of one block, copier.
    const EncoderParams codec = params.encoder() ? *params.encoder() : EncoderParams();
    Encoder encoder(codec, dtype);
    const DecoderCodecConfig config{dtype, codec.filters()};
    std::size_t block_bytes = 0;
    if (__builtin_mul_overflow(std::size_t{block_items}, std::size_t{itemsize}, &block_bytes)) [[unlikely]]
        block_bytes_overflow(block_items, itemsize);
    Strides bstrides = Strides::filled(ndim, 0);
    {
        int64_t s = itemsize;
        for (std::size_t d = ndim; d-- > 0;) {
            bstrides[d] = s;
            s *= b[d];  // at most block_bytes
        }
    }
    const std::size_t bound = Encoder::encode_bound(block_bytes);
    const NdCopier copier(dtype);
    const std::vector<Gap> gaps = padding_gaps(dtype);

    // 5. Region shape in whole blocks, from the source's own grain and read
    // budget, so that each read asks the source for whole output blocks.
    const BlockShape& src_b = src_spec.block_shape();
    DimDyn rb;
    for (std::size_t d = 0; d < ndim; ++d) rb.push_back(d < src_b.size() ? std::max<uint32_t>(src_b[d] / b[d], 1) : 1);
    const ReadSize src_read = src_spec.read_size();
    const uint64_t min_blocks = std::max<uint64_t>(src_read.min / block_bytes, 1);
    const uint64_t max_blocks = std::max<uint64_t>(src_read.max / block_bytes, 1);
    const ScaleOrder order = read_shape_heuristic(ndim);
    scale_read_shape(rb.span(), grid.span(), grid.span(), min_blocks, max_blocks, order.span());
    DimDyn region_shape;
    for (std::size_t d = 0; d < ndim; ++d) {
        QUV_ASSERT(rb[d] >= 1);
        rb[d] = std::min<uint64_t>(rb[d], std::max<uint64_t>(grid[d], 1));
        region_shape.push_back(rb[d] * b[d]);
    }

    // 6. Headers, zero descriptor, padding; the sink then stands at the
    // data section.
    {
        schema::ArrayHeader header;
        header.shape.assign(shape.begin(), shape.end());
        header.block_shape.assign(b.begin(), b.end());
        writer.write_message(header);
    }
    BlockArchiveWriter blocks = BlockArchiveWriter::start(writer, nblocks, block_items, config);

    // 7. Regions in C order; none when an extent is 0. The work buffers grow
    // zeroed and are never shrunk, so no byte the file receives is
    // uninitialised.
    const RuntimeAlign work_align(std::max<std::size_t>(dtype.alignment().value(), WORK_MIN_ALIGNMENT));
    AlignedBytes region_buf(work_align);
    AlignedBytes block_buf(work_align);
    AlignedBytes out_buf(work_align);
    block_buf.resize_zeroed(block_bytes);
    out_buf.resize_zeroed(bound);

    bool empty = false;
    for (uint64_t e : shape) empty |= e == 0;
    if (!empty) {
        const DimDyn zeros = DimDyn::filled(ndim, 0);
        DimDyn region_grid;
        for (std::size_t d = 0; d < ndim; ++d) region_grid.push_back(ceil_div(shape[d], region_shape[d]));
        DimDyn bshape;
        for (uint32_t x : b) bshape.push_back(x);
        auto regions = with_block_offset_size_ext(NdIterBuilder<DimDyn>(zeros, region_grid), zeros.span(),
                                                  shape.span(), region_shape.span())
                           .build();
        RangeDyn ranges = RangeDyn::filled(ndim, Range{});
        InlineVec<std::size_t, NDIM_MAX> extent = InlineVec<std::size_t, NDIM_MAX>::filled(ndim, 0);
        InlineVec<std::size_t, NDIM_MAX> box = InlineVec<std::size_t, NDIM_MAX>::filled(ndim, 0);
        for (; !regions.done(); regions.advance()) {
            const DimDyn& k = regions.index();
            const DimDyn& size = regions.item().size;
            uint64_t base = 0;
            DimDyn e64;
            for (std::size_t d = 0; d < ndim; ++d) {
                const uint64_t o = k[d] * region_shape[d];
                ranges[d] = Range{o, o + size[d]};
                extent[d] = static_cast<std::size_t>(size[d]);
                e64.push_back(size[d]);
                base += k[d] * rb[d] * gstride[d];
            }

            // 7.1-7.3: the region, read straight into the region buffer.
            const std::size_t region_bytes = static_cast<std::size_t>(check_shape_overflow(e64.span(), itemsize));
            region_buf.resize_zeroed(region_bytes);
            const Strides rstrides = c_order_strides(extent.span(), itemsize);
            {
                StridedBuf view = StridedBuf::view_mut(region_buf.data(), region_bytes, rstrides);
                // With an out buffer the items are in the region buffer;
                // what read_data returns is released unread.
                (void)src.read_data(ranges.span(), ctx, &view);
            }

            // 7.5: the region's blocks in C order.
            DimDyn counts;
            for (std::size_t d = 0; d < ndim; ++d) counts.push_back(ceil_div(size[d], b[d]));
            auto it = with_block_offset_size_ext(NdIterBuilder<DimDyn>(zeros, counts), zeros.span(), e64.span(),
                                                 bshape.span())
                          .build();
            for (; !it.done(); it.advance()) {
                const DimDyn& q = it.index();
                const DimDyn& x = it.item().size;
                uint64_t index = base;
                std::size_t src_off = 0;
                bool edge = false;
                for (std::size_t d = 0; d < ndim; ++d) {
                    index += q[d] * gstride[d];
                    src_off += static_cast<std::size_t>(q[d] * b[d]) * static_cast<std::size_t>(rstrides[d]);
                    box[d] = static_cast<std::size_t>(x[d]);
                    edge |= x[d] != b[d];
                }
                // An edge block's items sit in its leading corner; the rest
                // of it is zero.
                if (edge) std::memset(block_buf.data(), 0, block_bytes);
                copier.copy(region_buf.span().subspan(src_off), block_buf.span(), box.span(), rstrides.span(),
                            bstrides.span(), dtype);
                if (!gaps.empty()) {
                    uint8_t* item = block_buf.data();
                    for (uint32_t i = 0; i < block_items; ++i, item += itemsize)
                        for (const Gap& gap : gaps) std::memset(item + gap.offset, 0, gap.len);
                }
                const std::size_t n = encoder.encode(block_buf.span(), out_buf.span());
                blocks.append(index, out_buf.span().first(n));
            }
        }
    }

    // 8. The table and the descriptor, then the sink's own flush.
    std::move(blocks).finalize();
    sink.flush();
}

template <BlockTableStorageRead R>
ArrayBlockTableStorageBase<typename R::Backing> read_array(BufReader& source, std::optional<uint64_t> len,
                                                           ArrayParams params, bool strict, const R& sections) {
    ArchiveReader reader(source, len);

    const schema::FileMetadata meta = reader.read_file_meta();
    if (meta.archive_type != static_cast<int32_t>(schema::ArchiveType::ArrayV1)) {
        refuse(format("unexpected quv file type: expected ArrayV1, actual {}",
                      schema::archive_type_debug(meta.archive_type)));
    }

    const schema::ArrayHeader header = reader.read_message<schema::ArrayHeader>();
    const ArrayGeometry g = check_array_geometry(header.shape, header.block_shape);

    BlockTable<typename R::Backing> table = read_block_table_content(reader, strict, sections);

    if (table.block_size() != g.block_items) {
        refuse(format("array blocks have block size {} that does not match expected {} from block shape {}",
                      table.block_size(), g.block_items, format_list(g.block_shape.span())));
    }
    if (table.nitems() != g.padded_items)
        refuse(format("array blocks nitems {} does not match shape product {}", table.nitems(), g.padded_items));
    if (table.nblocks() != g.nblocks) {
        refuse(format("array blocks nblocks {} does not match expected {} from shape and block_shape",
                      table.nblocks(), g.nblocks));
    }

    // The blocks were cut with the archive's block shape: that one replaces
    // the caller's. Free dimensions would let tuning regrow it, so when the
    // caller's fixed-dimension flags fit the array, every dimension is fixed
    // (flags of another length are left for the constructor to refuse).
    params.block_shape(g.block_shape.span());
    if (params.block_shape_fixed_dims() && params.block_shape_fixed_dims()->len == g.shape.size()) {
        const bool all[NDIM_MAX] = {true, true, true, true, true, true, true, true};
        params.block_shape_fixed_dims(std::span<const bool>(all, g.shape.size()));
    }
    return ArrayBlockTableStorageBase<typename R::Backing>::create(std::move(table), g.shape, params);
}

template Compact read_array(BufReader&, std::optional<uint64_t>, ArrayParams, bool, const OwnedSectionReader&);
template CompactMmap read_array(BufReader&, std::optional<uint64_t>, ArrayParams, bool, const MmapSectionReader&);

}  // namespace quv::archive
