// Per-element rules of the arithmetic kernels, checked one value at a time.
// The engine tests check that every loop form reproduces these values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "base/error.h"
#include "ops/arith/arith_kernels.h"
#include "test_support.h"

namespace quv {
namespace {

using C32 = Complex<float>;
using C64 = Complex<double>;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Converts a case value to f16 and fails the test if the conversion is not exact, so a literal
// that would round on input cannot pass unnoticed. NaN is exempt because NaN never compares equal
// to itself.
f16 h(double v) {
    const f16 x = f64_to_f16(v);
    EXPECT_TRUE(std::isnan(v) || double(f16_to_f32(x)) == v) << "not an f16 value: " << v;
    return x;
}
// Widens an f16 result through f32 so it can be compared with the case's double.
double val(f16 x) { return f16_to_f32(x); }

using test::same_value;

// ---- Integers ---------------------------------------------------------------

template <class T>
struct IntCase {
    T a, b, want;
};

// Calls K::apply on the two operands and compares the result exactly. The unary + in the message
// makes int8_t and uint8_t print as numbers rather than as characters.
template <class K, class T>
void check_int(std::initializer_list<IntCase<T>> cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(K::apply(c.a, c.b), c.want) << +c.a << " op " << +c.b;
    }
}

// Results wrap modulo 2^bits. For example, uint8 200 + 100 = 300, and 300 - 256 = 44; int8 127 + 1
// wraps to -128.
TEST(ArithKernels, IntegerAddWraps) {
    check_int<AddKernel, int8_t>({{127, 1, -128}, {-128, -1, 127}, {5, -7, -2}});
    check_int<AddKernel, uint8_t>({{255, 1, 0}, {200, 100, 44}});
    check_int<AddKernel, int16_t>({{32767, 1, -32768}});
    check_int<AddKernel, uint16_t>({{65535, 2, 1}});
    check_int<AddKernel, int32_t>({{INT32_MAX, 1, INT32_MIN}});
    check_int<AddKernel, uint32_t>({{UINT32_MAX, 1, 0}});
    check_int<AddKernel, int64_t>({{INT64_MIN, -1, INT64_MAX}, {INT64_MAX, 1, INT64_MIN}});
    check_int<AddKernel, uint64_t>({{UINT64_MAX, 1, 0}});
}

TEST(ArithKernels, IntegerSubWraps) {
    check_int<SubKernel, int8_t>({{127, -1, -128}, {-128, 1, 127}, {3, 5, -2}});
    check_int<SubKernel, uint8_t>({{0, 1, 255}});
    check_int<SubKernel, int64_t>({{INT64_MIN, 1, INT64_MAX}});
    check_int<SubKernel, uint64_t>({{0, 1, UINT64_MAX}});
    check_int<SubKernel, uint32_t>({{0, 1, UINT32_MAX}});
}

// Only the low bits of the product survive. For example, int16 300 * 300 = 90000, and 90000 -
// 65536 = 24464; uint8 200 * 2 = 400 - 256 = 144; int8 -128 * -1 = 128 wraps to -128.
TEST(ArithKernels, IntegerMulKeepsLowBits) {
    check_int<MulKernel, int8_t>({{-128, -1, -128}, {16, 16, 0}, {-3, 5, -15}});
    check_int<MulKernel, uint8_t>({{200, 2, 144}, {16, 16, 0}});
    check_int<MulKernel, int16_t>({{300, 300, 24464}});
    // Promoted to int, 65535 * 65535 would overflow: the product must wrap.
    check_int<MulKernel, uint16_t>({{65535, 65535, 1}});
    // 65536 * 65536 is 2^32, whose low 32 bits are all zero.
    check_int<MulKernel, int32_t>({{65536, 65536, 0}, {INT32_MIN, -1, INT32_MIN}});
    check_int<MulKernel, uint32_t>({{UINT32_MAX, UINT32_MAX, 1}});
    check_int<MulKernel, int64_t>({{INT64_MIN, -1, INT64_MIN}});
    check_int<MulKernel, uint64_t>({{UINT64_MAX, UINT64_MAX, 1}});
}

// The quotient rounds toward zero: -7 / 2 gives -3, not -4, and 7 / -2 gives -3 too.
TEST(ArithKernels, IntegerDivTruncates) {
    check_int<DivKernel, int8_t>({{7, 2, 3}, {-7, 2, -3}, {7, -2, -3}, {-128, 1, -128}, {-128, 2, -64}});
    check_int<DivKernel, uint8_t>({{255, 255, 1}, {255, 2, 127}});
    check_int<DivKernel, int32_t>({{-7, 2, -3}});
    check_int<DivKernel, int64_t>({{INT64_MIN, 2, INT64_MIN / 2}, {INT64_MIN, INT64_MIN, 1}});
    check_int<DivKernel, uint64_t>({{UINT64_MAX, 3, UINT64_MAX / 3}});
}

// Returns the message of the ArithmeticError thrown by DivKernel::apply. It returns an empty
// string when the division completes normally, and any other exception propagates to the test.
template <class T>
std::string div_fault(T a, T b) {
    try {
        (void)DivKernel::apply(a, b);
    } catch (const ArithmeticError& e) {
        return e.what();
    }
    return "";
}

// The overflow fault occurs only for a signed minimum divided by -1, because its true quotient,
// such as 128 for int8, does not fit the type. Every zero divisor gives the zero fault.
TEST(ArithKernels, IntegerDivFaults) {
    const std::string zero = "attempt to divide by zero", over = "attempt to divide with overflow";
    EXPECT_EQ(div_fault<int8_t>(-128, -1), over);
    EXPECT_EQ(div_fault<int8_t>(0, 0), zero);
    EXPECT_EQ(div_fault<int8_t>(-128, 0), zero);  // zero divisor is tested first
    EXPECT_EQ(div_fault<uint8_t>(255, 0), zero);
    EXPECT_EQ(div_fault<uint8_t>(128, 255), "");  // no overflow for unsigned
    EXPECT_EQ(div_fault<int16_t>(INT16_MIN, -1), over);
    EXPECT_EQ(div_fault<int32_t>(INT32_MIN, -1), over);
    EXPECT_EQ(div_fault<int32_t>(7, 0), zero);
    EXPECT_EQ(div_fault<int64_t>(INT64_MIN, -1), over);
    EXPECT_EQ(div_fault<uint64_t>(1, 0), zero);
}

// ---- Floating point -----------------------------------------------------------

struct FloatCase {
    double a, b, want;
};

// For f16, the operands go through h, so they must be exact f16 values, and the result is widened
// through val. Other types convert the double case values directly to T before calling apply.
template <class K, class T>
void check_float(std::initializer_list<FloatCase> cases) {
    for (const auto& c : cases) {
        if constexpr (std::is_same_v<T, f16>) {
            EXPECT_TRUE(same_value(val(K::apply(h(c.a), h(c.b))), c.want)) << c.a << " op " << c.b;
        } else {
            EXPECT_TRUE(same_value(K::apply(T(c.a), T(c.b)), c.want)) << c.a << " op " << c.b;
        }
    }
}

// 65504 is the largest f16. Its spacing is 32, so 65504 + 16 = 65520 is a tie; it rounds to even,
// onto 65536, which is out of range and becomes INF, while 65512 rounds back down. At 1 the
// spacing is 2^-10, so 1 + 2^-11 ties to 1.
TEST(ArithKernels, F16RoundsOnceFromF32) {
    const double min_sub = std::ldexp(1.0, -24);
    check_float<AddKernel, f16>({{65504, 16, INF}, {65504, 8, 65504}, {1, std::ldexp(1.0, -11), 1}});
    // At 2048 the spacing is 2. 2049 ties between 2048 and 2050 and goes to the even 2048; 2051
    // ties between 2050 and 2052 and goes to the even 2052.
    check_float<SubKernel, f16>({{65504, -16, INF},
                                 {65504, -8, 65504},
                                 {2048, -1, 2048},
                                 {2048, -3, 2052},
                                 {-0.0, 0.0, -0.0}});
    // min_sub * 0.5 is exactly half the smallest subnormal, and the tie rounds to even zero,
    // keeping the operand's sign. 0.75 of it rounds up to min_sub.
    check_float<MulKernel, f16>(
        {{65504, 2, INF}, {min_sub, 0.5, 0.0}, {min_sub, 0.75, min_sub}, {INF, 0, NaN}, {-min_sub, 0.5, -0.0}});
    // 1/3 rounds to 1365/4096 = 0.333251953125, and 65504 / 0.5 = 131008 overflows to INF.
    check_float<DivKernel, f16>({{65504, 0.5, INF}, {1, 3, 0.333251953125}, {-1, 0, -INF}, {0, 0, NaN}});
    // A NaN operand stays NaN through the f32 round trip.
    check_float<AddKernel, f16>({{NaN, 1, NaN}});
}

TEST(ArithKernels, BinaryFloatIeee) {
    // The expected sum is computed in float and then widened, so it carries float's rounding
    // rather than double's.
    check_float<AddKernel, float>({{INF, -INF, NaN}, {0.1, 0.2, double(float(0.1) + float(0.2))}});
    check_float<SubKernel, float>({{INF, INF, NaN}, {-0.0, 0.0, -0.0}});
    check_float<MulKernel, float>({{0, INF, NaN}});
    check_float<SubKernel, double>({{-0.0, 0.0, -0.0}, {INF, INF, NaN}});
    check_float<MulKernel, double>({{0, -INF, NaN}});
    check_float<DivKernel, double>({{1, 0, INF}, {-1, 0, -INF}, {1, -0.0, -INF}, {0, 0, NaN}, {INF, INF, NaN}});
    // A subnormal product stays a non-zero subnormal.
    const float sub = MulKernel::apply(1e-38f, 0.5f);
    EXPECT_EQ(std::fpclassify(sub), FP_SUBNORMAL);
    EXPECT_EQ(sub, 5e-39f);
}

// ---- Complex --------------------------------------------------------------------

struct ComplexCase {
    double ar, ai, br, bi, want_re, want_im;
};

template <class K, class C>
void check_complex(std::initializer_list<ComplexCase> cases) {
    using R = decltype(C{}.re);
    for (const auto& c : cases) {
        const C got = K::apply(C{R(c.ar), R(c.ai)}, C{R(c.br), R(c.bi)});
        EXPECT_TRUE(same_value(got.re, c.want_re)) << "re of (" << c.ar << "," << c.ai << ") op (" << c.br << "," << c.bi << ")";
        EXPECT_TRUE(same_value(got.im, c.want_im)) << "im of (" << c.ar << "," << c.ai << ") op (" << c.br << "," << c.bi << ")";
    }
}

TEST(ArithKernels, ComplexAddSubMul) {
    check_complex<AddKernel, C32>({{1, 2, 3, -4, 4, -2}});
    check_complex<SubKernel, C64>({{1, 2, 3, 5, -2, -3}});
    // (3+4i)(1+2i) = 3 + 6i + 4i - 8 = -5 + 10i. For INF times 1, the imaginary part is INF*0 +
    // 0*1 = NaN, so no special recovery of infinities is expected.
    check_complex<MulKernel, C32>({{3, 4, 1, 2, -5, 10}, {INF, 0, 1, 0, INF, NaN}});
    // Both the real part, 1e400 - 1e400 in effect, and the imaginary part overflow, so the real
    // part becomes INF - INF = NaN while the imaginary part is INF.
    check_complex<MulKernel, C64>({{1e200, 1e200, 1e200, 1e200, NaN, INF}});
}

TEST(ArithKernels, ComplexDivisionIsScaled) {
    // (1+2i)/(3+4i) = (1+2i)(3-4i)/25 = (11+2i)/25 = 0.44 + 0.08i. Dividing by 0+0i gives NaN in
    // both parts.
    check_complex<DivKernel, C64>({
        {1, 2, 3, 4, 0.44, 0.08},
        {1, 1, 0, 0, NaN, NaN},
        {INF, 0, 1, 0, INF, NaN},
        // Magnitudes whose squares overflow still divide to ordinary values.
        {1e200, 0, 1e200, 0, 1, 0},
        {1e300, 1e300, 1e300, 1e300, 1, 0},
    });
    // In float, 1e20 squared overflows and (1e-30)^2 underflows. Scaling still gives
    // 2e-30(1-i)/2e-60 = 1 - i.
    check_complex<DivKernel, C32>({
        {1e20, 0, 1e20, 0, 1, 0},
        {2e-30, 0, 1e-30, 1e-30, 1, -1},
        {1, 2, 3, 4, double(0.44f), double(0.08f)},
        {1, 1, 0, 0, NaN, NaN},
        {NaN, 0, 1, 0, NaN, NaN},
        {1, 0, NaN, 0, NaN, NaN},
    });
}

// ---- Power --------------------------------------------------------------------------

template <class A, class B>
struct PowCase {
    A a;
    B b;
    A want;
};

template <class A, class B>
void check_pow(std::initializer_list<PowCase<A, B>> cases) {
    for (const auto& c : cases) {
        if constexpr (std::is_floating_point_v<A>) {
            EXPECT_TRUE(same_value(PowKernel::apply(c.a, c.b), c.want)) << c.a << " ^ " << c.b;
        } else {
            EXPECT_EQ(PowKernel::apply(c.a, c.b), c.want) << +c.a << " ^ " << +c.b;
        }
    }
}

TEST(ArithKernels, IntegerPowerWraps) {
    // In int8, 3^5 = 243 wraps to 243 - 256 = -13, and 2^7 = 128 wraps to -128. 0^0 is taken as 1,
    // and (-1)^255 stays -1 because the exponent is odd.
    check_pow<int8_t, uint8_t>({{2, 7, -128}, {3, 5, -13}, {-2, 7, -128}, {-1, 255, -1}, {0, 0, 1}, {5, 0, 1}});
    // 255^2 = 65025 = 254*256 + 1, so its low byte is 1.
    check_pow<uint8_t, uint8_t>({{2, 8, 0}, {3, 5, 243}, {255, 2, 1}, {0, 0, 1}, {0, 3, 0}});
    check_pow<uint16_t, uint16_t>({{65535, 2, 1}, {3, 10, 59049}});
    check_pow<int16_t, uint16_t>({{-1, 2, 1}, {-1, 65535, -1}});
    check_pow<int32_t, uint32_t>({{2, 31, INT32_MIN}, {2, 32, 0}, {-1, UINT32_MAX, -1}, {0, 0, 1}});
    // 3^20 = 3486784401 still fits below 2^32, so it is exact.
    check_pow<uint32_t, uint32_t>({{3, 20, 3486784401u}, {2, 32, 0}});
    check_pow<int64_t, uint32_t>({{2, 63, INT64_MIN}, {2, 64, 0}, {-3, 3, -27}});
    check_pow<uint64_t, uint32_t>({{2, 63, uint64_t{1} << 63}, {2, 64, 0}, {7, 0, 1}});
}

// Runs over every int8 bit pattern with exponents 0 through 19. It requires the signed result to
// have the same bits as the unsigned one, that is, signed power is arithmetic modulo 256. ASSERT
// stops at the first mismatch.
TEST(ArithKernels, SignedAndUnsignedPowerShareBits) {
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned e = 0; e < 20; ++e) {
            const int8_t s = PowKernel::apply(static_cast<int8_t>(a), static_cast<uint8_t>(e));
            const uint8_t u = PowKernel::apply(static_cast<uint8_t>(a), static_cast<uint8_t>(e));
            ASSERT_EQ(static_cast<uint8_t>(s), u) << a << " ^ " << e;
        }
    }
}

TEST(ArithKernels, FloatPowerIntExponent) {
    const double p127 = std::ldexp(1.0, -127);
    // A negative exponent is computed as 1 over the positive power. 2^128 overflows float to INF,
    // so 2^-128 gives 0 instead of a subnormal, while 2^127 is finite. 1/0 and 1/-0 give the
    // signed infinities, and for -0.0 an even exponent gives +INF.
    check_pow<float, int32_t>({{2, -1, 0.5f},
                               {2, -127, float(p127)},
                               {2, -128, 0},  // the positive power overflows first
                               {0, -1, float(INF)},
                               {-0.0f, -1, -float(INF)},
                               {-0.0f, -2, float(INF)},
                               {float(NaN), 0, 1},
                               {1, INT32_MIN, 1},
                               {3, 5, 243},
                               {-2, 3, -8}});
    // Likewise, 2^1023 is finite, so 2^-1023 is the exact subnormal, while 2^1024 is INF and its
    // reciprocal is 0. The INT32_MIN cases, whose magnitude does not fit int32, must still give 1
    // for a base of 1 or -1.
    check_pow<double, int32_t>({{2, -1023, std::ldexp(1.0, -1023)}, {2, -1024, 0}, {2, 1024, INF}, {-1, INT32_MIN, 1}, {NaN, 0, 1}});
    // Each product rounded on its own: 1.1^3 is (1.1 * 1.1) * 1.1 in f32.
    const float x = 1.1f;
    const float sq = x * x;
    EXPECT_EQ(PowKernel::apply(x, int32_t{3}), x * sq);
}

TEST(ArithKernels, FloatPowerFloatExponent) {
    // These follow std::pow's rules: a negative base with a non-integer exponent is NaN, any base
    // raised to 0 is 1 even for NaN, and 1 raised to anything, NaN included, is 1.
    check_pow<double, double>({{-8, 1.0 / 3.0, NaN}, {NaN, 0, 1}, {1, NaN, 1}, {2, 0.5, std::sqrt(2.0)}});
    check_pow<float, float>({{NaN, 0, 1}, {1, float(NaN), 1}, {-8, 0.5f, float(NaN)}, {2, 10, 1024}});
}

}  // namespace
}  // namespace quv
