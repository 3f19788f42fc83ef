#include "storage/compact.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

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

// One read of a region: the walk over the blocks that it overlaps, for a
// fixed number of axes (Dim<N>) or any (DimDyn). Each overlapping block is
// decoded exactly once, straight into dst or into a scratch block whose
// overlap is then copied.
template <class D>
class RegionRead {
public:
    RegionRead(const BlockTableView& table, std::span<const uint64_t> shape, std::span<const uint32_t> block_shape,
               std::span<const Range> ranges, std::span<uint8_t> dst, std::span<const int64_t> dst_strides,
               ReadContext& ctx)
        : table_(table),
          dtype_(table.codec->dtype),
          copier_(dtype_),
          ctx_(ctx),
          dst_(dst),
          dst_strides_(dst_strides),
          shape_(assert_dim<D>(shape)),
          ndim_(shape_.size()) {
        QUV_ASSERT(block_shape.size() == ndim_ && ranges.size() == ndim_ && dst_strides.size() == ndim_);
        bs_ = begin_ = end_ = extent_ = per_dim_of_len<D>(ndim_);
        for (std::size_t d = 0; d < ndim_; ++d) {
            bs_[d] = block_shape[d];
            begin_[d] = ranges[d].begin;
            end_[d] = ranges[d].end;
            extent_[d] = end_[d] - begin_[d];
        }
        // C order inside a block.
        bstride_ = per_dim_of_len<PerDim<D, int64_t>>(ndim_);
        std::size_t s = dtype_.itemsize();
        for (std::size_t d = ndim_; d-- > 0;) {
            bstride_[d] = static_cast<int64_t>(s);
            s *= static_cast<std::size_t>(bs_[d]);
        }
        box_ = per_dim_of_len<PerDim<D, std::size_t>>(ndim_);
    }

    // The region lies inside block `block`: one decode, one copy.
    void read_single(uint64_t block_index) {
        const std::span<uint8_t> block = scratch_block();
        table_.read_block(block_index, block, ctx_);
        std::size_t src_off = 0;
        for (std::size_t d = 0; d < ndim_; ++d) {
            src_off += static_cast<std::size_t>(begin_[d] % bs_[d]) * static_cast<std::size_t>(bstride_[d]);
            box_[d] = static_cast<std::size_t>(extent_[d]);
        }
        copy_box(block.subspan(src_off), dst_);
    }

    // Every block the region overlaps, in C order.
    void read_all() {
        D grid = per_dim_of_len<D>(ndim_);
        D first = per_dim_of_len<D>(ndim_);
        D last = per_dim_of_len<D>(ndim_);
        for (std::size_t d = 0; d < ndim_; ++d) {
            grid[d] = ceil_div(shape_[d], bs_[d]);
            first[d] = begin_[d] / bs_[d];
            last[d] = ceil_div(end_[d], bs_[d]);
            if (last[d] <= first[d]) return;  // an empty region decodes nothing
        }
        const bool direct = dst_is_c_order() && inner_block_axes_span_region();
        // Block coordinates in C order, the block number kept up to date, and
        // for each block its overlap with the region (offset in the block and
        // extent).
        auto numbered = with_logical_global_index_ext(NdIterBuilder<D>(first, last), span_of(grid));
        auto it = with_block_offset_size_ext(std::move(numbered), span_of(begin_), span_of(end_), span_of(bs_)).build();
        for (; !it.done(); it.advance()) {
            const auto [block_index, overlap] = it.item();
            read_overlap(block_index, it.index(), overlap.offset, overlap.size, direct);
        }
    }

private:
    template <class V>
    std::span<const typename V::value_type> span_of(const V& v) const {
        return {v.data(), ndim_};
    }

    // The scratch block, taken from the pool on first need and given back
    // when the read ends, on every way out.
    std::span<uint8_t> scratch_block() {
        if (scratch_.size() != table_.block_bytes) {
            scratch_ = ctx_.pool().get(table_.block_bytes, dtype_.alignment().value());
        }
        return scratch_.span();
    }

    // Copies the box (box_) from a C-ordered block at `src` into `dst`.
    void copy_box(std::span<const uint8_t> src, std::span<uint8_t> dst) const {
        copier_.copy(src, dst, span_of(box_), span_of(bstride_), dst_strides_, dtype_);
    }

    // Whether dst is C-ordered over the region, ignoring axes of extent 1
    // (whose stride never applies).
    bool dst_is_c_order() const {
        std::size_t c = dtype_.itemsize();
        for (std::size_t d = ndim_; d-- > 0;) {
            if (extent_[d] != 1 && dst_strides_[d] != static_cast<int64_t>(c)) return false;
            c *= static_cast<std::size_t>(extent_[d]);
        }
        return true;
    }

    // Whether a block that lies wholly inside the region is one contiguous
    // run of a C-ordered dst: every block axis after the first one of extent
    // >= 2 spans the region.
    bool inner_block_axes_span_region() const {
        std::size_t i = 0;
        while (i < ndim_ && bs_[i] < 2) ++i;
        for (std::size_t j = i + 1; j < ndim_; ++j)
            if (bs_[j] != extent_[j]) return false;
        return true;
    }

    // Block `block_index` at block coordinates `c`, whose overlap with the
    // region starts at `o` in the block and has extents `z`. A whole block
    // goes straight into dst when `direct`.
    void read_overlap(uint64_t block_index, const D& c, const D& o, const D& z, bool direct) {
        std::size_t dst_off = 0;
        std::size_t src_off = 0;
        bool whole = true;
        bool any_empty = false;
        for (std::size_t d = 0; d < ndim_; ++d) {
            const uint64_t s = c[d] * bs_[d] + o[d];
            dst_off += static_cast<std::size_t>(s - begin_[d]) * static_cast<std::size_t>(dst_strides_[d]);
            src_off += static_cast<std::size_t>(o[d]) * static_cast<std::size_t>(bstride_[d]);
            whole &= z[d] == bs_[d];
            any_empty |= z[d] == 0;
            box_[d] = static_cast<std::size_t>(z[d]);
        }
        const std::size_t block_bytes = table_.block_bytes;
        if (direct && whole) {
            if (dst_off > dst_.size() || block_bytes > dst_.size() - dst_off) [[unlikely]]
                dst_range_fail(dst_off, block_bytes, dst_.size());
            table_.read_block(block_index, dst_.subspan(dst_off, block_bytes), ctx_);
            return;
        }
        const std::span<uint8_t> block = scratch_block();
        table_.read_block(block_index, block, ctx_);
        if (any_empty) return;
        copy_box(block.subspan(src_off), dst_.subspan(dst_off));
    }

    const BlockTableView& table_;
    const Dtype& dtype_;
    const NdCopier copier_;
    ReadContext& ctx_;
    std::span<uint8_t> dst_;
    std::span<const int64_t> dst_strides_;
    const D shape_;
    const std::size_t ndim_;
    D bs_, begin_, end_, extent_;
    PerDim<D, int64_t> bstride_;
    PerDim<D, std::size_t> box_;
    PoolBuf scratch_;
};

template <class D>
void read_region(const BlockTableView& table, std::span<const uint64_t> shape, std::span<const uint32_t> block_shape,
                 std::span<const Range> ranges, std::span<uint8_t> dst, std::span<const int64_t> dst_strides,
                 ReadContext& ctx, std::optional<uint64_t> single_block) {
    RegionRead<D> read(table, shape, block_shape, ranges, dst, dst_strides, ctx);
    if (single_block) {
        read.read_single(*single_block);
    } else {
        read.read_all();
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

const void* compact_table(const ArrayStorage& node) {
    if (const auto* heap = dynamic_cast<const Compact*>(&node)) return heap->table().view().codec;
    if (const auto* mapped = dynamic_cast<const CompactMmap*>(&node)) return mapped->table().view().codec;
    return nullptr;
}

}  // namespace quv
