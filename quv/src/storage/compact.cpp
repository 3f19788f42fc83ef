#include "storage/compact.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "mem/buf_pool.h"
#include "base/format.h"
#include "nd/iter/block.h"
#include "nd/iter/nd.h"
#include "nd/iter/strides.h"
#include "nd/nd_copy.h"

namespace quv {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void dst_range_fail(std::size_t offset, std::size_t len, std::size_t dst_len) {
    panic(format("block of {} bytes at offset {} does not fit the destination of {} bytes", len, offset, dst_len));
}

// One walk over the blocks that a region overlaps, for a fixed number of
// axes (Dim<N>) or any (DimDyn).
template <class D>
void read_region(const BlockTableView& table, std::span<const uint64_t> shape_in,
                 std::span<const uint32_t> block_shape_in, std::span<const Range> ranges, std::span<uint8_t> dst,
                 std::span<const int64_t> dst_strides, ReadContext& ctx, std::optional<uint64_t> single_block) {
    const D shape = assert_dim<D>(shape_in);
    const std::size_t ndim = shape.size();
    QUV_ASSERT(block_shape_in.size() == ndim && ranges.size() == ndim && dst_strides.size() == ndim);

    const Dtype& dtype = table.codec->dtype;
    const std::size_t itemsize = dtype.itemsize();
    const uint16_t alignment = dtype.alignment().value();

    D bs = per_dim_of_len<D>(ndim);
    D begin = per_dim_of_len<D>(ndim);
    D end = per_dim_of_len<D>(ndim);
    D extent = per_dim_of_len<D>(ndim);
    for (std::size_t d = 0; d < ndim; ++d) {
        bs[d] = block_shape_in[d];
        begin[d] = ranges[d].begin;
        end[d] = ranges[d].end;
        extent[d] = end[d] - begin[d];
    }
    // C order inside a block.
    PerDim<D, int64_t> bstride = per_dim_of_len<PerDim<D, int64_t>>(ndim);
    {
        std::size_t s = itemsize;
        for (std::size_t d = ndim; d-- > 0;) {
            bstride[d] = static_cast<int64_t>(s);
            s *= static_cast<std::size_t>(bs[d]);
        }
    }
    const std::size_t block_bytes = table.block_bytes;
    const NdCopier copier(dtype);

    // The scratch block, taken from the pool on first need and given back
    // on every way out.
    PoolBuf scratch;
    auto scratch_block = [&]() -> std::span<uint8_t> {
        if (scratch.size() != block_bytes) scratch = ctx.pool().get(block_bytes, alignment);
        return scratch.span();
    };
    PerDim<D, std::size_t> box = per_dim_of_len<PerDim<D, std::size_t>>(ndim);

    if (single_block) {
        const std::span<uint8_t> block = scratch_block();
        table.read_block(*single_block, block, ctx);
        std::size_t src_off = 0;
        for (std::size_t d = 0; d < ndim; ++d) {
            src_off += static_cast<std::size_t>(begin[d] % bs[d]) * static_cast<std::size_t>(bstride[d]);
            box[d] = static_cast<std::size_t>(extent[d]);
        }
        copier.copy(block.subspan(src_off), dst, std::span<const std::size_t>(box.data(), ndim),
                    std::span<const int64_t>(bstride.data(), ndim), dst_strides, dtype);
        return;
    }

    // A block goes straight into dst when dst is C-ordered over the region
    // (ignoring axes of extent 1, whose stride never applies) and a block
    // that lies wholly inside the region is one contiguous run of it: every
    // block axis after the first one of extent >= 2 spans the region.
    bool out_contiguous = true;
    {
        std::size_t c = itemsize;
        for (std::size_t d = ndim; d-- > 0;) {
            if (extent[d] != 1 && dst_strides[d] != static_cast<int64_t>(c)) out_contiguous = false;
            c *= static_cast<std::size_t>(extent[d]);
        }
    }
    bool block_contiguous = true;
    {
        std::size_t i = 0;
        while (i < ndim && bs[i] < 2) ++i;
        for (std::size_t j = i + 1; j < ndim; ++j)
            if (bs[j] != extent[j]) block_contiguous = false;
    }
    const bool direct = out_contiguous && block_contiguous;

    D grid = per_dim_of_len<D>(ndim);
    D first = per_dim_of_len<D>(ndim);
    D last = per_dim_of_len<D>(ndim);
    for (std::size_t d = 0; d < ndim; ++d) {
        grid[d] = ceil_div(shape[d], bs[d]);
        first[d] = begin[d] / bs[d];
        last[d] = ceil_div(end[d], bs[d]);
        if (last[d] <= first[d]) return;  // an empty region decodes nothing
    }

    // Block coordinates in C order, the block number kept up to date, and
    // for each block its overlap with the region (offset in the block and
    // extent).
    auto it = with_block_offset_size_ext(
                  with_logical_global_index_ext(NdIterBuilder<D>(first, last), std::span<const uint64_t>(grid.data(), ndim)),
                  std::span<const uint64_t>(begin.data(), ndim), std::span<const uint64_t>(end.data(), ndim),
                  std::span<const uint64_t>(bs.data(), ndim))
                  .build();
    for (; !it.done(); it.advance()) {
        const D& c = it.index();
        const auto [block_index, overlap] = it.item();
        const D& o = overlap.offset;
        const D& z = overlap.size;

        std::size_t dst_off = 0;
        std::size_t src_off = 0;
        bool whole = true;
        bool any_empty = false;
        for (std::size_t d = 0; d < ndim; ++d) {
            const uint64_t s = c[d] * bs[d] + o[d];
            dst_off += static_cast<std::size_t>(s - begin[d]) * static_cast<std::size_t>(dst_strides[d]);
            src_off += static_cast<std::size_t>(o[d]) * static_cast<std::size_t>(bstride[d]);
            whole &= z[d] == bs[d];
            any_empty |= z[d] == 0;
            box[d] = static_cast<std::size_t>(z[d]);
        }

        if (direct && whole) {
            if (dst_off > dst.size() || block_bytes > dst.size() - dst_off) [[unlikely]]
                dst_range_fail(dst_off, block_bytes, dst.size());
            table.read_block(block_index, dst.subspan(dst_off, block_bytes), ctx);
            continue;
        }
        const std::span<uint8_t> block = scratch_block();
        table.read_block(block_index, block, ctx);
        if (any_empty) continue;
        copier.copy(block.subspan(src_off), dst.subspan(dst_off), std::span<const std::size_t>(box.data(), ndim),
                    std::span<const int64_t>(bstride.data(), ndim), dst_strides, dtype);
    }
}

}  // namespace

void read_data_slow_impl(const BlockTableView& table, std::span<const uint64_t> shape,
                         std::span<const uint32_t> block_shape, std::span<const Range> ranges, std::span<uint8_t> dst,
                         std::span<const int64_t> dst_strides, ReadContext& ctx, std::optional<uint64_t> single_block) {
    QUV_ASSERT(block_shape.size() == shape.size());
    switch (shape.size()) {
        case 1: return read_region<Dim<1>>(table, shape, block_shape, ranges, dst, dst_strides, ctx, single_block);
        case 2: return read_region<Dim<2>>(table, shape, block_shape, ranges, dst, dst_strides, ctx, single_block);
        case 3: return read_region<Dim<3>>(table, shape, block_shape, ranges, dst, dst_strides, ctx, single_block);
        case 4: return read_region<Dim<4>>(table, shape, block_shape, ranges, dst, dst_strides, ctx, single_block);
        default: return read_region<DimDyn>(table, shape, block_shape, ranges, dst, dst_strides, ctx, single_block);
    }
}

template <class B>
ArrayBlockTableStorageBase<B> ArrayBlockTableStorageBase<B>::create(BlockTable<B> table, const DimDyn& shape,
                                                                    const ArrayParams& params) {
    ArraySpecOwned spec = params.into_spec(shape.span(), table.dtype(), STORAGE_TAG_COMPACT);
    spec.dynamic_part.read_cost = COMPACT_READ_COST;
    return ArrayBlockTableStorageBase(std::move(table), std::move(spec), shape);
}

template <class B>
StridedBuf ArrayBlockTableStorageBase<B>::read_data(std::span<const Range> index, ReadContext& ctx,
                                                    StridedBuf* out) const {
    const std::size_t ndim = shape_.size();
    const Dtype& dtype = table_.dtype();
    const std::size_t itemsize = dtype.itemsize();
    check_get_range(shape_.span(), index);
    check_out_buf(out, ndim, index, itemsize);

    InlineVec<std::size_t, NDIM_MAX> extents;
    for (const Range& r : index) extents.push_back(static_cast<std::size_t>(r.end - r.begin));
    StridedBuf buf = materialize_out_buf(out, ctx.pool(), extents.span(), dtype.itemsize(), dtype.alignment().value());
    // Either the buffer was allocated for the region or check_out_buf made
    // sure it holds it: the product cannot overflow here.
    std::size_t n = 1;
    for (std::size_t e : extents) n *= e;
    for (std::size_t e : extents)
        if (e == 0) return buf;

    const std::span<uint8_t> bytes = buf.data_mut();
    const Strides& strides = buf.strides();
    const bool contiguous = strides == c_order_strides(extents.span(), itemsize);

    const BlockShape& bs = spec_.dynamic_part.block_shape;
    QUV_ASSERT(bs.size() == ndim);
    bool one_block = true;
    bool aligned = true;
    uint64_t block_index = 0;
    for (std::size_t d = 0; d < ndim; ++d) {
        const uint64_t b = bs[d];
        const uint64_t first = index[d].begin / b;
        const uint64_t last = ceil_div(index[d].end, b);
        one_block &= last == first + 1;
        aligned &= index[d].begin % b == 0 && index[d].end % b == 0;
        const uint64_t grid = ceil_div(shape_[d], b);
        block_index = d == 0 ? first : block_index * grid + first;
    }

    if constexpr (std::is_same_v<B, Mmap>) {
        // A file shrunk under the map would fault on the first page read.
        if (const SharedMemoryMap& map = table_.data().map()) map->check_intact();
    }
    const BlockTableView view = table_.view();
    if (one_block && aligned && contiguous) {
        const std::size_t v = n * itemsize;
        if (v > bytes.size()) [[unlikely]] dst_range_fail(0, v, bytes.size());
        if (v != view.block_bytes) [[unlikely]] throw block_size_mismatch(v, view.block_bytes);
        view.read_block(block_index, bytes.first(v), ctx);
        return buf;
    }
    read_data_slow_impl(view, shape_.span(), bs.span(), index, bytes, strides.span(), ctx,
                        one_block ? std::optional<uint64_t>(block_index) : std::nullopt);
    return buf;
}

template class ArrayBlockTableStorageBase<Owned>;
template class ArrayBlockTableStorageBase<Mmap>;

}  // namespace quv
