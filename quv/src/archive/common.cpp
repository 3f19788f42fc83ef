/*
 * Encodes and decodes the fixed little-endian parts of the archive layout, and checks numbers read
 * from an archive before anything is sized from them. The put and get helpers move integers least
 * significant byte first. The descriptor and location record codecs are built only from those
 * helpers, so writing and reading agree byte for byte. The two checks throw InvalidArchive through
 * refuse instead of returning a status, so a caller gets either a checked result or an exception.
 */
#include "archive/common.h"

#include "base/error.h"
#include "base/format.h"

namespace quv::archive {

namespace {

// Byte i holds bits 8i to 8i+7, so 0x0102 is written as 02 01 followed by six zero bytes.
void put_u64(uint8_t* out, uint64_t v) noexcept {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u32(uint8_t* out, uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Each byte is widened to 64 bits before the shift, so shifts up to 56 bits stay defined.
uint64_t get_u64(const uint8_t* in) noexcept {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
    return v;
}
// The widening matters here too: a byte promoted to int and shifted by 24 could overflow a signed
// int.
uint32_t get_u32(const uint8_t* in) noexcept {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
    return v;
}

[[noreturn]] void refuse(std::string message) { throw Error(std::move(message), ErrorKind::InvalidArchive); }

}  // namespace

// Offsets 0, 8, 16 and 24 follow the field order and fill all 32 bytes.
void SectionDescriptor::encode(std::span<uint8_t, SECTION_DESCRIPTOR_SIZE> out) const noexcept {
    put_u64(out.data() + 0, table_offset);
    put_u64(out.data() + 8, table_len);
    put_u64(out.data() + 16, data_offset);
    put_u64(out.data() + 24, data_len);
}

SectionDescriptor SectionDescriptor::decode(std::span<const uint8_t, SECTION_DESCRIPTOR_SIZE> in) noexcept {
    return {get_u64(in.data() + 0), get_u64(in.data() + 8), get_u64(in.data() + 16), get_u64(in.data() + 24)};
}

// Offsets go at bytes 0 and 8, then the lengths at 16 and 20: 8 + 8 + 4 + 4 = 24 bytes.
void encode_location_record(std::span<uint8_t, LOCATION_RECORD_SIZE> out, std::span<const uint64_t, 2> offset,
                            std::span<const uint32_t, 2> len) noexcept {
    put_u64(out.data() + 0, offset[0]);
    put_u64(out.data() + 8, offset[1]);
    put_u32(out.data() + 16, len[0]);
    put_u32(out.data() + 20, len[1]);
}

void decode_location_record(std::span<const uint8_t, LOCATION_RECORD_SIZE> in, std::span<uint64_t, 2> offset,
                            std::span<uint32_t, 2> len) noexcept {
    offset[0] = get_u64(in.data() + 0);
    offset[1] = get_u64(in.data() + 8);
    len[0] = get_u32(in.data() + 16);
    len[1] = get_u32(in.data() + 20);
}

void check_section_bounds(uint64_t offset, uint64_t len, uint64_t archive_len) {
    uint64_t end;
    // An offset at or above 2^63 is refused before the sum is formed, which keeps it within
    // int64_t. The checked add catches a length that wraps: offset 10 with length 2^64 - 5 would
    // wrap to 5 and otherwise pass the end test.
    if (offset >= (uint64_t{1} << 63) || __builtin_add_overflow(offset, len, &end) || end > archive_len) {
        refuse("section is out of archive bounds");
    }
}

ArrayGeometry check_array_geometry(std::span<const uint64_t> shape, std::span<const uint64_t> block_shape) {
    check_ndim(shape.size());
    if (block_shape.size() != shape.size()) {
        refuse(format("array block_shape has different ndim {} than shape {}", block_shape.size(), shape.size()));
    }
    ArrayGeometry g;
    g.shape.extend(shape.begin(), shape.end());
    bool any_zero = false;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        // An axis of extent 0 or 1 still admits block extent 1. Shape [0] with block [1] passes,
        // while block [2] on shape [1] is refused.
        const uint64_t upper = shape[d] > 1 ? shape[d] : 1;
        // Block extents are 32-bit values everywhere after this point.
        if (block_shape[d] < 1 || block_shape[d] > upper || block_shape[d] > UINT32_MAX) {
            refuse(format("invalid block shape {} for array shape {}", format_list(block_shape), format_list(shape)));
        }
        g.block_shape.push_back(static_cast<uint32_t>(block_shape[d]));
        any_zero = any_zero || shape[d] == 0;
    }

    // Blocks along each axis, and the items they hold padded to whole blocks.
    // An extent of 0 empties the grid whatever the other axes say.
    uint64_t padded = 1;
    uint64_t nblocks = 1;
    if (any_zero) {
        padded = 0;
        nblocks = 0;
    } else {
        for (std::size_t d = 0; d < shape.size(); ++d) {
            const uint64_t b = block_shape[d];
            // Example: shape [10, 5] with blocks [4, 5] gives grids 3 and 1 and padded extents 12
            // and 5. That makes padded 60 and nblocks 3.
            const uint64_t grid = ceil_div(shape[d], b);
            uint64_t padded_extent;
            if (__builtin_mul_overflow(grid, b, &padded_extent) ||
                __builtin_mul_overflow(padded, padded_extent, &padded)) {
                refuse(format("array shape {} with block shape {} has too many items", format_list(shape),
                              format_list(block_shape)));
            }
            // Bounded by the padded count, which did not overflow.
            nblocks *= grid;
        }
    }

    // In the size type: a block is held in memory whole.
    std::size_t block_items = 1;
    // This also runs when an extent is 0 and the padded product was skipped, so in that case it is
    // the only bound on a block's item count.
    for (uint32_t b : g.block_shape) {
        if (__builtin_mul_overflow(block_items, static_cast<std::size_t>(b), &block_items)) {
            refuse(format("block shape {} has too many items for a block", format_list(block_shape)));
        }
    }

    g.padded_items = padded;
    g.block_items = block_items;
    g.nblocks = nblocks;
    return g;
}

}  // namespace quv::archive
