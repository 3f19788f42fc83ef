// Cutting any array into compressed blocks: the walk shared by compaction
// (blocks into a heap table) and the archive writer (blocks into a file).
// The source is read region by region, each region cut along the block grid,
// and every block encoded on its own; where the frames go is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_params.h"
#include "base/dimension.h"
#include "storage/any.h"
#include "storage/block.h"
#include "storage/buf.h"
#include "storage/array_spec.h"
#include "nd/nd_copy.h"

namespace quv {

// "compressed block of {} bytes exceeds the largest recordable block length
// of {} bytes" (CodecError): a frame longer than the 32-bit length field of a
// location record can hold, refused wherever a frame is about to be recorded.
[[gnu::cold, gnu::noinline]] Error compressed_block_too_long(std::size_t n);

class BlockEncodeWalk {
public:
    // One encoded block: its number in the array's block grid (C order) and
    // its frame, valid for the duration of the call only.
    using Emit = std::function<void(uint64_t index, std::span<const uint8_t> frame)>;

    // Plans the walk over `source` (borrowed until the walk is dropped) cut
    // into blocks of `block_shape` (one extent >= 1 per axis, as tuning
    // leaves it) and encoded with `codec`. Throws InvalidArgument when a
    // block has more than 2^32 - 1 items, when the padded item count of the
    // grid overflows u64 and when a block's byte size overflows, checked in
    // that order, and the encoder's own errors (between the last two).
    BlockEncodeWalk(const ArrayStorageAny& source, const BlockShape& block_shape, const EncoderParams& codec);
    BlockEncodeWalk(const BlockEncodeWalk&) = delete;
    BlockEncodeWalk& operator=(const BlockEncodeWalk&) = delete;

    uint64_t nblocks() const noexcept { return grid_.nblocks; }
    // Items per block, the edge blocks' zero filler included.
    uint32_t block_items() const noexcept { return grid_.block_items; }
    // What a reader needs to decode the blocks: the dtype and the filters.
    const DecoderCodecConfig& codec_config() const noexcept { return config_; }

    // Reads the source with `ctx` in regions of whole blocks (sized from the
    // source's own grain and read budget, visited in C order; none when an
    // extent is 0) and hands each region's blocks to `emit` in C order. The
    // part of an edge block outside the array and the padding bytes of
    // struct items are zero, so every frame is a function of the values. A
    // frame longer than 2^32 - 1 bytes is refused (CodecError) before it is
    // emitted. The source's, the encoder's and emit's errors pass unchanged.
    void run(ReadContext& ctx, const Emit& emit);

private:
    // A byte range of an item that no scalar field covers.
    struct Gap {
        uint32_t offset;
        uint32_t len;
    };
    // The block grid, checked before anything else is made.
    struct Grid {
        uint32_t block_items = 1;
        uint64_t nblocks = 1;
        DimDyn blocks;   // per axis
        DimDyn strides;  // block-number step per axis
    };
    static Grid make_grid(std::span<const uint64_t> shape, const BlockShape& b);
    // The walk's work buffers: one block and one frame.
    struct Work;

    // The gaps of a struct item (none for a scalar dtype).
    void find_gaps();
    // The region shape in whole blocks (region_blocks_, region_shape_).
    void plan_regions();
    // Reads the region `ranges`, whose first block is number `base`, and
    // encodes and emits its blocks in C order.
    void encode_region(ReadContext& ctx, std::span<const Range> ranges, uint64_t base, Work& work,
                       const Emit& emit);
    // Fills the block buffer with the `box` of region items at `src` (with
    // `src_strides`), `edge` when the box is not a whole block, then encodes
    // it and emits it as block `index`.
    void encode_block(uint64_t index, std::span<const uint8_t> src, std::span<const int64_t> src_strides,
                      std::span<const std::size_t> box, bool edge, Work& work, const Emit& emit);

    const ArrayStorageAny& src_;
    BlockShape block_shape_;
    Grid grid_;
    Encoder encoder_;
    DecoderCodecConfig config_;
    std::size_t block_bytes_ = 0;
    Strides block_strides_;  // C order inside a block
    std::size_t bound_ = 0;
    NdCopier copier_;
    std::vector<Gap> gaps_;
    DimDyn region_blocks_;  // blocks per region along each axis
    DimDyn region_shape_;   // items per region along each axis
};

}  // namespace quv
