#include "codec/codec.h"

#include <algorithm>

#include "base/error.h"
#include "base/format.h"

namespace quv {

namespace {

// The scratch buffers serve the filters' wide loads and the dtype's own
// alignment, whichever is stricter.
constexpr std::size_t SCRATCH_MIN_ALIGNMENT = 64;
// The pooled buffer a filtered block is decompressed into.
constexpr uint16_t DECODE_ALIGNMENT = 64;

[[gnu::cold, gnu::noinline]] Error zstd_error(const char* prefix, std::size_t code) {
    return Error(format("{}{}", prefix, ZSTD_getErrorName(code)), ErrorKind::CodecError);
}

constexpr const char* CREATE_PREFIX = "Failed to create Zstd compressor: ";
constexpr const char* COMPRESS_PREFIX = "Failed to compress data with Zstd: ";
constexpr const char* DECOMPRESS_PREFIX = "Failed to decompress data with Zstd: ";

}  // namespace

void filter_encode(Filter filter, std::span<const uint8_t> src, std::span<uint8_t> dst, const Dtype& dtype,
                   BufferPool& pool) {
    switch (filter) {
        case Filter::ByteShuffle: return ByteShuffleFilter::encode(src, dst, dtype, pool);
        case Filter::BitShuffle: return BitShuffleFilter::encode(src, dst, dtype, pool);
    }
    panic(format("unknown filter value {}", static_cast<unsigned>(filter)));
}

void filter_decode(Filter filter, std::span<const uint8_t> src, std::span<uint8_t> dst, const Dtype& dtype,
                   BufferPool& pool) {
    switch (filter) {
        case Filter::ByteShuffle: return ByteShuffleFilter::decode(src, dst, dtype, pool);
        case Filter::BitShuffle: return BitShuffleFilter::decode(src, dst, dtype, pool);
    }
    panic(format("unknown filter value {}", static_cast<unsigned>(filter)));
}

// ---- Encoder ----------------------------------------------------------------

Encoder::Encoder(const EncoderParams& params, Dtype dtype)
    : dtype_(std::move(dtype)),
      cctx_(ZSTD_createCCtx()),
      scratch_a_(RuntimeAlign(std::max<std::size_t>(dtype_.alignment().value(), SCRATCH_MIN_ALIGNMENT))),
      scratch_b_(RuntimeAlign(std::max<std::size_t>(dtype_.alignment().value(), SCRATCH_MIN_ALIGNMENT))),
      filters_(params.filters()) {
    if (!cctx_) panic("failed to create a Zstd compression context");
    std::size_t rc = ZSTD_CCtx_setParameter(cctx_.get(), ZSTD_c_compressionLevel, params.level());
    if (ZSTD_isError(rc)) throw zstd_error(CREATE_PREFIX, rc);
    rc = ZSTD_CCtx_loadDictionary(cctx_.get(), nullptr, 0);
    if (ZSTD_isError(rc)) throw zstd_error(CREATE_PREFIX, rc);
}

std::size_t Encoder::encode_bound(std::size_t n) {
    const std::size_t bound = ZSTD_compressBound(n);
    if (ZSTD_isError(bound)) throw zstd_error(COMPRESS_PREFIX, bound);
    return bound;
}

std::size_t Encoder::encode(std::span<const uint8_t> src, std::span<uint8_t> dst) {
    const std::size_t item_size = dtype_.itemsize();
    const bool whole_items = item_size == 0 ? src.empty() : src.size() % item_size == 0;
    if (!whole_items) throw Error("Data length is not a multiple of item size", ErrorKind::InvalidArgument);

    const std::size_t n = src.size();
    std::span<const uint8_t> input = src;
    if (!filters_.empty()) {
        // Each filter reads the previous one's output and writes the other
        // scratch buffer; zstd reads the one written last.
        scratch_a_.resize_zeroed(n);
        if (filters_.size() >= 2) scratch_b_.resize_zeroed(n);
        for (std::size_t i = 0; i < filters_.size(); ++i) {
            const std::span<uint8_t> out = i % 2 == 0 ? scratch_a_.span() : scratch_b_.span();
            filter_encode(filters_[i], input, out, dtype_, pool_);
            input = out;
        }
    }

    const std::size_t rc = ZSTD_compress2(cctx_.get(), dst.data(), dst.size(), input.data(), n);
    if (ZSTD_isError(rc)) throw zstd_error(COMPRESS_PREFIX, rc);
    return rc;
}

// ---- Decoder ----------------------------------------------------------------

std::size_t Decoder::decode(std::span<const uint8_t> src, std::span<uint8_t> dst) {
    const std::size_t k = filters_.size();
    const std::size_t len = dst.size();

    // With filters, one pooled buffer alternates with dst; decompressing into
    // the pooled one when the count is odd makes the last undo land in dst.
    PoolBuf pooled;
    if (k != 0) pooled = pool_.get(len, DECODE_ALIGNMENT);
    std::span<uint8_t> frame_dst = (k % 2 == 1) ? pooled.span() : dst;

    const std::size_t got = ZSTD_decompressDCtx(&dctx_, frame_dst.data(), len, src.data(), src.size());
    if (ZSTD_isError(got)) throw zstd_error(DECOMPRESS_PREFIX, got);
    // A short frame would leave bytes of an earlier block (or of the pool)
    // in place, and the filters would spread them over the whole block.
    if (got != len) {
        throw Error(format("{}decompressed {} bytes, but the block holds {}", DECOMPRESS_PREFIX, got, len),
                    ErrorKind::CodecError);
    }

    // Undo i reads dst exactly when i is odd: with k even the frame sits in
    // dst and the first undo (k - 1) is odd; undo 0 always writes dst.
    for (std::size_t i = k; i-- > 0;) {
        const bool from_dst = i % 2 == 1;
        std::span<uint8_t> from = from_dst ? dst : pooled.span();
        std::span<uint8_t> to = from_dst ? pooled.span() : dst;
        filter_decode(filters_[i], from, to, dtype_, pool_);
    }
    return got;
}

}  // namespace quv
