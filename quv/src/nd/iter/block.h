// Walking a range of blocks of a block grid: for each block, the part of a
// region [begin, end) of element positions that lies inside it, as a
// block-local start and an extent per dimension. Also the flat C-order index
// of the position in a larger shape. Both are added to an NdIterBuilder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "nd/iter/nd.h"
#include "nd/iter/strides.h"

namespace quv {

// What a region's extent looks like in one dimension of the block grid.
struct BlockDimRecord {
    uint64_t begin_block = 0;   // b / s
    uint64_t begin_offset = 0;  // b mod s
    uint64_t first_size = 0;    // min(e - b, s - b mod s)
    uint64_t end_block = 0;     // e / s
    uint64_t last_offset = 0;   // b mod s when the region starts and ends in one block, else 0
    uint64_t last_size = 0;     // e mod s - last_offset
    friend bool operator==(const BlockDimRecord&, const BlockDimRecord&) = default;
};

// The iterator carrying this extension runs over block numbers, from
// b / s to ceil(e / s) per dimension: its first position is the block that
// holds b, which the initial offset and size assume.
template <class D>
struct NdIterExtBlockOffsetSize {
    struct Item {
        const D& offset;
        const D& size;
    };

    D block_shape{};
    PerDim<D, BlockDimRecord> records{};
    D offset{};
    D size{};

    bool check(std::size_t ndim) const noexcept {
        return block_shape.size() == ndim && records.size() == ndim && offset.size() == ndim &&
               size.size() == ndim;
    }
    // index[i] has just become the next block of dimension i.
    void step(std::size_t i, const D& index) noexcept {
        const BlockDimRecord& r = records[i];
        if (index[i] == r.end_block) {
            offset[i] = r.last_offset;
            size[i] = r.last_size;
        } else {
            offset[i] = 0;
            size[i] = block_shape[i];
        }
    }
    // index[i] has just returned to the first block of dimension i.
    void rewind(std::size_t i, const D& index, const D&) noexcept {
        const BlockDimRecord& r = records[i];
        if (index[i] == r.begin_block) {
            offset[i] = r.begin_offset;
            size[i] = r.first_size;
        } else {
            offset[i] = 0;
            size[i] = block_shape[i];
        }
    }
    Item item() const noexcept { return {offset, size}; }
};

namespace detail {

inline BlockDimRecord block_dim_record(uint64_t b, uint64_t e, uint64_t s) {
    if (b > e) [[unlikely]] panic("assertion failed: begin[dim] <= end[dim]");
    if (s == 0) [[unlikely]] panic("attempt to divide by zero");
    BlockDimRecord r;
    r.begin_block = b / s;
    r.begin_offset = b % s;
    r.first_size = std::min(e - b, s - r.begin_offset);
    r.end_block = e / s;
    r.last_offset = r.begin_block == r.end_block ? r.begin_offset : 0;
    r.last_size = e % s - r.last_offset;
    return r;
}

}  // namespace detail

// Adds the block offset and size extension for the region [region_begin,
// region_end) and the block shape; a builder that already carries an
// extension gets the pair (its extension, block offset and size). The
// builder's own box is kept: it must be the block range described above.
template <class D, class E>
auto with_block_offset_size_ext(NdIterBuilder<D, E>&& builder, std::span<const uint64_t> region_begin,
                                std::span<const uint64_t> region_end, std::span<const uint64_t> block_shape) {
    const std::size_t ndim = region_begin.size();
    if (region_end.size() != ndim || block_shape.size() != ndim) [[unlikely]]
        panic("assertion failed: end.len() == ndim && block_shape.len() == ndim");

    NdIterExtBlockOffsetSize<D> ext;
    ext.block_shape = per_dim_of_len<D>(ndim);
    ext.records = per_dim_of_len<PerDim<D, BlockDimRecord>>(ndim);
    ext.offset = per_dim_of_len<D>(ndim);
    ext.size = per_dim_of_len<D>(ndim);
    if constexpr (is_fixed_dim_v<D>) {
        // The fixed form refuses a bad region before computing anything.
        for (std::size_t d = 0; d < ndim; ++d)
            if (region_begin[d] > region_end[d]) [[unlikely]]
                panic("assertion failed: begin[dim] <= end[dim]");
    }
    for (std::size_t d = 0; d < ndim; ++d) {
        const BlockDimRecord r = detail::block_dim_record(region_begin[d], region_end[d], block_shape[d]);
        ext.records[d] = r;
        ext.block_shape[d] = block_shape[d];
        ext.offset[d] = r.begin_offset;
        ext.size[d] = r.first_size;
    }

    if constexpr (std::is_same_v<E, NdIterExtEmpty>) {
        return NdIterBuilder<D, NdIterExtBlockOffsetSize<D>>(std::move(builder.begin), std::move(builder.end),
                                                             std::move(ext));
    } else {
        using Pair = NdIterExtPair<E, NdIterExtBlockOffsetSize<D>>;
        return NdIterBuilder<D, Pair>(std::move(builder.begin), std::move(builder.end),
                                      Pair{std::move(builder.ext), std::move(ext)});
    }
}

// Adds a u64 strides offset that stays equal to the flat C-order index of
// the current position in global_shape (same number of dimensions as the
// builder's box). Products wrap like every strides offset.
template <class D>
NdIterBuilder<D, NdIterExtStridesOffset<D, uint64_t>> with_logical_global_index_ext(
    NdIterBuilder<D, NdIterExtEmpty>&& builder, std::span<const uint64_t> global_shape) {
    const std::size_t ndim = global_shape.size();
    if (builder.begin.size() != ndim) [[unlikely]]
        panic(format("index out of bounds: the begin has {} dimensions but the global shape has {}",
                     builder.begin.size(), ndim));
    NdIterExtStridesOffset<D, uint64_t> ext;
    ext.strides = per_dim_of_len<PerDim<D, uint64_t>>(ndim);
    uint64_t stride = 1;
    for (std::size_t d = ndim; d-- > 0;) {
        ext.strides[d] = stride;
        stride *= global_shape[d];
    }
    uint64_t offset = 0;
    for (std::size_t d = 0; d < ndim; ++d) offset += builder.begin[d] * ext.strides[d];
    ext.offset = offset;
    return NdIterBuilder<D, NdIterExtStridesOffset<D, uint64_t>>(std::move(builder.begin), std::move(builder.end),
                                                                 std::move(ext));
}

}  // namespace quv
