/*
 * Reads single blocks from an archive's block table. read_block checks the destination length and
 * finds the block's location record, with two blocks to a record. It bounds-checks the frame
 * against the data section, then serves the block from the evaluation's block memo or decodes it.
 * decode_frame counts every decode in a process-wide counter that block_decode_count reports.
 * MmapSection checks that a typed section fits inside its memory map, and BlockTable::create
 * refuses sizes whose products overflow before it builds a table.
 */
#include "storage/block.h"

#include <atomic>
#include <cstring>

#include "codec/codec.h"
#include "base/format.h"

namespace quv {

namespace {

// Relaxed ordering is enough here: only the running total is read, and no other memory is
// published through it.
std::atomic<uint64_t> g_block_decodes{0};

// Archives read with minimal validation reach these with corrupt bytes, so
// they are errors of the archive, not broken invariants.
[[gnu::cold, gnu::noinline]] Error location_out_of_range(uint64_t index, std::size_t records) {
    return Error(format("block {} lies past the location table of {} records", index, records),
                 ErrorKind::InvalidArchive);
}

[[gnu::cold, gnu::noinline]] Error block_out_of_section(uint64_t index, uint64_t offset, uint32_t len,
                                                        std::size_t data_len) {
    return Error(format("block {} at offset {} with length {} lies outside the data section of {} bytes", index,
                        offset, len, data_len),
                 ErrorKind::InvalidArchive);
}

}  // namespace

uint64_t block_decode_count() noexcept { return g_block_decodes.load(std::memory_order_relaxed); }

Error block_size_mismatch(std::size_t got, std::size_t expected) {
    return Error(format("Buffer size does not match block size: got {}, expected {}", got, expected),
                 ErrorKind::InvalidBufferSize);
}

void BlockTableView::read_block(uint64_t index, std::span<uint8_t> dst, ReadContext& ctx) const {
    if (dst.size() != block_bytes) [[unlikely]] throw block_size_mismatch(dst.size(), block_bytes);

    // Each record holds the offsets and lengths of two consecutive blocks: index 5 is record 2,
    // slot 1.
    const uint64_t record = index / 2;
    if (record >= locations.size()) [[unlikely]] throw location_out_of_range(index, locations.size());
    const BlockLocation2 loc = locations[static_cast<std::size_t>(record)];
    const unsigned slot = static_cast<unsigned>(index % 2);
    const uint64_t offset = loc.offset[slot];
    const uint32_t len = loc.len[slot];
    // Because offset is checked against the size first, size - offset cannot wrap. With a 100-byte
    // section, offset 90 and len 20, 20 > 10 throws.
    if (offset > data.size() || len > data.size() - offset) [[unlikely]]
        throw block_out_of_section(index, offset, len, data.size());

    const std::span<const uint8_t> frame = data.subspan(static_cast<std::size_t>(offset), len);
    BlockMemo& memo = ctx.block_memo();
    if (memo.keeps(codec)) {
        // A block this evaluation decoded before is copied; a new one is
        // decoded into the memo first.
        if (const uint8_t* kept = memo.find(codec, index)) {
            std::memcpy(dst.data(), kept, block_bytes);
            return;
        }
        // commit is reached only when decode_frame returns, so a throwing decode never commits the
        // prepared slot.
        const std::span<uint8_t> into = memo.prepare(codec, index, block_bytes);
        decode_frame(frame, into, ctx);
        memo.commit();
        std::memcpy(dst.data(), into.data(), block_bytes);
        return;
    }
    // With no memo for this codec, the frame decodes straight into dst and nothing is kept for
    // later reads.
    decode_frame(frame, dst, ctx);
}

void BlockTableView::decode_frame(std::span<const uint8_t> frame, std::span<uint8_t> dst, ReadContext& ctx) const {
    g_block_decodes.fetch_add(1, std::memory_order_relaxed);
    Decoder decoder(*ctx.dctx(), ctx.pool(), codec->dtype, codec->filters.span());
    // The decoder refuses a frame of any length but dst's, so no byte of an
    // earlier use of dst survives a successful decode.
    decoder.decode(frame, dst);
}

template <class T>
MmapSection<T>::MmapSection(SharedMemoryMap map, std::size_t offset, std::size_t count) {
    QUV_ASSERT(map != nullptr);
    const std::size_t size = map->size();
    std::size_t bytes = 0;
    // The same wrap-free form as read_block, with the byte count of the section computed under an
    // overflow check: 10 elements of 8 bytes at offset 40 need a map of at least 120 bytes.
    if (offset > size || __builtin_mul_overflow(count, sizeof(T), &bytes) || bytes > size - offset) [[unlikely]] {
        panic(format("section of {} elements of {} bytes at offset {} lies outside the map of {} bytes", count,
                     sizeof(T), offset, size));
    }
    // An empty section keeps no pointer into the map, even at an offset equal to the map's size.
    ptr_ = count == 0 ? nullptr : map->data() + offset;
    count_ = count;
    map_ = std::move(map);
}

template <class B>
BlockTable<B> BlockTable<B>::create(DataSection data, LocationSection locations, uint64_t nblocks,
                                    std::size_t block_size, DecoderCodecConfig codec) {
    if (block_size == 0) [[unlikely]] throw Error("block_size must be > 0", ErrorKind::InvalidArgument);
    // Wrapped sizes would describe another table: a small block size lets
    // short buffers through the length check, a small item count another
    // grid. Refuse them.
    uint64_t nitems = 0;
    std::size_t block_bytes = 0;
    // nitems is the item count of the whole grid and block_bytes the bytes of one decoded block:
    // 1024 items of an 8-byte dtype give 8192, the length read_block demands of dst.
    if (__builtin_mul_overflow(nblocks, uint64_t{block_size}, &nitems)) [[unlikely]] {
        throw Error(format("block table of {} blocks of {} items overflows the item count", nblocks, block_size),
                    ErrorKind::InvalidArgument);
    }
    if (__builtin_mul_overflow(block_size, std::size_t{codec.dtype.itemsize()}, &block_bytes)) [[unlikely]] {
        throw Error(format("block of {} items of {} bytes overflows the block byte size", block_size,
                           codec.dtype.itemsize()),
                    ErrorKind::InvalidArgument);
    }
    return BlockTable(std::move(data), std::move(locations), std::move(codec), nitems, block_size, block_bytes);
}

// Instantiated for both section element types and for both the Owned and Mmap backings, so the
// header's templates link without their definitions.
template class MmapSection<uint8_t>;
template class MmapSection<BlockLocation2>;
template class BlockTable<Owned>;
template class BlockTable<Mmap>;

}  // namespace quv
