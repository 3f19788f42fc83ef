// Per-element rules of the bitwise kernels: the tables of values that fix the
// count masking and the rotations, and every 8-bit pair (and a sample of the
// wider ones) against the reference rules. The node tests check that every
// loop form reproduces these values.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "ops/bitwise/bitwise_kernels.h"

#include "bitwise_reference.h"

namespace quv {
namespace {

using namespace quv::test;

// K is not stored; it only ties a list of cases to one kernel for check.
template <class K, class A, class B>
struct Case {
    A a;
    B b;
    A want;
};

template <class K, class A, class B = A>
void check(std::initializer_list<Case<K, A, B>> cases) {
    for (const auto& c : cases) {
        // Unary plus promotes bool and the 8-bit types to int, so values print as numbers and
        // compare as ints.
        EXPECT_EQ(+K::apply(c.a, c.b), +c.want) << K::NAME << "(" << +c.a << ", " << +c.b << ")";
    }
}

TEST(BitwiseKernels, AndOrXor) {
    // 0x0F0F0F0F is 252645135, and XOR with -1 gives its complement, 0xF0F0F0F0, which is
    // -252645136.
    check<AndKernel, int32_t>({{-1, 0x0F0F0F0F, 252645135}});
    check<OrKernel, int32_t>({{-1, 0x0F0F0F0F, -1}});
    check<XorKernel, int32_t>({{-1, 0x0F0F0F0F, -252645136}});
    check<AndKernel, uint16_t>({{0xF0F0, 0x3C3C, 0x3030}});
    check<OrKernel, uint16_t>({{0xF0F0, 0x3C3C, 0xFCFC}});
    check<XorKernel, uint16_t>({{0xF0F0, 0x3C3C, 0xCCCC}});
    check<AndKernel, int8_t>({{2, 1, 0}, {-128, -1, -128}});
    check<XorKernel, uint64_t>({{UINT64_MAX, 1, UINT64_MAX - 1}});
    // For bool the operations are logical: true AND false is false, and true XOR true is false.
    check<AndKernel, bool>({{true, false, false}, {true, true, true}});
    check<OrKernel, bool>({{false, false, false}, {false, true, true}});
    check<XorKernel, bool>({{true, true, false}, {true, false, true}, {false, false, false}});
}

TEST(BitwiseKernels, Not) {
    EXPECT_EQ(NotKernel::apply<int8_t>(0), -1);
    EXPECT_EQ(NotKernel::apply<int8_t>(127), -128);
    EXPECT_EQ(NotKernel::apply<int8_t>(-128), 127);
    EXPECT_EQ(NotKernel::apply<uint8_t>(0), 255);
    // 255 is 0x00FF, and its complement 0xFF00 is -256.
    EXPECT_EQ(NotKernel::apply<int16_t>(255), -256);
    EXPECT_EQ(NotKernel::apply<int32_t>(5), -6);
    EXPECT_EQ(NotKernel::apply<uint64_t>(0), UINT64_MAX);
    // Bool flips between true and false rather than taking ~ of the promoted int, which would
    // never give false.
    EXPECT_EQ(NotKernel::apply<bool>(false), true);
    EXPECT_EQ(NotKernel::apply<bool>(true), false);
}

// The shift count keeps its low log2(W) bits, whatever its size or sign: a
// count of W or more never gives 0 or the sign fill merely for being large.
TEST(BitwiseKernels, ShiftCountsAreMaskedToTheWidth) {
    using L = BitwiseShiftLeftKernel;
    using R = BitwiseShiftRightKernel;
    // For uint8_t, a count of 9 keeps 9 & 7 = 1, giving 2, and 255 keeps 7, so 0x81 becomes 0x80.
    check<L, uint8_t>({{1, 9, 2}, {1, 8, 1}, {1, 7, 128}, {0x81, 255, 0x80}});
    check<R, uint8_t>({{255, 8, 255}, {128, 9, 64}, {128, 7, 1}});
    // A signed count of -1 is 0xFF, whose low three bits give 7, so 1 becomes 0x80, or -128.
    check<L, int8_t>({{1, -1, -128}, {64, 1, -128}, {1, 8, 1}});
    // An int8_t right shift fills with the sign. A count of 9 acts as 1, so -128 gives -64. A
    // count of 8 acts as 0 and leaves -128.
    check<R, int8_t>({{-128, 9, -64}, {-1, 7, -1}, {-128, 7, -1}, {-128, 8, -128}, {-128, -1, -1}});
    check<L, uint16_t>({{1, 16, 1}, {1, 17, 2}});
    check<L, int16_t>({{1, 16, 1}, {1, 15, INT16_MIN}});
    check<R, int16_t>({{INT16_MIN, 15, -1}, {-2, 17, -1}});
    check<R, uint16_t>({{0x8000, 15, 1}, {0x8000, 16, 0x8000}});
    check<L, int32_t>({{1, 32, 1}, {1, 31, INT32_MIN}, {7, 32, 7}, {1, -1, INT32_MIN}});
    check<R, int32_t>({{-1, 40, -1}, {INT32_MIN, -1, -1}});
    check<L, uint32_t>({{1, 33, 2}, {0xFFFFFFFF, 31, 0x80000000}});
    check<R, uint32_t>({{0x80000000, 31, 1}, {0x80000000, 63, 1}});
    // 70 & 63 = 6, so 1 becomes 64.
    check<L, int64_t>({{1, 40, int64_t{1} << 40}, {1, 70, 64}, {5, 64, 5}, {1, -1, INT64_MIN}});
    check<L, uint64_t>({{1, 65, 2}, {1, 63, uint64_t{1} << 63}});
    // A count of 40 on INT64_MIN fills 41 top bits, giving -(1 << 23).
    check<R, int64_t>({{INT64_MIN, 63, -1}, {INT64_MIN, 40, -(int64_t{1} << 23)}, {INT64_MIN, 64, INT64_MIN}});
    check<R, uint64_t>({{uint64_t{1} << 63, 63, 1}, {UINT64_MAX, 127, 1}});
}

TEST(BitwiseKernels, RotationsTakeTheCountModuloTheWidth) {
    using L = BitwiseRotateLeftKernel;
    using R = BitwiseRotateRightKernel;
    // The uint32_t count is taken modulo 8 here. 9 and 33 act as 1, and 256 acts as 0. 4294967295
    // acts as 7, which matches rotating right by 1, so 0x81 gives 0xC0.
    check<L, uint8_t, uint32_t>({{0x81, 0, 0x81}, {0x81, 1, 0x03}, {0x81, 9, 0x03}, {0x81, 33, 0x03}, {0x81, 256, 0x81},
                                 {0x81, 4294967295u, 0xC0}});
    check<R, uint8_t, uint32_t>({{1, 9, 128}, {0x81, 1, 0xC0}, {0x81, 4294967295u, 0x03}});
    check<L, int8_t, uint32_t>({{-128, 1, 1}, {-128, 0, -128}});
    check<L, uint16_t, uint32_t>({{0x1234, 16, 0x1234}, {0x1234, 4, 0x2341}});
    check<R, int16_t, uint32_t>({{1, 1, INT16_MIN}});
    check<L, uint32_t, uint32_t>({{0x80000001u, 33, 0x00000003u}, {0x80000001u, 32, 0x80000001u}});
    check<R, int32_t, uint32_t>({{-2, 1, INT32_MAX}});
    // 4294967295 mod 64 is 63, so 1 goes to bit 63. Rotating by 8 moves the top byte 0x01 to the
    // bottom.
    check<L, uint64_t, uint32_t>({{0x8000000000000001u, 64, 0x8000000000000001u},
                                  {1, 4294967295u, uint64_t{1} << 63},
                                  {0x0123456789ABCDEFu, 8, 0x23456789ABCDEF01u}});
    // 65 mod 64 is 1, so -2 (all ones above bit 0) rotates right to 0x7FF...F, which is INT64_MAX.
    check<R, int64_t, uint32_t>({{1, 1, INT64_MIN}, {-2, 65, INT64_MAX}});
}

// Signed and unsigned types of one width give the same bits, except for the
// right shift, which tells them apart where the top bit is set.
TEST(BitwiseKernels, SignednessOnlyMattersForTheRightShift) {
    // Counts below 20 fit int8_t as non-negative, so the signed and unsigned counts match.
    for (unsigned x = 0; x < 256; ++x) {
        for (unsigned c = 0; c < 20; ++c) {
            const auto sx = static_cast<int8_t>(x), sc = static_cast<int8_t>(c);
            const auto ux = static_cast<uint8_t>(x), uc = static_cast<uint8_t>(c);
            EXPECT_EQ(static_cast<uint8_t>(BitwiseShiftLeftKernel::apply(sx, sc)), BitwiseShiftLeftKernel::apply(ux, uc));
            EXPECT_EQ(static_cast<uint8_t>(BitwiseRotateLeftKernel::apply(sx, c)), BitwiseRotateLeftKernel::apply(ux, c));
            EXPECT_EQ(static_cast<uint8_t>(BitwiseRotateRightKernel::apply(sx, c)),
                      BitwiseRotateRightKernel::apply(ux, c));
            const bool differ = static_cast<uint8_t>(BitwiseShiftRightKernel::apply(sx, sc)) !=
                                BitwiseShiftRightKernel::apply(ux, uc);
            // The two right shifts differ exactly when bit 7 is set and the masked count c % 8 is
            // non-zero. In that case sign fill and zero fill produce different top bits.
            EXPECT_EQ(differ, x >= 128 && c % 8 != 0) << x << " >> " << c;
        }
    }
}

// ---- Every pair of 8-bit values, and random wider pairs, against the reference ----

template <class K, class A, class B>
void exhaustive8() {
    // Covers all 65536 pairs of one 8-bit type and stops at the first mismatch.
    for (unsigned x = 0; x < 256; ++x) {
        for (unsigned y = 0; y < 256; ++y) {
            const A a = static_cast<A>(x);
            const B b = static_cast<B>(y);
            ASSERT_EQ(+K::apply(a, b), +reference2<K>(a, b)) << K::NAME << "(" << +a << ", " << +b << ")";
        }
    }
}

template <class K, class A, class B>
void sampled() {
    // The fixed seed repeats the same pairs on every run.
    std::mt19937_64 g(7);
    for (int i = 0; i < 20000; ++i) {
        const A a = static_cast<A>(g());
        // Small counts and arbitrary ones alike.
        const B b = static_cast<B>(i % 2 == 0 ? g() % 200 : g());
        ASSERT_EQ(K::apply(a, b), reference2<K>(a, b)) << K::NAME << "(" << +a << ", " << +b << ")";
    }
}

template <class K>
void all_widths() {
    // Rotations take a uint32_t count at every width and are also sampled at 8 bits. The other
    // kernels take a count, or a second operand, of the element's own type.
    if constexpr (std::is_same_v<K, BitwiseRotateLeftKernel> || std::is_same_v<K, BitwiseRotateRightKernel>) {
        exhaustive8<K, int8_t, uint32_t>();
        exhaustive8<K, uint8_t, uint32_t>();
        sampled<K, int8_t, uint32_t>();
        sampled<K, int16_t, uint32_t>();
        sampled<K, uint16_t, uint32_t>();
        sampled<K, int32_t, uint32_t>();
        sampled<K, uint32_t, uint32_t>();
        sampled<K, int64_t, uint32_t>();
        sampled<K, uint64_t, uint32_t>();
    } else {
        exhaustive8<K, int8_t, int8_t>();
        exhaustive8<K, uint8_t, uint8_t>();
        sampled<K, int16_t, int16_t>();
        sampled<K, uint16_t, uint16_t>();
        sampled<K, int32_t, int32_t>();
        sampled<K, uint32_t, uint32_t>();
        sampled<K, int64_t, int64_t>();
        sampled<K, uint64_t, uint64_t>();
    }
}

TEST(BitwiseKernels, AgainstTheReference) {
    all_widths<AndKernel>();
    all_widths<OrKernel>();
    all_widths<XorKernel>();
    all_widths<BitwiseShiftLeftKernel>();
    all_widths<BitwiseShiftRightKernel>();
    all_widths<BitwiseRotateLeftKernel>();
    all_widths<BitwiseRotateRightKernel>();
    // Not takes one operand, so it is checked separately: every 8-bit value, then 1000 random
    // wider values.
    for (unsigned x = 0; x < 256; ++x) {
        ASSERT_EQ(NotKernel::apply(static_cast<int8_t>(x)), reference_not(static_cast<int8_t>(x)));
        ASSERT_EQ(NotKernel::apply(static_cast<uint8_t>(x)), reference_not(static_cast<uint8_t>(x)));
    }
    std::mt19937_64 g(3);
    for (int i = 0; i < 1000; ++i) {
        const uint64_t r = g();
        ASSERT_EQ(NotKernel::apply(static_cast<int16_t>(r)), reference_not(static_cast<int16_t>(r)));
        ASSERT_EQ(NotKernel::apply(static_cast<uint32_t>(r)), reference_not(static_cast<uint32_t>(r)));
        ASSERT_EQ(NotKernel::apply(static_cast<int64_t>(r)), reference_not(static_cast<int64_t>(r)));
    }
}

}  // namespace
}  // namespace quv
