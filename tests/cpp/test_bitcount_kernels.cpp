// Per-element rules of the bit-counting and reversal kernels, checked one
// value at a time against a plain bit-by-bit reference: every pattern of
// the 8- and 16-bit types, and edge and random patterns of the wider ones.
// The loops that run them are checked in test_bitcount_nodes.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "ops/bitcount/bitcount_kernels.h"
#include "ops/bitcount/bitcount_loops.h"

namespace quv {
namespace {

// ---- Reference: one bit at a time ---------------------------------------------

template <class T>
constexpr unsigned width() {
    // Bit width of T, e.g. 16 for int16_t; it bounds every reference loop and is the count
    // expected for an all-zero value.
    return 8 * sizeof(T);
}

template <class T>
bool bit(T x, unsigned i) {
    // The value is converted to the unsigned type of the same width before shifting, so a negative
    // signed value yields its own bits. For example, int8_t -128 has bit 7 set and bits 0 to 6
    // clear.
    return ((static_cast<std::make_unsigned_t<T>>(x) >> i) & 1u) != 0;
}

// Counts the set bits one position at a time, e.g. 0b1011 gives 3.
template <class T>
uint32_t ref_ones(T x) {
    uint32_t n = 0;
    for (unsigned i = 0; i < width<T>(); ++i) n += bit(x, i) ? 1 : 0;
    return n;
}

// Walks from the top bit down. The test `i-- > 0` runs before the body, so i takes W-1 through 0.
// The walk stops at the first set bit, so zero gives W and uint32_t 0x00010000 gives 15.
template <class T>
uint32_t ref_leading(T x) {
    uint32_t n = 0;
    for (unsigned i = width<T>(); i-- > 0 && !bit(x, i);) ++n;
    return n;
}

// Walks from bit 0 up to the first set bit. Zero gives W, and 0x00010000 gives 16.
template <class T>
uint32_t ref_trailing(T x) {
    uint32_t n = 0;
    for (unsigned i = 0; i < width<T>() && !bit(x, i); ++i) ++n;
    return n;
}

// Moves bit i to bit W-1-i. For example, uint32_t 6 (bits 1 and 2) becomes bits 30 and 29, which
// is 0x60000000.
template <class T>
T ref_reverse_bits(T x) {
    std::make_unsigned_t<T> r = 0;
    for (unsigned i = 0; i < width<T>(); ++i)
        if (bit(x, i)) r = static_cast<decltype(r)>(r | (decltype(r){1} << (width<T>() - 1 - i)));
    return static_cast<T>(r);
}

// Moves byte j to byte sizeof(T)-1-j, so 0x12345678 becomes 0x78563412 and a one-byte type maps
// onto itself.
template <class T>
T ref_swap_bytes(T x) {
    std::make_unsigned_t<T> u = static_cast<std::make_unsigned_t<T>>(x), r = 0;
    for (unsigned j = 0; j < sizeof(T); ++j) {
        const auto byte = static_cast<decltype(r)>((u >> (8 * j)) & 0xFFu);
        r = static_cast<decltype(r)>(r | (byte << (8 * (sizeof(T) - 1 - j))));
    }
    return static_cast<T>(r);
}

// Every kernel (and every hardware form) against the reference for one value.
template <class T>
void check_value(T x) {
    // The unary plus prints 8-bit values as numbers rather than characters.
    SCOPED_TRACE(::testing::Message() << "value " << +x << " of width " << width<T>());
    ASSERT_EQ(CountOnesKernel::apply(x), ref_ones(x));
    // The zero count is expected to be the width minus the ones, within T's own width, so signed
    // values are never counted as if widened.
    ASSERT_EQ(CountZerosKernel::apply(x), width<T>() - ref_ones(x));
    ASSERT_EQ(LeadingZerosKernel::apply(x), ref_leading(x));
    ASSERT_EQ(TrailingZerosKernel::apply(x), ref_trailing(x));
    ASSERT_EQ(ReverseBitsKernel::apply(x), ref_reverse_bits(x));
    ASSERT_EQ(SwapBytesKernel::apply(x), ref_swap_bytes(x));
    // The hardware forms are held to the same reference as the portable kernels.
    ASSERT_EQ(bitcount::HwCountOnesKernel::apply(x), ref_ones(x));
    ASSERT_EQ(bitcount::HwCountZerosKernel::apply(x), width<T>() - ref_ones(x));
    ASSERT_EQ(bitcount::HwTrailingZerosKernel::apply(x), ref_trailing(x));
    // The signed and the unsigned type of a width agree on the same bits.
    using S = std::make_signed_t<T>;
    using U = std::make_unsigned_t<T>;
    // u and s carry identical bits, so every pair below must agree bit for bit. The reversals are
    // compared after casting back to U.
    const U u = static_cast<U>(x);
    const S s = static_cast<S>(u);
    ASSERT_EQ(CountOnesKernel::apply(s), CountOnesKernel::apply(u));
    ASSERT_EQ(LeadingZerosKernel::apply(s), LeadingZerosKernel::apply(u));
    ASSERT_EQ(TrailingZerosKernel::apply(s), TrailingZerosKernel::apply(u));
    ASSERT_EQ(static_cast<U>(ReverseBitsKernel::apply(s)), ReverseBitsKernel::apply(u));
    ASSERT_EQ(static_cast<U>(SwapBytesKernel::apply(s)), SwapBytesKernel::apply(u));
    // Both reversals are their own inverse.
    ASSERT_EQ(ReverseBitsKernel::apply(ReverseBitsKernel::apply(x)), x);
    ASSERT_EQ(SwapBytesKernel::apply(SwapBytesKernel::apply(x)), x);
}

// Every bit pattern is checked in both signednesses: 256 values of each 8-bit type and 65536 of
// each 16-bit type. The casts wrap, so v = 200 is also checked as int8_t -56.
TEST(BitCountKernels, EveryNarrowPattern) {
    for (uint32_t v = 0; v < 256; ++v) {
        check_value(static_cast<uint8_t>(v));
        check_value(static_cast<int8_t>(v));
    }
    for (uint32_t v = 0; v < 65536; ++v) {
        check_value(static_cast<uint16_t>(v));
        check_value(static_cast<int16_t>(v));
    }
}

// Every single bit, every run of low and high ones, and random patterns.
template <class U>
std::vector<U> wide_patterns() {
    // Starts with zero and all ones.
    std::vector<U> v{U(0), U(~U(0))};
    for (unsigned i = 0; i < width<U>(); ++i) {
        // For each position i, this adds one bit alone, all bits but that one, the low run of i
        // ones (empty when i = 0) and its complement, the high run.
        v.push_back(static_cast<U>(U{1} << i));
        v.push_back(static_cast<U>(~(U{1} << i)));
        v.push_back(static_cast<U>((U{1} << i) - 1));
        v.push_back(static_cast<U>(~((U{1} << i) - 1)));
    }
    // The fixed seed gives the same random patterns on every run.
    std::mt19937_64 g(7);
    for (int k = 0; k < 20000; ++k) {
        U x = static_cast<U>(g());
        // Draws cycle by k % 3. One in three is ANDed with a second draw so fewer bits are set.
        // One in three is shifted right by 0 to W-1 to create leading zeros. The rest are kept as
        // drawn.
        if (k % 3 == 0) x &= static_cast<U>(g());  // sparser
        if (k % 3 == 1) x >>= g() % width<U>();    // leading zeros
        v.push_back(x);
    }
    return v;
}

TEST(BitCountKernels, WidePatterns) {
    // Each pattern is checked as drawn and reinterpreted as the signed type.
    for (uint32_t x : wide_patterns<uint32_t>()) {
        check_value(x);
        check_value(static_cast<int32_t>(x));
    }
    for (uint64_t x : wide_patterns<uint64_t>()) {
        check_value(x);
        check_value(static_cast<int64_t>(x));
    }
}

TEST(BitCountKernels, CountExamples) {
    EXPECT_EQ(CountOnesKernel::apply(uint8_t{0b00001111}), 4u);
    EXPECT_EQ(CountOnesKernel::apply(uint8_t{0b11001100}), 4u);
    EXPECT_EQ(CountOnesKernel::apply(uint8_t{0b11111111}), 8u);
    EXPECT_EQ(CountZerosKernel::apply(uint8_t{0b11110000}), 4u);
    EXPECT_EQ(CountZerosKernel::apply(uint8_t{0}), 8u);
    EXPECT_EQ(CountZerosKernel::apply(int8_t{-1}), 0u);  // not 24: never sign-extended
    // Only bit 16 is set, so there are 15 leading zeros (bits 31 to 17) and 16 trailing zeros.
    EXPECT_EQ(LeadingZerosKernel::apply(uint32_t{0x00010000}), 15u);
    EXPECT_EQ(LeadingZerosKernel::apply(uint32_t{0x80000000}), 0u);
    EXPECT_EQ(LeadingZerosKernel::apply(uint32_t{1}), 31u);
    EXPECT_EQ(TrailingZerosKernel::apply(uint32_t{0x00010000}), 16u);
    EXPECT_EQ(TrailingZerosKernel::apply(uint32_t{0x80000000}), 31u);
    // -128 is 0x80, so the top bit is set and seven zeros lie below it.
    EXPECT_EQ(LeadingZerosKernel::apply(int8_t{-128}), 0u);
    EXPECT_EQ(TrailingZerosKernel::apply(int8_t{-128}), 7u);
    EXPECT_EQ(LeadingZerosKernel::apply(int16_t{0}), 16u);
    EXPECT_EQ(TrailingZerosKernel::apply(uint64_t{0}), 64u);
    EXPECT_EQ(LeadingZerosKernel::apply(uint64_t{0}), 64u);
    // Bit 32 of 64 leaves bits 63 to 33 clear, giving 31 leading zeros, and 32 trailing zeros.
    EXPECT_EQ(LeadingZerosKernel::apply(uint64_t{1} << 32), 31u);
    EXPECT_EQ(TrailingZerosKernel::apply(uint64_t{1} << 32), 32u);
    EXPECT_EQ(CountOnesKernel::apply(int64_t{-1}), 64u);
    EXPECT_EQ(CountOnesKernel::apply(std::numeric_limits<int64_t>::min()), 1u);
    EXPECT_EQ(TrailingZerosKernel::apply(std::numeric_limits<int32_t>::min()), 31u);
}

TEST(BitCountKernels, ReversalExamples) {
    EXPECT_EQ(ReverseBitsKernel::apply(uint8_t{0b00000001}), uint8_t{0b10000000});
    EXPECT_EQ(ReverseBitsKernel::apply(uint8_t{0b10101010}), uint8_t{0b01010101});
    // 1 becomes bit 7, which is 0x80, or -128 as int8_t.
    EXPECT_EQ(ReverseBitsKernel::apply(int8_t{1}), int8_t{-128});
    EXPECT_EQ(ReverseBitsKernel::apply(int8_t{-128}), int8_t{1});
    // 15 is 0x0F, and reversed it is 0xF0, which is -16.
    EXPECT_EQ(ReverseBitsKernel::apply(int8_t{15}), int8_t{-16});
    EXPECT_EQ(ReverseBitsKernel::apply(int8_t{-1}), int8_t{-1});
    EXPECT_EQ(ReverseBitsKernel::apply(uint16_t{1}), uint16_t{32768});
    EXPECT_EQ(ReverseBitsKernel::apply(int32_t{1}), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(ReverseBitsKernel::apply(uint32_t{6}), uint32_t{0x60000000});
    EXPECT_EQ(ReverseBitsKernel::apply(std::numeric_limits<int64_t>::min()), int64_t{1});
    EXPECT_EQ(SwapBytesKernel::apply(uint32_t{0x12345678}), uint32_t{0x78563412});
    EXPECT_EQ(SwapBytesKernel::apply(int16_t{0x0102}), int16_t{0x0201});
    // 0x00FF becomes 0xFF00, which is -256 as int16_t.
    EXPECT_EQ(SwapBytesKernel::apply(int16_t{255}), int16_t{-256});
    EXPECT_EQ(SwapBytesKernel::apply(int32_t{1}), int32_t{16777216});
    // 0x00000080 becomes 0x80000000, the int32_t minimum.
    EXPECT_EQ(SwapBytesKernel::apply(int32_t{128}), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(SwapBytesKernel::apply(int32_t{-1}), int32_t{-1});
    EXPECT_EQ(SwapBytesKernel::apply(int64_t{0x0807060504030201}), int64_t{0x0102030405060708});
    // A single byte has nothing to swap with.
    EXPECT_EQ(SwapBytesKernel::apply(int8_t{-7}), int8_t{-7});
}

}  // namespace
}  // namespace quv
