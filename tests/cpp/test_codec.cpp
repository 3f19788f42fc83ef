/*
 * Checks the block codec from both ends: EncoderParams validation, the frame an Encoder writes
 * (filters run in list order, then one standard zstd frame), round trips through a Decoder,
 * byte-for-byte determinism, and the errors each side reports. Plain ZSTD_decompress serves as an
 * independent reader, so a test can show what the frame holds without going through the Decoder.
 * Reader bundles the decompression context and BufferPool that each Decoder borrows for one call.
 * The pool test checks that a filtered decode gives its buffers back to that pool, also after a
 * failed decode.
 */
#include <gtest/gtest.h>

#include <zstd.h>
#include <zstd_errors.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_params.h"
#include "base/dtype.h"
#include "base/error.h"
#include "mem/buf_pool.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

using Bytes = std::vector<uint8_t>;

// Half smooth (compressible, exercises long runs), half noise.
Bytes block_bytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = i < n / 2 ? static_cast<uint8_t>((i / 7) ^ (i % 3)) : static_cast<uint8_t>(rng());
    return out;
}

// Expected messages are built from the library's own error text, so the tests do not depend on
// zstd's exact wording.
std::string zstd_text(ZSTD_ErrorCode code) { return ZSTD_getErrorString(code); }

// Deleter that lets unique_ptr release the context through ZSTD_freeDCtx.
struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const noexcept { ZSTD_freeDCtx(d); }
};

// What a reader brings to a decode: its decompression context and its pool.
struct Reader {
    // Made once per Reader and reused for every decode, so state left in the context by earlier
    // decodes is part of what the tests exercise.
    std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx{ZSTD_createDCtx()};
    BufferPool pool;

    // A null, zero-length dictionary leaves the context with no dictionary loaded; the return code
    // is not checked.
    Reader() { ZSTD_DCtx_loadDictionary(dctx.get(), nullptr, 0); }

    std::size_t decode(const Bytes& frame, Bytes& dst, const Dtype& dtype, const FilterList& filters) {
        // A Decoder is built for this one call from the borrowed context and pool; the result is
        // the decoded byte count that the tests compare with the block size.
        return Decoder(*dctx, pool, dtype, filters).decode(frame, dst);
    }
};

// Sets the level first, then the filters; both setters throw on values outside their limits, as
// the EncoderParams tests below show.
EncoderParams params_with(int level, std::span<const Filter> filters) {
    EncoderParams p;
    p.level(level).filters(filters);
    return p;
}

Bytes encode(Encoder& enc, const Bytes& src) {
    // encode_bound gives the worst-case frame size, so the encoder never runs out of room; the
    // vector is then cut to the length encode reports.
    Bytes dst(Encoder::encode_bound(src.size()));
    dst.resize(enc.encode(src, dst));
    return dst;
}

Bytes zstd_decompress(const Bytes& frame, std::size_t len) {
    Bytes out(len);
    // One-shot decode with no Decoder and no filters undone; failures are recorded without
    // stopping the test, and the buffer is returned either way.
    const std::size_t got = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    EXPECT_FALSE(ZSTD_isError(got));
    EXPECT_EQ(got, len);
    return out;
}

// ---- EncoderParams ------------------------------------------------------

TEST(EncoderParams, DefaultIsLevelThreeWithOneByteShuffle) {
    EncoderParams p;
    EXPECT_EQ(p.level(), 3);
    EXPECT_EQ(p.filters(), (FilterList{Filter::ByteShuffle}));
    // Also pins the enumerators' numeric values to 0 and 1.
    EXPECT_EQ(static_cast<int>(Filter::ByteShuffle), 0);
    EXPECT_EQ(static_cast<int>(Filter::BitShuffle), 1);
}

TEST(EncoderParams, LevelRange) {
    EncoderParams p;
    // Accepted levels are exactly -128..127 inclusive.
    EXPECT_EQ(p.level(-128).level(), -128);
    EXPECT_EQ(p.level(127).level(), 127);
    for (int bad : {-129, 128, 1000, INT32_MIN}) {
        expect_error([&] { p.level(bad); }, ErrorKind::InvalidArgument,
                     "compression level " + std::to_string(bad) + " is out of the supported range");
        // A rejected level leaves the last accepted value (127) in place, including for INT32_MIN.
        EXPECT_EQ(p.level(), 127);
    }
}

TEST(EncoderParams, FilterCount) {
    EncoderParams p;
    // Four filters in any mix, with repeats, are accepted.
    const FilterList four{Filter::BitShuffle, Filter::ByteShuffle, Filter::ByteShuffle, Filter::BitShuffle};
    p.filters(four.span());
    EXPECT_EQ(p.filters(), four);
    expect_error([&] { p.filters({Filter::ByteShuffle, Filter::ByteShuffle, Filter::ByteShuffle,
                                  Filter::ByteShuffle, Filter::ByteShuffle}); },
                 ErrorKind::InvalidArgument, "At most 4 filters are supported");
    // A five-filter list throws and leaves the earlier four untouched.
    EXPECT_EQ(p.filters(), four);
    // An empty list is accepted and means no filter runs.
    p.filters({});
    EXPECT_TRUE(p.filters().empty());
}

// ---- Frame format -----------------------------------------------------------

TEST(Encoder, WithoutFiltersABlockIsAPlainFrameOfItsBytes) {
    const Bytes src = block_bytes(1000, 1);
    Encoder enc(params_with(3, {}), dtype_of_size(4));
    // Without filters, standard zstd decompression gives the source back exactly, so the frame
    // carries no extra header or transform.
    EXPECT_EQ(zstd_decompress(encode(enc, src), src.size()), src);
}

TEST(Encoder, FiltersRunInListOrderBeforeCompression) {
    const Dtype dtype = dtype_of_size(4);
    const Bytes src = block_bytes(4 * 301, 2);
    BufferPool pool;
    Bytes bit(src.size()), both(src.size());
    // The expected pre-compression bytes are built by hand: BitShuffle over the source first, then
    // ByteShuffle over that result.
    BitShuffleFilter::encode(src, bit, dtype, pool);
    ByteShuffleFilter::encode(bit, both, dtype, pool);

    const Filter filters[] = {Filter::BitShuffle, Filter::ByteShuffle};
    Encoder enc(params_with(3, filters), dtype);
    const Bytes frame = encode(enc, src);
    // The frame's payload equals the doubly filtered bytes, which shows the filters run in list
    // order before compression.
    EXPECT_EQ(zstd_decompress(frame, src.size()), both);

    Reader reader;
    Bytes out(src.size());
    // The Decoder undoes both filters and restores the original 1204 bytes.
    EXPECT_EQ(reader.decode(frame, out, dtype, enc.filters()), src.size());
    EXPECT_EQ(out, src);
}

TEST(Encoder, LevelReachesZstd) {
    const Bytes src = block_bytes(1 << 16, 3);
    Encoder fast(params_with(-128, {}), dtype_of_size(1));
    Encoder strong(params_with(19, {}), dtype_of_size(1));
    // On 64 KiB of half-compressible data the fastest level must give a strictly larger frame than
    // level 19, showing the level reaches zstd.
    EXPECT_GT(encode(fast, src).size(), encode(strong, src).size());
}

// ---- Round trips --------------------------------------------------------------

// Every item size against every filter list of length 0 to 4, at item
// counts off the tile and group boundaries.
TEST(Codec, RoundTripEveryItemSizeAndFilterList) {
    std::vector<FilterList> lists;
    for (std::size_t len = 0; len <= FILTERS_MAX; ++len)
        for (unsigned bits = 0; bits < (1u << len); ++bits) {
            FilterList l;
            for (std::size_t i = 0; i < len; ++i) l.push_back((bits >> i) & 1 ? Filter::BitShuffle : Filter::ByteShuffle);
            lists.push_back(l);
        }
    // With FILTERS_MAX at 4 the lists number 1 + 2 + 4 + 8 + 16 = 31, which this check enforces.
    ASSERT_EQ(lists.size(), 31u);

    // One Reader serves every case, so its context and pool carry over from decode to decode.
    Reader reader;
    for (uint16_t s : {1, 2, 3, 4, 8, 12, 16, 32}) {
        const Dtype dtype = dtype_of_size(s);
        ASSERT_EQ(dtype.itemsize(), s);
        for (const FilterList& filters : lists) {
            Encoder enc(params_with(1, filters.span()), dtype);
            // n = 0 covers the empty block.
            for (std::size_t n : {0, 1, 7, 9, 63, 65, 129, 1001}) {
                SCOPED_TRACE(testing::Message() << "s " << s << " filters " << filters.size() << " n " << n);
                const Bytes src = block_bytes(n * s, static_cast<uint32_t>(n + s));
                const Bytes frame = encode(enc, src);
                // Prefilled with 0xAB so that a decode skipping any byte shows up as a mismatch.
                Bytes out(src.size(), 0xAB);
                ASSERT_EQ(reader.decode(frame, out, dtype, filters), src.size());
                ASSERT_EQ(out, src);
            }
        }
    }
}

// Equal input gives equal frames, whatever the encoder's scratch buffers
// held before and whichever encoder is used.
TEST(Encoder, OutputIsDeterministic) {
    const Filter filters[] = {Filter::BitShuffle, Filter::ByteShuffle, Filter::BitShuffle};
    const Dtype dtype = dtype_of_size(12);
    const Bytes small = block_bytes(12 * 50, 4);
    const Bytes large = block_bytes(12 * 5000, 5);

    Encoder a(params_with(3, filters), dtype);
    const Bytes first = encode(a, small);
    // Encoding a larger block in between must not change the frame for the same small input.
    encode(a, large);
    EXPECT_EQ(encode(a, small), first);
    Encoder b(params_with(3, filters), dtype);
    // A fresh encoder with equal parameters writes the same bytes.
    EXPECT_EQ(encode(b, small), first);
}

// ---- Encoder errors ----------------------------------------------------------

TEST(Encoder, RefusesPartialItems) {
    Encoder enc(params_with(3, {}), dtype_of_size(4));
    Bytes dst(100);
    // Ten bytes is not a whole number of 4-byte items.
    expect_error([&] { enc.encode(Bytes(10), dst); }, ErrorKind::InvalidArgument,
                 "Data length is not a multiple of item size");
}

TEST(Encoder, ZeroSizedItemsOnlyEncodeEmptyBlocks) {
    // A struct dtype with no fields and item size 0.
    const Dtype empty = Dtype::new_struct({}, {}, 0, 1);
    ASSERT_EQ(empty.itemsize(), 0);

    Encoder enc(params_with(3, {}), empty);
    // An empty block still encodes to a valid frame that decompresses to nothing.
    EXPECT_EQ(zstd_decompress(encode(enc, {}), 0), Bytes{});
    Bytes dst(100);
    // Any non-empty input is refused, since no number of zero-byte items makes up one byte.
    expect_error([&] { enc.encode(Bytes(1), dst); }, ErrorKind::InvalidArgument,
                 "Data length is not a multiple of item size");
}

TEST(Encoder, DestinationTooSmall) {
    Encoder enc(params_with(3, {}), dtype_of_size(1));
    const Bytes src = block_bytes(4096, 6);
    Bytes dst(8);
    // A 4096-byte block cannot fit into 8 bytes; the message carries zstd's own dstSize_tooSmall
    // text.
    expect_error([&] { enc.encode(src, dst); }, ErrorKind::CodecError,
                 "Failed to compress data with Zstd: " + zstd_text(ZSTD_error_dstSize_tooSmall));
}

TEST(Encoder, BoundBeyondZstdIsAnError) {
    // For ordinary sizes the bound equals zstd's; at SIZE_MAX it cannot be represented and throws.
    EXPECT_EQ(Encoder::encode_bound(1000), ZSTD_compressBound(1000));
    EXPECT_THROW(Encoder::encode_bound(SIZE_MAX), Error);
}

// ---- Decoder errors ----------------------------------------------------------

class DecoderErrors : public testing::TestWithParam<std::size_t> {
protected:
    FilterList filters() const {
        FilterList l;
        // Parameter n gives n filters alternating ByteShuffle and BitShuffle, starting with
        // ByteShuffle; e.g. 3 gives Byte, Bit, Byte.
        for (std::size_t i = 0; i < GetParam(); ++i) l.push_back(i % 2 ? Filter::BitShuffle : Filter::ByteShuffle);
        return l;
    }
    const Dtype dtype = dtype_of_size(4);
    Reader reader;
};

TEST_P(DecoderErrors, CorruptFrame) {
    Bytes garbage = block_bytes(64, 7);
    Bytes out(256);
    // Plain zstd must reject the garbage first; its error code then fixes the name the Decoder's
    // message must contain.
    const std::size_t code = ZSTD_decompress(out.data(), out.size(), garbage.data(), garbage.size());
    ASSERT_TRUE(ZSTD_isError(code));
    expect_error([&] { reader.decode(garbage, out, dtype, filters()); }, ErrorKind::CodecError,
                 std::string("Failed to decompress data with Zstd: ") + ZSTD_getErrorName(code));

    Bytes truncated;
    {
        Encoder enc(params_with(3, filters().span()), dtype);
        truncated = encode(enc, block_bytes(256, 8));
    }
    // A frame cut in half and an empty input must both throw; only the exception type is checked.
    truncated.resize(truncated.size() / 2);
    EXPECT_THROW(reader.decode(truncated, out, dtype, filters()), Error);
    EXPECT_THROW(reader.decode(Bytes{}, out, dtype, filters()), Error);
}

TEST_P(DecoderErrors, FrameLargerThanTheBlock) {
    Encoder enc(params_with(3, filters().span()), dtype);
    const Bytes frame = encode(enc, block_bytes(256, 9));
    // 256 decoded bytes cannot fit a 252-byte block.
    Bytes out(252);
    expect_error([&] { reader.decode(frame, out, dtype, filters()); }, ErrorKind::CodecError,
                 "Failed to decompress data with Zstd: " + zstd_text(ZSTD_error_dstSize_tooSmall));
}

// A frame shorter than the block would leave stale bytes in the block and
// the filters would run over them: refused.
TEST_P(DecoderErrors, FrameShorterThanTheBlock) {
    Encoder enc(params_with(3, filters().span()), dtype);
    const Bytes frame = encode(enc, block_bytes(248, 10));
    Bytes out(256);
    expect_error([&] { reader.decode(frame, out, dtype, filters()); }, ErrorKind::CodecError,
                 "Failed to decompress data with Zstd: decompressed 248 bytes, but the block holds 256");
}

// Each decoder error test runs with 0, 1, 2 and 3 filters.
INSTANTIATE_TEST_SUITE_P(FilterCounts, DecoderErrors, testing::Values(0, 1, 2, 3));

// ---- Pool use ----------------------------------------------------------------

TEST(Decoder, PoolUse) {
    const Dtype dtype = dtype_of_size(8);
    const Bytes src = block_bytes(8 * 512, 11);
    Reader reader;
    Bytes out(src.size());

    // No filters: straight into dst, nothing taken from the pool.
    {
        Encoder enc(params_with(3, {}), dtype);
        reader.decode(encode(enc, src), out, dtype, {});
        EXPECT_EQ(out, src);
        // The pool's default list stays empty after an unfiltered decode.
        EXPECT_TRUE(reader.pool.default_list().empty());
    }
    // Filters: one block-sized buffer (plus the bit shuffle's scratch), all
    // back in the pool afterwards, and reused by the next decode - also
    // after an error.
    const Filter filters[] = {Filter::ByteShuffle, Filter::BitShuffle};
    Encoder enc(params_with(3, filters), dtype);
    const Bytes frame = encode(enc, src);
    const FilterList list{Filter::ByteShuffle, Filter::BitShuffle};
    reader.decode(frame, out, dtype, list);
    EXPECT_EQ(out, src);
    const std::size_t pooled = reader.pool.default_list().size();
    // A decode with two filters leaves exactly two buffers in the pool.
    EXPECT_EQ(pooled, 2u);
    // Ten zero bytes are not a valid frame; the pool count is unchanged afterwards, so the failed
    // decode returned what it took.
    EXPECT_THROW(reader.decode(Bytes(10, 0), out, dtype, list), Error);
    EXPECT_EQ(reader.pool.default_list().size(), pooled);
    reader.decode(frame, out, dtype, list);
    // A further good decode leaves the count at two, so the pooled buffers were reused rather than
    // added to.
    EXPECT_EQ(reader.pool.default_list().size(), pooled);
    EXPECT_EQ(out, src);
}

}  // namespace
}  // namespace quv
