// The compaction driver: any array, read region by region, cut along the
// block grid and compressed block by block into a new in-memory table.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "mem/huge_pages.h"
#include "storage/block_encode.h"
#include "storage/compact.h"

namespace quv {

namespace {

// Blocks encoded before the data section's final size is projected from
// them: enough for a fair average, few enough that the buffers regrown
// until then are small.
constexpr uint64_t PROJECTION_MIN_BLOCKS = 8;

// Makes room in `data` for a frame of `frame_len` bytes, the `emitted`-th
// of `nblocks`. Growing by doubling copies the section again at every step
// and touches fresh pages for each copy; a section of tens of MiB spends
// more time there than in compression. So once a few blocks are in, the
// room reserved is the whole section as projected from the mean frame so
// far, with a sixteenth to spare (never less than half again the current
// room, so that a low projection still grows geometrically). A projection
// the allocator refuses falls back to ordinary growth.
void reserve_for_frames(std::vector<uint8_t>& data, std::size_t frame_len, uint64_t emitted, uint64_t nblocks) {
    const std::size_t needed = data.size() + frame_len;
    const std::size_t cap = data.capacity();
    const std::size_t geometric = std::max(needed, std::min(cap + cap / 2, data.max_size()));
    if (emitted < std::min(nblocks, PROJECTION_MIN_BLOCKS)) {
        data.reserve(geometric);
        return;
    }
    // The mean frame so far times the block count; in long double so that
    // no product overflows.
    const long double mean = static_cast<long double>(needed) / static_cast<long double>(emitted);
    const long double projected = mean * static_cast<long double>(nblocks) * (17.0L / 16.0L);
    std::size_t want = geometric;
    if (projected < static_cast<long double>(data.max_size()))
        want = std::max(geometric, static_cast<std::size_t>(projected));
    try {
        data.reserve(want);
    } catch (const std::bad_alloc&) {
        data.reserve(needed);
    }
    // Written once, front to back, into fresh pages.
    advise_huge_pages(data.data(), data.capacity());
}

}  // namespace

Array<Compact> compact_with(const Array<ArrayStorageAny>& source, ReadContext& ctx, ArrayParams params) {
    const ArrayStorageAny& src = source.storage();
    const DimDyn& shape = src.cached_shape();
    const Dtype& dtype = src.cached_dtype();

    // 1. Parameters: the caller's, the source's for what is unset, then tuned.
    params.override_from_storage(src.cached_spec());
    params.tune(shape.span(), dtype);
    QUV_ASSERT(params.block_shape().has_value());
    const BlockShape b = *params.block_shape();
    QUV_ASSERT(b.size() == shape.size());
    // The region and block sizes are products of the shape: refuse an array
    // whose byte size does not fit before computing any of them.
    check_shape_overflow(shape.span(), dtype.itemsize());

    // 2. Block grid, encoder and read plan.
    BlockEncodeWalk walk(src, b, params.encoder() ? *params.encoder() : EncoderParams());

    // 3. The frames go back to back into one data section; each block's
    // location into its slot of the record that holds it and its neighbour.
    const uint64_t nblocks = walk.nblocks();
    std::vector<uint8_t> data;
    const uint64_t nrecords = nblocks / 2 + nblocks % 2;
    if (nrecords > std::vector<BlockLocation2>().max_size()) [[unlikely]] throw std::bad_alloc();
    std::vector<BlockLocation2> locations(static_cast<std::size_t>(nrecords));
    uint64_t emitted = 0;
    walk.run(ctx, [&](uint64_t i, std::span<const uint8_t> frame) {
        const uint64_t offset = data.size();
        ++emitted;
        if (frame.size() > data.capacity() - data.size()) reserve_for_frames(data, frame.size(), emitted, nblocks);
        data.insert(data.end(), frame.begin(), frame.end());
        BlockLocation2& loc = locations[static_cast<std::size_t>(i / 2)];
        loc.offset[i % 2] = offset;
        loc.len[i % 2] = static_cast<uint32_t>(frame.size());  // the walk refuses longer frames
    });

    // A projection that the later blocks did not bear out leaves more
    // spare room than doubling would have: give it back.
    if (data.capacity() / 2 > data.size()) data.shrink_to_fit();

    // 4. The table, then the storage with the tuned parameters.
    BlockTable<Owned> table = BlockTable<Owned>::create(Owned::DataSection(std::move(data)),
                                                        Owned::LocationSection(std::move(locations)), nblocks,
                                                        walk.block_items(), walk.codec_config());
    Compact compact = Compact::create(std::move(table), shape, params);
    QUV_ASSERT(compact.block_shape() == b);
    return Array<Compact>(std::move(compact));
}

}  // namespace quv
