// Per-element rules of the unary kernels at their edge values: wrapping
// integers, signed zeros, infinities, NaN payloads and quiet bits, f16 bit
// patterns, the complex formulas, the rounding table, and the f16 evaluation
// of the math functions at the narrowing boundaries. The node tests check
// that every loop form reproduces these values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ops/unary/math_kernels.h"
#include "ops/unary/unary_kernels.h"
#include "test_support.h"

namespace quv {
namespace {

using C32 = Complex<float>;
using C64 = Complex<double>;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// bits, f32b and f64b reinterpret without conversion, so signed zeros and NaN payloads compare
// exactly; h rounds a double to f16, while hb takes the raw 16-bit pattern as is.
uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }
uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }
float f32b(uint32_t b) { return std::bit_cast<float>(b); }
double f64b(uint64_t b) { return std::bit_cast<double>(b); }
f16 hb(uint16_t b) { return f16{b}; }
f16 h(double v) { return f64_to_f16(v); }

using test::same_value;

// ---- Absolute value ------------------------------------------------------------

TEST(AbsKernel, SignedIntegersWrapAtTheMinimum) {
    // -128 has no positive int8 counterpart, so the result wraps to -128 itself, as two's
    // complement negation mod 256 does.
    EXPECT_EQ(AbsKernel::apply(int8_t{-128}), -128);
    EXPECT_EQ(AbsKernel::apply(int8_t{-127}), 127);
    EXPECT_EQ(AbsKernel::apply(int8_t{0}), 0);
    EXPECT_EQ(AbsKernel::apply(int16_t{INT16_MIN}), INT16_MIN);
    EXPECT_EQ(AbsKernel::apply(int32_t{INT32_MIN}), INT32_MIN);
    EXPECT_EQ(AbsKernel::apply(int64_t{INT64_MIN}), INT64_MIN);
    // -INT64_MAX is one above the minimum, so it still has a positive counterpart.
    EXPECT_EQ(AbsKernel::apply(int64_t{-INT64_MAX}), INT64_MAX);
}

TEST(AbsKernel, FloatsClearTheSignBitOnly) {
    EXPECT_EQ(bits(AbsKernel::apply(-0.0f)), 0u);
    EXPECT_EQ(AbsKernel::apply(-float(INF)), float(INF));
    // A negative signalling NaN keeps its payload and stays signalling.
    EXPECT_EQ(bits(AbsKernel::apply(f32b(0xFFA00001u))), 0x7FA00001u);
    EXPECT_EQ(bits(AbsKernel::apply(f64b(0xFFF4000000000001u))), 0x7FF4000000000001u);
    EXPECT_EQ(bits(AbsKernel::apply(-0.0)), 0u);
}

TEST(AbsKernel, F16PatternsAndEveryValueThroughF32) {
    const std::vector<std::pair<uint16_t, uint16_t>> cases = {
        {0x8000, 0x0000}, {0xFC00, 0x7C00}, {0x8001, 0x0001}, {0xBC00, 0x3C00},
        {0xFC01, 0x7E01}, {0x7C01, 0x7E01}, {0xFE00, 0x7E00}};
    // Infinities and numbers only lose the sign here, while each NaN input also comes out with the
    // f16 quiet bit set and its payload kept, as the route through f32 gives.
    for (auto [in, want] : cases) EXPECT_EQ(AbsKernel::apply(hb(in)).bits, want) << std::hex << in;
    // The bit rule equals widening, clearing the f32 sign and narrowing.
    for (uint32_t b = 0; b < 0x10000; ++b)
        ASSERT_EQ(AbsKernel::apply(hb(uint16_t(b))).bits, f32_to_f16(std::fabs(f16_to_f32(hb(uint16_t(b))))).bits) << b;
}

TEST(AbsKernel, ComplexModulusByHypot) {
    struct Case {
        double re, im, want;
    };
    // hypot gives infinity when either part is infinite, even if the other is NaN; a NaN with a
    // finite partner gives NaN; 3 and -4 give 5.
    for (const Case& c : std::vector<Case>{{3, -4, 5}, {-0.0, 0, 0}, {INF, NaN, INF}, {NaN, -INF, INF}, {NaN, 1, NaN}}) {
        EXPECT_TRUE(same_value(AbsKernel::apply(C32{float(c.re), float(c.im)}), c.want)) << c.re << ", " << c.im;
        EXPECT_TRUE(same_value(AbsKernel::apply(C64{c.re, c.im}), c.want)) << c.re << ", " << c.im;
    }
    // No intermediate overflow.
    const float big = AbsKernel::apply(C32{3e20f, 4e20f});
    EXPECT_TRUE(std::isfinite(big));
    // 3e20 squared is far beyond float's maximum of about 3.4e38, so summing the squares directly
    // would give infinity; the kernel's result is 5e20 within one part per million.
    EXPECT_NEAR(big / 5e20f, 1.0f, 1e-6f);
}

// ---- Negation ------------------------------------------------------------------

TEST(NegKernel, IntegersWrapAndFloatsFlipTheSignBit) {
    // -128 negates to itself (wraps mod 256), and 127 to -127.
    const std::vector<std::pair<int8_t, int8_t>> i8 = {{-128, -128}, {-1, 1}, {0, 0}, {1, -1}, {127, -127}};
    for (auto [in, want] : i8) EXPECT_EQ(NegKernel::apply(in), want);
    EXPECT_EQ(NegKernel::apply(int16_t{INT16_MIN}), INT16_MIN);
    EXPECT_EQ(NegKernel::apply(int32_t{INT32_MIN}), INT32_MIN);
    EXPECT_EQ(NegKernel::apply(int64_t{INT64_MIN}), INT64_MIN);
    // Floats negate by flipping the sign bit alone: +0 becomes -0, and the quiet NaN below keeps
    // its payload with the sign set.
    EXPECT_EQ(bits(NegKernel::apply(0.0f)), 0x80000000u);
    EXPECT_EQ(bits(NegKernel::apply(-0.0)), 0u);
    EXPECT_EQ(bits(NegKernel::apply(f64b(0x7FF8000000000001u))), 0xFFF8000000000001u);
    // A signalling NaN is not quieted.
    EXPECT_EQ(bits(NegKernel::apply(f64b(0x7FF0000000000001u))), 0xFFF0000000000001u);
    // f16 negation flips bit 15 only, so infinities, subnormals and a signalling NaN pattern keep
    // their other fifteen bits.
    EXPECT_EQ(NegKernel::apply(hb(0x7C00)).bits, 0xFC00u);
    EXPECT_EQ(NegKernel::apply(hb(0x0001)).bits, 0x8001u);
    EXPECT_EQ(NegKernel::apply(hb(0x7E00)).bits, 0xFE00u);
    EXPECT_EQ(NegKernel::apply(hb(0x7C01)).bits, 0xFC01u);
    const C64 c = NegKernel::apply(C64{1.0, -0.0});
    EXPECT_TRUE(same_value(c.re, -1.0) && same_value(c.im, 0.0));
    // The NaN real part keeps its payload and gains the sign; the imaginary part negates normally.
    const C32 n = NegKernel::apply(C32{f32b(0x7FC00123u), 2.0f});
    EXPECT_EQ(bits(n.re), 0xFFC00123u);
    EXPECT_EQ(n.im, -2.0f);
}

TEST(NegKernel, TwiceGivesTheInputBackForEveryF16Pattern) {
    // Flipping the sign bit twice must restore every one of the 65536 patterns, NaNs included.
    for (uint32_t b = 0; b < 0x10000; ++b)
        ASSERT_EQ(NegKernel::apply(NegKernel::apply(hb(uint16_t(b)))).bits, b);
}

// ---- Sign ----------------------------------------------------------------------

TEST(SignKernel, Integers) {
    // Integers map to -1, 0 or 1 by comparison; unsigned types can only give 0 or 1, so 255 maps
    // to 1.
    for (auto [in, want] : std::vector<std::pair<int8_t, int8_t>>{{-128, -1}, {-1, -1}, {0, 0}, {1, 1}, {127, 1}})
        EXPECT_EQ(SignKernel::apply(in), want);
    EXPECT_EQ(SignKernel::apply(int16_t{INT16_MIN}), -1);
    EXPECT_EQ(SignKernel::apply(int32_t{INT32_MIN}), -1);
    EXPECT_EQ(SignKernel::apply(int64_t{INT64_MIN}), -1);
    EXPECT_EQ(SignKernel::apply(int64_t{INT64_MAX}), 1);
    EXPECT_EQ(SignKernel::apply(uint8_t{0}), 0);
    EXPECT_EQ(SignKernel::apply(uint8_t{255}), 1);
    EXPECT_EQ(SignKernel::apply(uint16_t{65535}), 1);
    EXPECT_EQ(SignKernel::apply(uint32_t{4294967295u}), 1u);
    EXPECT_EQ(SignKernel::apply(uint64_t{UINT64_MAX}), 1u);
}

TEST(SignKernel, FloatsCarryTheSignBitAndOneNan) {
    // Every number, zero, subnormal and infinity maps to plus or minus one by its sign bit, so
    // -0.1 gives -1 and -0 gives -1; every NaN, whatever its sign, payload or quiet bit, gives the
    // one positive quiet NaN with an empty payload.
    const std::vector<std::pair<uint32_t, uint32_t>> f32 = {
        {bits(3.0f), 0x3F800000u}, {bits(-5.0f), 0xBF800000u}, {bits(-0.1f), 0xBF800000u},
        {0x00000000u, 0x3F800000u}, {0x80000000u, 0xBF800000u}, {0x7F800000u, 0x3F800000u},
        {0xFF800000u, 0xBF800000u}, {0x00000001u, 0x3F800000u}, {0x80000001u, 0xBF800000u},
        {0x7FC00000u, 0x7FC00000u}, {0xFFC00000u, 0x7FC00000u}, {0x7F800001u, 0x7FC00000u},
        {0x7FC00001u, 0x7FC00000u}};
    for (auto [in, want] : f32) EXPECT_EQ(bits(SignKernel::apply(f32b(in))), want) << std::hex << in;
    const std::vector<std::pair<uint64_t, uint64_t>> f64 = {
        {0, 0x3FF0000000000000u}, {0x8000000000000000u, 0xBFF0000000000000u},
        {0xFFF0000000000000u, 0xBFF0000000000000u}, {0xFFF8000000000000u, 0x7FF8000000000000u},
        {0x7FF0000000000001u, 0x7FF8000000000000u}};
    for (auto [in, want] : f64) EXPECT_EQ(bits(SignKernel::apply(f64b(in))), want) << std::hex << in;
    // The f16 table follows the same rule, with 0x7E00 as the single NaN result and 0x7BFF, the
    // largest finite f16, giving one.
    const std::vector<std::pair<uint16_t, uint16_t>> h16 = {
        {0x0000, 0x3C00}, {0x8000, 0xBC00}, {0x0001, 0x3C00}, {0x8001, 0xBC00}, {0x7BFF, 0x3C00},
        {0x7C00, 0x3C00}, {0xFC00, 0xBC00}, {0x7C01, 0x7E00}, {0x7E00, 0x7E00}, {0x7FFF, 0x7E00}, {0xFE00, 0x7E00}};
    for (auto [in, want] : h16) EXPECT_EQ(SignKernel::apply(hb(in)).bits, want) << std::hex << in;
    // The bit rule equals the f32 rule between widening and narrowing.
    for (uint32_t b = 0; b < 0x10000; ++b)
        ASSERT_EQ(SignKernel::apply(hb(uint16_t(b))).bits, f32_to_f16(SignKernel::apply(f16_to_f32(hb(uint16_t(b))))).bits);
}

// ---- Square --------------------------------------------------------------------

TEST(SquareKernel, IntegersKeepTheLowHalf) {
    // Only the low bits of the product are kept: 12*12 = 144 wraps to 144 - 256 = -112, 15*15 =
    // 225 to -31, (-128)^2 = 16384 to 0, and 127^2 = 16129 = 63*256 + 1 to 1.
    for (auto [in, want] : std::vector<std::pair<int8_t, int8_t>>{{11, 121}, {12, -112}, {15, -31}, {-128, 0}, {127, 1}})
        EXPECT_EQ(SquareKernel::apply(in), want);
    // 200*200 = 40000 = 156*256 + 64, and 255^2 = 65025 = 254*256 + 1.
    for (auto [in, want] : std::vector<std::pair<uint8_t, uint8_t>>{{15, 225}, {16, 0}, {200, 64}, {255, 1}})
        EXPECT_EQ(SquareKernel::apply(in), want);
    EXPECT_EQ(SquareKernel::apply(int8_t{-56}), 64);
    EXPECT_EQ(SquareKernel::apply(int16_t{181}), 32761);
    // 182^2 = 33124 exceeds 32767 and wraps to 33124 - 65536 = -32412, while 181^2 = 32761 still
    // fits.
    EXPECT_EQ(SquareKernel::apply(int16_t{182}), -32412);
    EXPECT_EQ(SquareKernel::apply(int16_t{INT16_MIN}), 0);
    EXPECT_EQ(SquareKernel::apply(uint16_t{255}), 65025);
    EXPECT_EQ(SquareKernel::apply(uint16_t{256}), 0);
    EXPECT_EQ(SquareKernel::apply(uint16_t{65535}), 1);
    // 46340 is the largest int32 whose square fits; 46341 wraps negative in int32 yet its square
    // still fits in uint32.
    EXPECT_EQ(SquareKernel::apply(int32_t{46340}), 2147395600);
    EXPECT_EQ(SquareKernel::apply(int32_t{46341}), -2147479015);
    EXPECT_EQ(SquareKernel::apply(uint32_t{46341}), 2147488281u);
    EXPECT_EQ(SquareKernel::apply(uint32_t{65536}), 0u);
    // 3037000499 is the largest int64 whose square fits; one more wraps negative.
    EXPECT_EQ(SquareKernel::apply(int64_t{3037000499}), 9223372030926249001);
    EXPECT_EQ(SquareKernel::apply(int64_t{3037000500}), -9223372036709301616);
    EXPECT_EQ(SquareKernel::apply(uint64_t{4294967296u}), 0u);
    EXPECT_EQ(SquareKernel::apply(uint64_t{UINT64_MAX}), 1u);
}

TEST(SquareKernel, FloatsRoundOnce) {
    EXPECT_TRUE(same_value(SquareKernel::apply(-0.0f), 0.0));
    EXPECT_TRUE(same_value(SquareKernel::apply(-float(INF)), INF));
    // 1e20 squared is 1e40, beyond float range, so it overflows to infinity; 1e-20 squared is
    // 1e-40, below the smallest normal float, so it is subnormal; 1e-30 squared is 1e-60 and
    // rounds to zero.
    EXPECT_TRUE(same_value(SquareKernel::apply(1e20f), INF));
    EXPECT_EQ(SquareKernel::apply(1e-20f), 1e-20f * 1e-20f);
    EXPECT_EQ(std::fpclassify(SquareKernel::apply(1e-20f)), FP_SUBNORMAL);
    EXPECT_TRUE(same_value(SquareKernel::apply(1e-30f), 0.0));
    // The double limits: 1e400 overflows, 1.5e-160 squared is about 2.25e-320 and subnormal, and
    // 1e-400 rounds to zero.
    EXPECT_TRUE(same_value(SquareKernel::apply(1e200), INF));
    EXPECT_EQ(std::fpclassify(SquareKernel::apply(1.5e-160)), FP_SUBNORMAL);
    EXPECT_TRUE(same_value(SquareKernel::apply(1e-200), 0.0));
    EXPECT_TRUE(std::isnan(SquareKernel::apply(float(NaN))));
}

TEST(SquareKernel, F16IsTheCorrectlyRoundedSquare) {
    // 255.875^2 = 65472.015625 rounds to 65472, just under the f16 maximum 65504; 256^2 = 65536
    // overflows to infinity.
    EXPECT_EQ(f16_to_f32(SquareKernel::apply(h(255.875))), 65472.0f);
    EXPECT_EQ(SquareKernel::apply(h(256)).bits, 0x7C00u);
    // 0x3C01 is 1 + 2^-10; its square 1 + 2^-9 + 2^-20 rounds to 1 + 2^-9, which is 0x3C02.
    EXPECT_EQ(SquareKernel::apply(hb(0x3C01)).bits, 0x3C02u);
    EXPECT_EQ(f16_to_f32(SquareKernel::apply(h(1.46875))), 2.15625f);  // a tie, to even
    // 2^-12 squared is 2^-24, the smallest f16 subnormal; 2^-13 squared is 2^-26, under half of
    // it, so it rounds to zero.
    EXPECT_EQ(SquareKernel::apply(h(std::ldexp(1.0, -12))).bits, 0x0001u);
    // These two neighbouring patterns straddle the input whose square is exactly half the smallest
    // subnormal: 0x09A9 squared is about 2.984e-8, just above 2^-25, and rounds up to 0x0001,
    // while 0x09A8 squared is about 2.980e-8 and rounds to zero.
    EXPECT_EQ(SquareKernel::apply(hb(0x09A9)).bits, 0x0001u);
    EXPECT_EQ(SquareKernel::apply(hb(0x09A8)).bits, 0x0000u);
    EXPECT_EQ(SquareKernel::apply(h(std::ldexp(1.0, -13))).bits, 0x0000u);
    // -0 squares to +0 and -infinity to +infinity; a signalling NaN comes back quieted with its
    // payload, while a negative quiet NaN keeps its sign.
    EXPECT_EQ(SquareKernel::apply(hb(0x8000)).bits, 0x0000u);
    EXPECT_EQ(SquareKernel::apply(hb(0xFC00)).bits, 0x7C00u);
    EXPECT_EQ(SquareKernel::apply(hb(0x7C01)).bits, 0x7E01u);
    EXPECT_EQ(SquareKernel::apply(hb(0xFE00)).bits, 0xFE00u);
}

TEST(SquareKernel, ComplexFormulaWithoutRecovery) {
    struct Case {
        double re, im, want_re, want_im;
    };
    // The square is (re^2 - im^2) + (2*re*im)i computed as written: (1+2i)^2 = -3+4i; for (inf, 0)
    // the imaginary part is inf*0 = NaN, and for (inf, inf) the real part is inf - inf = NaN, with
    // no step that turns such NaNs back into infinities.
    const std::vector<Case> cases = {
        {1, 2, -3, 4}, {3, 4, -7, 24}, {0, 1, -1, 0}, {-1, 0, 1, -0.0}, {-0.0, 0, 0, -0.0}, {-0.0, -0.0, 0, 0},
        {INF, 0, INF, NaN}, {0, INF, -INF, NaN}, {INF, INF, NaN, INF}, {INF, 1, INF, INF}, {NaN, 0, NaN, NaN},
        {0, NaN, NaN, NaN}};
    for (const Case& c : cases) {
        const C32 a = SquareKernel::apply(C32{float(c.re), float(c.im)});
        const C64 b = SquareKernel::apply(C64{c.re, c.im});
        EXPECT_TRUE(same_value(a.re, c.want_re) && same_value(a.im, c.want_im)) << c.re << ", " << c.im;
        EXPECT_TRUE(same_value(b.re, c.want_re) && same_value(b.im, c.want_im)) << c.re << ", " << c.im;
    }
    // Overflow behaves the same: with 1e200 in both parts each square is infinity, so the real
    // part is inf - inf = NaN; with a zero imaginary part the real part is inf - 0 = inf and the
    // imaginary part stays 0.
    const C64 big = SquareKernel::apply(C64{1e200, 1e200});
    EXPECT_TRUE(std::isnan(big.re) && big.im == INF);
    const C32 big32 = SquareKernel::apply(C32{1e20f, 1e20f});
    EXPECT_TRUE(std::isnan(big32.re) && big32.im == float(INF));
    const C64 real_only = SquareKernel::apply(C64{1e200, 0});
    EXPECT_TRUE(real_only.re == INF && same_value(real_only.im, 0.0));
}

// ---- Class tests and complex parts ---------------------------------------------------

template <class T>
void expect_class(T x, bool nan, bool finite, bool infinite) {
    // The caller states all three outcomes for a value, so a pattern that two tests accept, or
    // none, fails here.
    EXPECT_EQ(IsNanKernel::apply(x), nan);
    EXPECT_EQ(IsFiniteKernel::apply(x), finite);
    EXPECT_EQ(IsInfiniteKernel::apply(x), infinite);
}

TEST(ClassTests, ExactlyOneHoldsForEveryPattern) {
    // 0x7C00 and 0xFC00 are the f16 infinities, 0x7C01, 0x7E00 and 0xFE00 are NaNs, and the finite
    // cases reach the largest value, the smallest subnormal and negative zero.
    for (uint16_t b : {0x7C00, 0xFC00}) expect_class(hb(b), false, false, true);
    for (uint16_t b : {0x7C01, 0x7E00, 0xFE00}) expect_class(hb(b), true, false, false);
    for (uint16_t b : {0x7BFF, 0x0001, 0x8000}) expect_class(hb(b), false, true, false);
    for (uint32_t b : {0x7F800001u, 0xFFC00000u}) expect_class(f32b(b), true, false, false);
    for (uint32_t b : {0x7F800000u, 0xFF800000u}) expect_class(f32b(b), false, false, true);
    for (float x : {std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()})
        expect_class(x, false, true, false);
    expect_class(f64b(0x7FF0000000000001u), true, false, false);
    expect_class(f64b(0x7FF0000000000000u), false, false, true);
    expect_class(f64b(0xFFF0000000000000u), false, false, true);
    expect_class(std::numeric_limits<double>::max(), false, true, false);
    expect_class(f64b(0x7FEFFFFFFFFFFFFFu), false, true, false);
    // Every f16 pattern is also checked against the library's classification of its exact f32
    // widening.
    for (uint32_t b = 0; b < 0x10000; ++b) {
        const float w = f16_to_f32(hb(uint16_t(b)));
        ASSERT_EQ(IsNanKernel::apply(hb(uint16_t(b))), std::isnan(w)) << b;
        ASSERT_EQ(IsFiniteKernel::apply(hb(uint16_t(b))), std::isfinite(w)) << b;
        ASSERT_EQ(IsInfiniteKernel::apply(hb(uint16_t(b))), std::isinf(w)) << b;
    }
}

TEST(ComplexParts, CopyAComponentBitForBit) {
    EXPECT_EQ(RealKernel::apply(C32{1, 2}), 1.0f);
    EXPECT_EQ(ImaginaryKernel::apply(C32{3, -4}), -4.0f);
    EXPECT_EQ(bits(RealKernel::apply(C32{-0.0f, 1.0f})), 0x80000000u);
    EXPECT_EQ(bits(ImaginaryKernel::apply(C64{1.0, -0.0})), 0x8000000000000000u);
    // The signalling NaN in the chosen part is returned with its quiet bit still clear.
    EXPECT_EQ(bits(RealKernel::apply(C32{f32b(0x7FA00001u), float(NaN)})), 0x7FA00001u);
    EXPECT_EQ(bits(ImaginaryKernel::apply(C64{NaN, f64b(0xFFF4000000000001u)})), 0xFFF4000000000001u);
}

// ---- Rounding ------------------------------------------------------------------

template <class K>
void check_rounding(std::initializer_list<std::pair<double, double>> cases) {
    for (auto [in, want] : cases) {
        EXPECT_TRUE(same_value(K::apply(in), want)) << K::NAME << " f64 " << in;
        // The f32 check runs only when the double is exactly a float, or is NaN, since otherwise
        // the float input differs: 0.49999999999999994 becomes 0.5f, which rounds to 1, not 0.
        if (float(in) == in || std::isnan(in)) {
            EXPECT_TRUE(same_value(K::apply(float(in)), want)) << K::NAME << " f32 " << in;
        }
    }
}

TEST(RoundingKernels, TableOfTheCStandard) {
    // round sends halves away from zero, so 2.5 gives 3 and -2.5 gives -3, and keeps the sign of a
    // zero result, so -0.3 gives -0. The largest double below 0.5 must give 0 and 2^52 + 1 must
    // stay itself, both cases where adding one half and truncating would round wrongly.
    check_rounding<RoundKernel>({{0.5, 1}, {-0.5, -1}, {1.5, 2}, {2.5, 3}, {-2.5, -3}, {1.4, 1}, {1.6, 2},
                                 {-0.3, -0.0}, {-0.0, -0.0}, {0.0, 0.0}, {INF, INF}, {-INF, -INF}, {NaN, NaN},
                                 {0.49999999999999994, 0.0}, {4503599627370495.5, 4503599627370496.0},
                                 {4503599627370497.0, 4503599627370497.0}});
    // 0.49999997f is the largest float below 0.5, and 8388607.5f is 2^23 - 0.5, the last float
    // with a half as its fraction.
    EXPECT_TRUE(same_value(RoundKernel::apply(0.49999997f), 0.0));
    EXPECT_EQ(RoundKernel::apply(8388607.5f), 8388608.0f);
    // Floor and ceil keep the sign of zero, so ceil of -0.5 and of -0.1 is -0; values as large as
    // 1e300 are already integral and pass through.
    check_rounding<FloorKernel>({{-0.0, -0.0}, {0.5, 0.0}, {-0.5, -1}, {-1.1, -2}, {-2.9, -3}, {2.9, 2}, {INF, INF},
                                 {-INF, -INF}, {NaN, NaN}, {1e300, 1e300}});
    check_rounding<CeilKernel>({{-0.5, -0.0}, {-0.1, -0.0}, {-0.0, -0.0}, {0.0, 0.0}, {0.3, 1}, {1.1, 2}, {-1.7, -1},
                                {INF, INF}, {-INF, -INF}, {NaN, NaN}, {-1e300, -1e300}});
}

TEST(RoundingKernels, EqualTheCLibraryOnEdgesAndSpreadValues) {
    // Edge values at the 2^52 and 2^53 limits, just beyond the int32 range, beyond the int64 range
    // (9.3e18) and in the subnormals cover inputs where going through an integer type would
    // overflow or lose bits.
    std::vector<double> values = {0.5, -0.5, 1.5, 2.5, -2.5, 0.49999999999999994, 4503599627370495.5,
                                  4503599627370496.0, -4503599627370495.5, 9007199254740993.0, 2147483648.5,
                                  -2147483648.5, 9.3e18, -9.3e18, 1e-310, -1e-310};
    // A xorshift generator from a fixed seed adds 200000 pairs: 53 random bits as a fraction in
    // [0, 1), scaled by 2^-60 up to 2^59 with a random sign, and the raw 64-bit state as a double,
    // which can be any NaN, infinity or subnormal.
    uint64_t s = 0x9E3779B97F4A7C15u;
    for (int k = 0; k < 200000; ++k) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        values.push_back(std::ldexp(static_cast<double>(s >> 11) / 9007199254740992.0, int(s % 120) - 60) *
                         ((s & 1) ? -1 : 1));
        values.push_back(f64b(s));
    }
    for (double x : values) {
        // The kernels must match the C library bit for bit, so signed zeros and NaN bits count.
        ASSERT_EQ(bits(CeilKernel::apply(x)), bits(::ceil(x))) << x;
        ASSERT_EQ(bits(FloorKernel::apply(x)), bits(::floor(x))) << x;
        ASSERT_EQ(bits(RoundKernel::apply(x)), bits(::round(x))) << x;
    }
}

// ---- Math over f16: f32 rules between the conversions ---------------------------------

TEST(MathKernelsF16, SpecialValuesAndNarrowingBoundaries) {
    // -0 is kept by sin, tan, asin, atan and sqrt, and exp of -0 is exactly 1 (0x3C00).
    for (uint16_t z : {0x8000}) {
        EXPECT_EQ(SinKernel::apply(hb(z)).bits, 0x8000u);
        EXPECT_EQ(TanKernel::apply(hb(z)).bits, 0x8000u);
        EXPECT_EQ(AsinKernel::apply(hb(z)).bits, 0x8000u);
        EXPECT_EQ(AtanKernel::apply(hb(z)).bits, 0x8000u);
        EXPECT_EQ(SqrtKernel::apply(hb(z)).bits, 0x8000u);
        EXPECT_EQ(ExpKernel::apply(hb(z)).bits, 0x3C00u);
    }
    // Results that round to zero from a negative input keep the negative sign.
    EXPECT_EQ(CeilKernel::apply(h(-0.5)).bits, 0x8000u);
    EXPECT_EQ(RoundKernel::apply(h(-0.4)).bits, 0x8000u);
    // e^11 is about 59874 and finite; 11.09375 is the next f16 above 11.0859375, and that step
    // crosses the f16 overflow threshold, so its exp is infinity.
    EXPECT_EQ(ExpKernel::apply(h(11.0)).bits, 0x7B4Fu);
    EXPECT_EQ(ExpKernel::apply(h(11.0859375)).bits, 0x7BF7u);
    EXPECT_EQ(ExpKernel::apply(h(11.09375)).bits, 0x7C00u);
    // e^-17 is about 4.1e-8, above half of the smallest subnormal 2^-24 (about 6.0e-8), so it
    // rounds to it; e^-18 is about 1.5e-8, below that half, and gives 0.
    EXPECT_EQ(ExpKernel::apply(h(-17.0)).bits, 0x0001u);
    EXPECT_EQ(ExpKernel::apply(h(-18.0)).bits, 0x0000u);
    // ln of either zero is -infinity and ln of +infinity is +infinity; a negative input gives NaN.
    EXPECT_EQ(LnKernel::apply(hb(0x0000)).bits, 0xFC00u);
    EXPECT_EQ(LnKernel::apply(hb(0x8000)).bits, 0xFC00u);
    EXPECT_EQ(LnKernel::apply(hb(0x7C00)).bits, 0x7C00u);
    EXPECT_TRUE(IsNanKernel::apply(LnKernel::apply(h(-2.0))));
    EXPECT_EQ(SqrtKernel::apply(hb(0x7C00)).bits, 0x7C00u);
    EXPECT_TRUE(IsNanKernel::apply(SqrtKernel::apply(h(-3.0))));
    // A signalling NaN comes back with its quiet bit set and its payload kept; a quiet NaN passes
    // unchanged.
    EXPECT_EQ(SqrtKernel::apply(hb(0x7D00)).bits, 0x7F00u);
    EXPECT_EQ(SqrtKernel::apply(hb(0x7E00)).bits, 0x7E00u);
    EXPECT_EQ(RoundKernel::apply(h(0.5)).bits, h(1).bits);
    EXPECT_EQ(RoundKernel::apply(h(2.5)).bits, h(3).bits);
    EXPECT_EQ(RoundKernel::apply(h(-2.5)).bits, h(-3).bits);
    // 0.49951171875 = 0.5 - 2^-11 is the largest f16 below one half and rounds to +0.
    EXPECT_EQ(RoundKernel::apply(h(0.49951171875)).bits, 0x0000u);
    EXPECT_EQ(FloorKernel::apply(h(-0.5)).bits, h(-1).bits);
    EXPECT_EQ(CeilKernel::apply(h(0.5)).bits, h(1).bits);
    // sin of the smallest subnormal is that subnormal again: in f32, sin x rounds to x for so
    // small an x, and narrowing gives the pattern back.
    EXPECT_EQ(SinKernel::apply(hb(0x0001)).bits, 0x0001u);
    // Integral values come back unchanged through every rounding.
    for (uint32_t b = 0; b < 0x10000; ++b) {
        const f16 x = hb(uint16_t(b));
        const float w = f16_to_f32(x);
        // Zeros of both signs and every finite f16 of magnitude 1024 or more are integral, along
        // with the smaller whole numbers.
        if (std::isfinite(w) && w == std::trunc(w)) {
            ASSERT_EQ(CeilKernel::apply(x).bits, b);
            ASSERT_EQ(FloorKernel::apply(x).bits, b);
            ASSERT_EQ(RoundKernel::apply(x).bits, b);
        }
    }
}

TEST(MathKernels, SpecialResultsOfTheLibraryFunctions) {
    EXPECT_EQ(SqrtKernel::apply(16.0f), 4.0f);
    EXPECT_EQ(SqrtKernel::apply(9.0), 3.0);
    EXPECT_TRUE(same_value(SqrtKernel::apply(-0.0), -0.0));
    EXPECT_TRUE(std::isnan(SqrtKernel::apply(-1.0f)));
    EXPECT_TRUE(std::isnan(SqrtKernel::apply(-INF)));
    EXPECT_EQ(SqrtKernel::apply(INF), INF);
    EXPECT_TRUE(same_value(LnKernel::apply(1.0), 0.0));
    EXPECT_EQ(LnKernel::apply(0.0f), -float(INF));
    EXPECT_EQ(LnKernel::apply(-0.0), -INF);
    EXPECT_TRUE(std::isnan(LnKernel::apply(-1.0)));
    // Arguments outside [-1, 1] give NaN from asin and acos, at either width.
    for (double x : {1.5, -1.5}) {
        EXPECT_TRUE(std::isnan(AsinKernel::apply(x)));
        EXPECT_TRUE(std::isnan(AcosKernel::apply(float(x))));
    }
    // f32 is never widened: the single-precision function's own result.
    for (float x : {0.7f, 1e4f, 3.3e7f, -123.456f}) {
        EXPECT_EQ(bits(SinKernel::apply(x)), bits(::sinf(x)));
        EXPECT_EQ(bits(ExpKernel::apply(x / 1000)), bits(::expf(x / 1000)));
    }
}

// ---- Logarithm to a base -----------------------------------------------------------

double log_base(double x, double base) {
    // The factor 1/ln b is computed in double and converted once by from_f64, and the product with
    // ln x is rounded again, so results carry two roundings: ln 10 times 1/ln 10 gives
    // 0.9999999999999999.
    return LogScaleKernel<double>::from_f64(1.0 / std::log(base)).apply(LnKernel::apply(x));
}

TEST(LogScaleKernel, ProductsOfTheLogarithmAndTheFactor) {
    EXPECT_EQ(log_base(10, 10), 0.9999999999999999);
    EXPECT_EQ(log_base(8, 2), 2.9999999999999996);
    // A base below one has a negative factor, so ln 0 = -infinity becomes +infinity.
    EXPECT_EQ(log_base(2, 0.5), -1.0);
    EXPECT_EQ(log_base(0, 0.5), INF);
    EXPECT_EQ(log_base(0, 10), -INF);
    EXPECT_TRUE(std::isnan(log_base(-1, 10)));
    struct Case {
        double base, x, want;
    };
    // Base 1 makes the factor 1/0 = +infinity, so ln 1 = 0 times it is NaN; base 0 makes it
    // 1/-infinity = -0, which flips the sign of each finite logarithm and gives NaN against an
    // infinite one; base infinity makes it +0; a negative or NaN base gives a NaN factor.
    const std::vector<Case> cases = {
        {1, 2, INF}, {1, 1, NaN}, {1, 0.5, -INF}, {1, 0, -INF}, {1, INF, INF}, {1, -1, NaN},
        {0, 2, -0.0}, {0, 1, -0.0}, {0, 0.5, 0.0}, {0, 0, NaN}, {0, INF, NaN}, {0, -1, NaN},
        {INF, 2, 0.0}, {INF, 1, 0.0}, {INF, 0.5, -0.0}, {INF, 0, NaN}, {INF, INF, NaN},
        {-2, 2, NaN}, {-2, 1, NaN}, {-INF, 2, NaN}, {NaN, 1, NaN}};
    for (const Case& c : cases) EXPECT_TRUE(same_value(log_base(c.x, c.base), c.want)) << c.x << " to base " << c.base;
}

TEST(LogScaleKernel, F16RoundsTheLogarithmAndTheFactor) {
    const auto lg = [](double x, double base) {
        return f16_to_f32(LogScaleKernel<f16>::from_f64(1.0 / std::log(base)).apply(LnKernel::apply(h(x))));
    };
    // Both ln 1024 and 1/ln 2 are rounded to f16 before the product, so the result is 9.9921875,
    // one f16 step below 10.
    EXPECT_EQ(lg(1024, 2), 9.9921875f);
    EXPECT_EQ(lg(100, 10), 2.0f);
    // 1/ln 1.0001 is about 10000.5 and fits in f16, but times ln 1100, about 7.0, it exceeds
    // 65504; 1/ln 1.00001 is about 100000 and already overflows, so ln 2 times it is infinity and
    // ln 1 = 0 times it is NaN.
    EXPECT_EQ(lg(1100, 1.0001), float(INF));
    EXPECT_EQ(lg(2, 1.00001), float(INF));
    EXPECT_TRUE(std::isnan(lg(1, 1.00001)));
}

}  // namespace
}  // namespace quv
