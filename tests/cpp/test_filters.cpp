/*
 * Tests the byte-shuffle and bit-shuffle filters against reference layouts built one byte or bit
 * at a time from the definitions. Each available kernel is compared with the reference at many
 * item sizes and counts, and its decode must give back the input. The filter wrappers are checked
 * on trailing partial items, empty spans and mismatched span sizes, which throw Panic. One test
 * checks that bit shuffle borrows its scratch buffer from a BufferPool and gives it back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec/filter/bit_shuffle.h"
#include "codec/filter/byte_shuffle.h"
#include "base/dtype.h"
#include "base/error.h"
#include "mem/buf_pool.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

using Bytes = std::vector<uint8_t>;

// The shuffled layouts written out from their definitions, one byte or bit
// at a time.
Bytes byte_shuffle_reference(const Bytes& in, std::size_t s, uint8_t fill) {
    // n counts whole items only, so the in.size() % s trailing bytes are never written by the loop
    // and keep the fill value. Example: 15 bytes at s 3 give n 5, and out[j*5+e] = in[e*3+j]
    // yields 0, 3, 6, 9, 12, 1, 4, ...
    const std::size_t n = in.size() / s;
    Bytes out(in.size(), fill);
    for (std::size_t j = 0; j < s; ++j)
        for (std::size_t e = 0; e < n; ++e) out[j * n + e] = in[e * s + j];
    return out;
}

Bytes bit_shuffle_reference(const Bytes& in, std::size_t s) {
    // m is the item count rounded down to a multiple of 8, h the number of 8-item groups and w the
    // bytes covered by bit rows. Example: 40 bytes at s 4 give 10 items, m 8, h 1, w 32.
    const std::size_t m = in.size() / s / 8 * 8, h = m / 8, w = m * s;
    Bytes out(in.size(), 0);
    for (std::size_t j = 0; j < s; ++j)
        for (std::size_t k = 0; k < 8; ++k)
            for (std::size_t g = 0; g < h; ++g)
                for (std::size_t i = 0; i < 8; ++i) {
                    // Bit k of byte j of item 8g+i lands in bit i of byte g of row 8j+k, so each
                    // row holds one bit plane of one byte position, h bytes long.
                    const unsigned bit = (in[(8 * g + i) * s + j] >> k) & 1u;
                    out[(8 * j + k) * h + g] |= static_cast<uint8_t>(bit << i);
                }
    // Bytes past the transposed part (a partial group of items and any partial item) are copied
    // unchanged.
    for (std::size_t p = w; p < in.size(); ++p) out[p] = in[p];
    return out;
}

// A fresh pool per call, so no scratch buffer is shared between encodes.
Bytes byte_encode(const Bytes& in, uint16_t s) {
    Bytes out(in.size());
    BufferPool pool;
    ByteShuffleFilter::encode(in, out, dtype_of_size(s), pool);
    return out;
}

Bytes bit_encode(const Bytes& in, uint16_t s) {
    Bytes out(in.size());
    BufferPool pool;
    BitShuffleFilter::encode(in, out, dtype_of_size(s), pool);
    return out;
}

// Sizes that are not powers of two (3, 5, 12) cover kernels that cannot rely on aligned item
// widths.
const uint16_t ITEM_SIZES[] = {1, 2, 3, 4, 5, 8, 12, 16, 32};
// Item counts around the tile sizes (8 to 64 items) and the 8-item groups.
const std::size_t ITEM_COUNTS[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 257, 1000};

// ---- Byte shuffle ---------------------------------------------------------

TEST(ByteShuffle, GoldenVectors) {
    // Two 4-byte items: the output gathers byte 0 of every item, then byte 1, and so on.
    EXPECT_EQ(byte_encode({0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}, 4),
              (Bytes{0x44, 0x88, 0x33, 0x77, 0x22, 0x66, 0x11, 0x55}));

    Bytes five_items(15);
    for (std::size_t i = 0; i < 15; ++i) five_items[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(byte_encode(five_items, 3), (Bytes{0, 3, 6, 9, 12, 1, 4, 7, 10, 13, 2, 5, 8, 11, 14}));

    const Bytes data = random_bytes(37, 1);
    // With one-byte items the shuffled layout equals the input.
    EXPECT_EQ(byte_encode(data, 1), data);
}

TEST(ByteShuffle, DecodeInvertsGoldenVector) {
    const Bytes shuffled{0x44, 0x88, 0x33, 0x77, 0x22, 0x66, 0x11, 0x55};
    Bytes out(8);
    BufferPool pool;
    ByteShuffleFilter::decode(shuffled, out, dtype_of_size(4), pool);
    EXPECT_EQ(out, (Bytes{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));
}

// Every kernel, at every item size and at item counts on and off the tile
// boundaries (63, 64, 65 items of 2 bytes among them), must give the bytes
// of the definition and decode back exactly.
TEST(ByteShuffle, EveryKernelMatchesTheDefinition) {
    for (auto kernel : {byte_shuffle::Kernel::Portable, byte_shuffle::Kernel::Sse2}) {
        // Kernels the machine cannot run are skipped, so on some hosts only the portable one is
        // checked.
        if (!byte_shuffle::kernel_available(kernel)) continue;
        for (uint16_t s : ITEM_SIZES)
            for (std::size_t n : ITEM_COUNTS) {
                SCOPED_TRACE(testing::Message() << "kernel " << int(kernel) << " s " << s << " n " << n);
                // The seed mixes n and s so each case gets different but repeatable data.
                const Bytes in = random_bytes(n * s, static_cast<uint32_t>(n * 131 + s));
                Bytes enc(in.size()), dec(in.size());
                byte_shuffle::encode_with(kernel, in.data(), enc.data(), in.size(), s);
                // Here the length is whole items, so the fill value never shows.
                ASSERT_EQ(enc, byte_shuffle_reference(in, s, 0));
                byte_shuffle::decode_with(kernel, enc.data(), dec.data(), enc.size(), s);
                ASSERT_EQ(dec, in);
            }
    }
}

TEST(ByteShuffle, TrailingPartialItemIsLeftUntouched) {
    for (uint16_t s : {2, 3, 4, 8, 16})
        for (std::size_t n : {0, 5, 64, 70}) {
            SCOPED_TRACE(testing::Message() << "s " << s << " n " << n);
            // One byte short of another item, leaving s - 1 trailing bytes.
            const std::size_t len = n * s + s - 1;
            const Bytes in = random_bytes(len, 7);
            // Distinct preset bytes in enc and dec make any write to the tail visible.
            Bytes enc(len, 0xEE), dec(len, 0xDD);
            BufferPool pool;
            ByteShuffleFilter::encode(in, enc, dtype_of_size(s), pool);
            EXPECT_EQ(enc, byte_shuffle_reference(in, s, 0xEE));
            ByteShuffleFilter::decode(enc, dec, dtype_of_size(s), pool);
            EXPECT_EQ(Bytes(dec.begin(), dec.begin() + n * s), Bytes(in.begin(), in.begin() + n * s));
            EXPECT_EQ(Bytes(dec.begin() + n * s, dec.end()), Bytes(s - 1, 0xDD));
        }
}

TEST(ByteShuffle, EmptySpansAndPanics) {
    BufferPool pool;
    ByteShuffleFilter::encode({}, {}, dtype_of_size(4), pool);
    ByteShuffleFilter::decode({}, {}, dtype_of_size(4), pool);

    // Output one byte longer than input must panic; so must an item size of 0 in the raw
    // functions.
    Bytes a(8), b(9);
    EXPECT_THROW(ByteShuffleFilter::encode(a, b, dtype_of_size(4), pool), Panic);
    EXPECT_THROW(ByteShuffleFilter::decode(a, b, dtype_of_size(4), pool), Panic);
    EXPECT_THROW(byte_shuffle::encode(a.data(), b.data(), 8, 0), Panic);
    EXPECT_THROW(byte_shuffle::decode(a.data(), b.data(), 8, 0), Panic);
}

// ---- Bit shuffle ------------------------------------------------------------

TEST(BitShuffle, TransposeIsItsOwnInverseAndTransposesBits) {
    std::mt19937_64 rng(3);
    for (int t = 0; t < 1000; ++t) {
        const uint64_t x = rng();
        // transpose8x8 treats the word as an 8x8 bit matrix: bit k of byte i moves to bit i of
        // byte k, so applying it twice gives x back.
        const uint64_t y = bit_shuffle::transpose8x8(x);
        EXPECT_EQ(bit_shuffle::transpose8x8(y), x);
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 8; ++k) ASSERT_EQ((y >> (8 * k + i)) & 1, (x >> (8 * i + k)) & 1);
    }
}

TEST(BitShuffle, GoldenVectors) {
    struct Case {
        Bytes in;
        uint16_t s;
        Bytes expected;
    };
    // Low bytes 0..15, high bytes 0. Bit 0 across items 0..7 is 0,1,0,1,... giving 0xAA in each of
    // the two groups; bit 1 gives 0xCC, bit 2 0xF0; bit 3 is clear in items 0..7 and set in items
    // 8..15, giving 0x00 then 0xFF. All other rows are zero.
    Bytes counting;  // 16 items of 2 bytes: 0 .. 15
    for (uint8_t v = 0; v < 16; ++v) counting.insert(counting.end(), {v, 0});
    Bytes counting_rows(32, 0);
    const uint8_t low_rows[] = {0xAA, 0xAA, 0xCC, 0xCC, 0xF0, 0xF0, 0x00, 0xFF};
    std::copy(std::begin(low_rows), std::end(low_rows), counting_rows.begin());

    const Case cases[] = {
        {{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}, 1, {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}},
        {Bytes(8, 0xFF), 1, Bytes(8, 0xFF)},
        {Bytes(8, 0x01), 1, {0xFF, 0, 0, 0, 0, 0, 0, 0}},
        {counting, 2, counting_rows},
        // Fewer than 8 items: copied as they are.
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    };
    for (const Case& c : cases) EXPECT_EQ(bit_encode(c.in, c.s), c.expected);
}

TEST(BitShuffle, TenItemsOfFourBytes) {
    // Ten items round down to 8, so m 8, h 1.
    const Bytes in = random_bytes(40, 11);
    const Bytes enc = bit_encode(in, 4);
    // 32 rows of one byte, then the last two items unchanged.
    EXPECT_EQ(Bytes(enc.begin() + 32, enc.end()), Bytes(in.begin() + 32, in.end()));
    EXPECT_EQ(enc, bit_shuffle_reference(in, 4));
}

TEST(BitShuffle, EveryKernelMatchesTheDefinition) {
    for (auto kernel : {bit_shuffle::Kernel::Portable, bit_shuffle::Kernel::Sse2, bit_shuffle::Kernel::Avx2}) {
        if (!bit_shuffle::kernel_available(kernel)) continue;
        for (uint16_t s : ITEM_SIZES)
            for (std::size_t n : ITEM_COUNTS)
                for (std::size_t extra : {std::size_t{0}, std::size_t{s > 1 ? s - 1u : 0u}}) {
                    SCOPED_TRACE(testing::Message() << "kernel " << int(kernel) << " s " << s << " n " << n
                                                    << " extra " << extra);
                    const Bytes in = random_bytes(n * s + extra, static_cast<uint32_t>(n * 7 + s));
                    // The scratch size comes from transposed_bytes and the same buffer serves both
                    // encode and decode.
                    Bytes scratch(bit_shuffle::transposed_bytes(in.size(), s));
                    Bytes enc(in.size()), dec(in.size());
                    bit_shuffle::encode_with(kernel, in.data(), enc.data(), in.size(), s, scratch.data());
                    ASSERT_EQ(enc, bit_shuffle_reference(in, s));
                    bit_shuffle::decode_with(kernel, enc.data(), dec.data(), enc.size(), s, scratch.data());
                    ASSERT_EQ(dec, in);
                }
    }
}

// Smooth data gives long runs of zero bits: the SIMD forms must agree with
// the portable one there too, not only on noise.
TEST(BitShuffle, KernelsAgreeOnStructuredData) {
    // Floats i * 0.25 give slowly changing bits, so many bit rows are all zero or repeat.
    Bytes in(4096 * 4);
    for (std::size_t i = 0; i < 4096; ++i) {
        const float v = static_cast<float>(i) * 0.25f;
        std::memcpy(in.data() + 4 * i, &v, 4);
    }
    Bytes scratch(in.size()), ref(in.size()), out(in.size());
    bit_shuffle::encode_with(bit_shuffle::Kernel::Portable, in.data(), ref.data(), in.size(), 4, scratch.data());
    for (auto kernel : {bit_shuffle::Kernel::Sse2, bit_shuffle::Kernel::Avx2}) {
        if (!bit_shuffle::kernel_available(kernel)) continue;
        bit_shuffle::encode_with(kernel, in.data(), out.data(), in.size(), 4, scratch.data());
        EXPECT_EQ(out, ref);
    }
}

TEST(BitShuffle, BorrowsOneScratchBufferFromThePool) {
    BufferPool pool;
    const Bytes in = random_bytes(4000, 5);
    Bytes enc(in.size()), dec(in.size());
    BitShuffleFilter::encode(in, enc, dtype_of_size(4), pool);
    // One buffer in the pool after encode means the scratch was returned rather than kept.
    ASSERT_EQ(pool.default_list().size(), 1u);
    const uint8_t* scratch = pool.default_list().back().data();
    BitShuffleFilter::decode(enc, dec, dtype_of_size(4), pool);
    EXPECT_EQ(dec, in);
    // Returned after each call and reused by the next.
    ASSERT_EQ(pool.default_list().size(), 1u);
    // Same address: decode reused the buffer encode returned instead of allocating another.
    EXPECT_EQ(pool.default_list().back().data(), scratch);
}

TEST(BitShuffle, EmptySpansAndPanics) {
    BufferPool pool;
    BitShuffleFilter::encode({}, {}, dtype_of_size(4), pool);
    BitShuffleFilter::decode({}, {}, dtype_of_size(4), pool);

    // Input and output lengths differ by one byte, which both wrappers reject.
    Bytes a(64), b(63);
    EXPECT_THROW(BitShuffleFilter::encode(a, b, dtype_of_size(4), pool), Panic);
    EXPECT_THROW(BitShuffleFilter::decode(a, b, dtype_of_size(4), pool), Panic);
    EXPECT_THROW(bit_shuffle::transposed_bytes(64, 0), Panic);
}

}  // namespace
}  // namespace quv
