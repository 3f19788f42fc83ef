// The block codec: the raw bytes of one block (whole items of one dtype) run
// through up to four reversible filters and are compressed into one zstd
// frame; decoding decompresses the frame and undoes the filters in reverse
// order. The codec knows nothing of shapes: it sees bytes, the item size and
// the filter list. No header, length or checksum of our own is added, so the
// reader must know the dtype and the filter list the block was written with.
#pragma once

#include <zstd.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "codec/filter/bit_shuffle.h"
#include "codec/filter/byte_shuffle.h"
#include "codec/codec_params.h"
#include "base/dtype.h"
#include "mem/aligned_vec.h"
#include "mem/buf_pool.h"

namespace quv {

// What every filter provides: a stateless type whose encode writes the
// filtered form of src into dst and whose decode reverses it, both over
// equal-length spans (a mismatch panics), with the dtype's item size and a
// pool for scratch space.
template <class F>
concept FilterImpl = requires(std::span<const uint8_t> src, std::span<uint8_t> dst, const Dtype& dtype,
                              BufferPool& pool) {
    { F::encode(src, dst, dtype, pool) } -> std::same_as<void>;
    { F::decode(src, dst, dtype, pool) } -> std::same_as<void>;
};
static_assert(FilterImpl<ByteShuffleFilter>);
static_assert(FilterImpl<BitShuffleFilter>);

// Runs the implementation of one filter value.
void filter_encode(Filter filter, std::span<const uint8_t> src, std::span<uint8_t> dst, const Dtype& dtype,
                   BufferPool& pool);
void filter_decode(Filter filter, std::span<const uint8_t> src, std::span<uint8_t> dst, const Dtype& dtype,
                   BufferPool& pool);

// The block compressor of one array operation (a compaction or an archive
// write): one compression context configured once, and two grow-only
// scratch buffers reused for every block, so steady-state encoding
// allocates nothing. Belongs to one thread.
class Encoder {
public:
    // Creates and configures the compression context. Throws CodecError
    // "Failed to create Zstd compressor: {}" when zstd refuses the level or
    // the dictionary; panics when zstd cannot create a context at all.
    Encoder(const EncoderParams& params, Dtype dtype);

    Encoder(Encoder&&) noexcept = default;
    Encoder& operator=(Encoder&&) noexcept = default;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // The largest frame `encode` can produce for n input bytes; size the
    // destination with it once per block size. Throws CodecError when n is
    // beyond what zstd can compress.
    static std::size_t encode_bound(std::size_t n);

    // Writes one zstd frame for the block `src` at the start of `dst` and
    // returns its length. Throws InvalidArgument "Data length is not a
    // multiple of item size" and CodecError "Failed to compress data with
    // Zstd: {}" (for example a dst shorter than needed).
    std::size_t encode(std::span<const uint8_t> src, std::span<uint8_t> dst);

    const Dtype& dtype() const noexcept { return dtype_; }
    const FilterList& filters() const noexcept { return filters_; }

private:
    struct CCtxFree {
        void operator()(ZSTD_CCtx* cctx) const noexcept { ZSTD_freeCCtx(cctx); }
    };

    Dtype dtype_;
    std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx_;
    // Zeroed as they grow, so that equal input always gives equal frames.
    AlignedBytes scratch_a_;
    AlignedBytes scratch_b_;
    // Lent to the filters for their own scratch space.
    BufferPool pool_;
    FilterList filters_;
};

// A decoding view built for one call from a reader's decompression context
// and pool and a block table's dtype and filter list; it holds no state of
// its own and everything it borrows outlives it.
class Decoder {
public:
    Decoder(ZSTD_DCtx& dctx, BufferPool& pool, const Dtype& dtype, std::span<const Filter> filters) noexcept
        : dctx_(dctx), pool_(pool), dtype_(dtype), filters_(filters) {}

    // Decodes one frame into dst, which must be exactly one block long, and
    // returns the decoded length (dst.size()). Throws CodecError "Failed to
    // decompress data with Zstd: {}" for a frame zstd rejects, one that
    // expands past dst, or one that expands to fewer bytes than the block.
    // After an error dst may hold partial bytes.
    std::size_t decode(std::span<const uint8_t> src, std::span<uint8_t> dst);

private:
    ZSTD_DCtx& dctx_;
    BufferPool& pool_;
    const Dtype& dtype_;
    std::span<const Filter> filters_;
};

}  // namespace quv
