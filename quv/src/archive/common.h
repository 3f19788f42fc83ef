// The fixed parts of an archive's byte layout: the magic, the 32-byte
// section descriptor, the alignment of the location table and the 24-byte
// location records, plus the checks that turn an archive's shape and block
// shape into a block grid. Pure functions over bytes and numbers; the
// readers and the writer do the I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/dimension.h"
#include "base/inline_vec.h"

namespace quv::archive {

inline constexpr std::array<uint8_t, 4> MAGIC = {'q', 'u', 'v', '1'};

// The library version stored in every archive's file metadata; nothing
// reads it back.
inline constexpr uint64_t LIB_VERSION_SEMVER = 0x50000;

inline constexpr std::size_t SECTION_DESCRIPTOR_SIZE = 32;
inline constexpr std::size_t LOCATION_RECORD_SIZE = 24;

// The location table starts at a multiple of this absolute stream position,
// so that a memory-mapped file can use its records in place.
inline constexpr uint64_t TABLE_ALIGNMENT = 4;

// Where the table and the data section lie, counted from the archive start.
struct SectionDescriptor {
    uint64_t table_offset = 0;
    uint64_t table_len = 0;
    uint64_t data_offset = 0;
    uint64_t data_len = 0;

    // Four little-endian u64 in field order.
    void encode(std::span<uint8_t, SECTION_DESCRIPTOR_SIZE> out) const noexcept;
    static SectionDescriptor decode(std::span<const uint8_t, SECTION_DESCRIPTOR_SIZE> in) noexcept;

    friend bool operator==(const SectionDescriptor&, const SectionDescriptor&) = default;
};

// Zero bytes to write at absolute stream position `pos` so that the table
// that follows is aligned: 0 to 3.
constexpr uint64_t table_padding(uint64_t pos) noexcept {
    return (TABLE_ALIGNMENT - pos % TABLE_ALIGNMENT) % TABLE_ALIGNMENT;
}

// Records for n blocks: two blocks per record, the last one possibly half
// used. Never overflows.
constexpr uint64_t location_record_count(uint64_t nblocks) noexcept { return nblocks / 2 + nblocks % 2; }

// Block i lives in record i / 2, slot i % 2.
struct LocationSlot {
    uint64_t record;
    uint32_t slot;
};
constexpr LocationSlot location_slot(uint64_t block) noexcept {
    return {block / 2, static_cast<uint32_t>(block % 2)};
}

// One record: offset[0], offset[1] (u64 LE), then len[0], len[1] (u32 LE).
void encode_location_record(std::span<uint8_t, LOCATION_RECORD_SIZE> out, std::span<const uint64_t, 2> offset,
                            std::span<const uint32_t, 2> len) noexcept;
void decode_location_record(std::span<const uint8_t, LOCATION_RECORD_SIZE> in, std::span<uint64_t, 2> offset,
                            std::span<uint32_t, 2> len) noexcept;

// A section (offset, len) must start below 2^63 and end, computed without
// wrapping, at most at `archive_len`; else InvalidArchive
// "section is out of archive bounds".
void check_section_bounds(uint64_t offset, uint64_t len, uint64_t archive_len);

// What an archive's shape and block shape imply, once checked.
struct ArrayGeometry {
    DimDyn shape;
    InlineVec<uint32_t, NDIM_MAX> block_shape;
    // Items stored, edge blocks padded to full size.
    uint64_t padded_items = 0;
    // Items per block: the product of the block extents.
    uint64_t block_items = 0;
    // Blocks in the grid: 1 for 0 dimensions, 0 when an extent is 0.
    uint64_t nblocks = 0;
};

// Checks, in order: at most 8 dimensions (TooManyDimensions); block rank
// equal to the array's; every block extent between 1 and max(extent, 1) and
// within 32 bits; the padded item count and the items per block without
// overflow. Refusals are InvalidArchive.
ArrayGeometry check_array_geometry(std::span<const uint64_t> shape, std::span<const uint64_t> block_shape);

}  // namespace quv::archive
