// The block-compressed leaf storages: an array held as a block table (heap
// or file map) plus its shape and layout spec. Any region is read by
// decoding only the blocks it overlaps; a region that is exactly one block,
// read into a C-order buffer, is decoded straight into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "storage/array.h"
#include "base/dimension.h"
#include "base/dtype.h"
#include "storage/any.h"
#include "storage/block.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/params.h"
#include "storage/array_spec.h"

namespace quv {

// Read cost of a block-compressed leaf: parents prefer the read-shape order
// of their costliest input, and decoding dominates every other leaf's cost.
inline constexpr float COMPACT_READ_COST = 8.0f;

template <class B>
class ArrayBlockTableStorageBase final : public ArrayStorage {
public:
    // Resolves the array spec from `params` (whose block shape must be the one the
    // table's blocks were cut with) for the shape and the table's dtype,
    // with storage tag 1 and read cost 8. The errors of
    // ArrayParams::into_spec are passed on; the table is then released.
    static ArrayBlockTableStorageBase create(BlockTable<B> table, const DimDyn& shape, const ArrayParams& params);

    ArrayBlockTableStorageBase(ArrayBlockTableStorageBase&&) noexcept = default;
    ArrayBlockTableStorageBase& operator=(ArrayBlockTableStorageBase&&) = delete;

    // The index is checked, then out; the blocks the region overlaps are
    // decoded into out, or into a new C-order buffer from ctx's pool.
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return shape_.span(); }
    const Dtype& dtype() const override { return table_.dtype(); }
    ArraySpec spec() const override { return spec_.spec(); }
    // "Compact" for both backings: a printed tree does not tell them apart.
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Compact", NodeKind::Compact); }

    const BlockTable<B>& table() const noexcept { return table_; }
    const BlockShape& block_shape() const noexcept { return spec_.dynamic_part.block_shape; }

private:
    ArrayBlockTableStorageBase(BlockTable<B> table, ArraySpecOwned spec, const DimDyn& shape) noexcept
        : table_(std::move(table)), spec_(std::move(spec)), shape_(shape) {}

    BlockTable<B> table_;
    ArraySpecOwned spec_;
    DimDyn shape_;
};

// Over a heap block table, as compaction and the copying archive readers
// build it.
using Compact = ArrayBlockTableStorageBase<Owned>;
// Over a block table borrowed from a file map, which it keeps alive.
using CompactMmap = ArrayBlockTableStorageBase<Mmap>;

extern template class ArrayBlockTableStorageBase<Owned>;
extern template class ArrayBlockTableStorageBase<Mmap>;

// The name the block memo keys the blocks of a compact leaf (heap or file
// map) by, the address of its table's codec settings; null for any other
// node.
const void* compact_table(const ArrayStorage& node);

// The general region read of a compact storage: fills `dst` (byte strides
// `dst_strides`, one per axis, non-negative; the caller has checked that it
// covers the region) with `ranges` of an array of `shape` cut into blocks of
// `block_shape`. Decodes every overlapping block exactly once: straight into
// dst when the block lies wholly inside the region and dst is laid out so
// that the block is one contiguous run, otherwise into one pooled scratch
// block whose overlap is then copied. `single_block` names the one block
// that holds the whole region, when the caller found one. Block errors are
// returned as they are; blocks decoded before stay in dst.
void read_data_slow_impl(const BlockTableView& table, std::span<const uint64_t> shape,
                         std::span<const uint32_t> block_shape, std::span<const Range> ranges, std::span<uint8_t> dst,
                         std::span<const int64_t> dst_strides, ReadContext& ctx, std::optional<uint64_t> single_block);

// Compresses any array into a new in-memory compact array: parameters the
// caller left unset are inherited from the source's spec, the rest is
// tuned; the source is read region by region with ctx and every block is
// filtered and compressed anew. Errors of tuning, of the source's reads and
// of the codec are passed on; nothing partial is returned.
Array<Compact> compact_with(const Array<ArrayStorageAny>& source, ReadContext& ctx, ArrayParams params);

}  // namespace quv
