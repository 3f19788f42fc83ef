// The compaction driver: any array, read region by region, cut along the
// block grid and compressed block by block into a new in-memory table.
#include <new>
#include <utility>
#include <vector>

#include "storage/block_encode.h"
#include "storage/compact.h"

namespace quv {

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
    walk.run(ctx, [&](uint64_t i, std::span<const uint8_t> frame) {
        const uint64_t offset = data.size();
        data.insert(data.end(), frame.begin(), frame.end());
        BlockLocation2& loc = locations[static_cast<std::size_t>(i / 2)];
        loc.offset[i % 2] = offset;
        loc.len[i % 2] = static_cast<uint32_t>(frame.size());  // the walk refuses longer frames
    });

    // 4. The table, then the storage with the tuned parameters.
    BlockTable<Owned> table = BlockTable<Owned>::create(Owned::DataSection(std::move(data)),
                                                        Owned::LocationSection(std::move(locations)), nblocks,
                                                        walk.block_items(), walk.codec_config());
    Compact compact = Compact::create(std::move(table), shape, params);
    QUV_ASSERT(compact.block_shape() == b);
    return Array<Compact>(std::move(compact));
}

}  // namespace quv
