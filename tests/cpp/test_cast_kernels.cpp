/*
 * Checks CastKernel<U>::apply, reached through the cast helper, against exact bit patterns for
 * every pair of element types. The tests cover which pairs exist, bool sources read from a raw
 * byte, and float-to-integer conversion with saturation, truncation and NaN giving zero. They also
 * cover integer wrap-around, integer-to-float conversion rounded once to nearest even, float
 * widening and narrowing with NaN quieting, f16 targets reached through f32, complex targets and
 * truthiness. The tests share no state beyond the INF constant and small helpers. exact validates
 * every floating boundary value before it is used, and bits/f32/f64 turn results into integers for
 * comparison.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/element_type.h"
#include "ops/cast/cast_kernels.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

using C32 = Complex<float>;
using C64 = Complex<double>;

// Infinities are exact in f16, f32 and f64, so table rows can pass INF through exact<T> for any
// floating source.
constexpr double INF = std::numeric_limits<double>::infinity();

// U is given explicitly and T is deduced from the argument, so the literal type chooses the
// source. For example, cast<f16>(65519.998046875) tests a double source, not a float one.
template <class U, class T>
U cast(T x) {
    return CastKernel<U>::apply(x);
}

// Results are compared as integer bit patterns because EXPECT_EQ on floats treats -0.0 as equal to
// 0.0 and NaN as unequal to itself. The NaN payload and the sign of zero would be invisible.
uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }
uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }
float f32(uint32_t b) { return std::bit_cast<float>(b); }
double f64(uint64_t b) { return std::bit_cast<double>(b); }
// Exact power of two via ldexp. For example, p2(31) is 2147483648.0 and p2(63) - p2(39) is the
// largest float below 2^63; literals would hide which boundary is meant.
double p2(int e) { return std::ldexp(1.0, e); }

// f receives a tag whose ::type is the element type, as the callers unpack it. Nesting two calls
// visits every ordered (source, target) pair.
template <class F>
void for_each_element_type(F&& f) {
    for_each_type(AllElementTypes{}, f);
}

template <class T>
std::string type_name() {
    // Used only in failure messages. bool must be matched before the integer branch, because
    // is_signed_v<bool> is false and it would otherwise print as "u8"; integers print as i/u plus
    // 8*sizeof, e.g. "i16".
    if constexpr (std::is_same_v<T, f16>) return "f16";
    else if constexpr (std::is_same_v<T, float>) return "f32";
    else if constexpr (std::is_same_v<T, double>) return "f64";
    else if constexpr (std::is_same_v<T, C32>) return "Complex<f32>";
    else if constexpr (std::is_same_v<T, C64>) return "Complex<f64>";
    else if constexpr (std::is_same_v<T, bool>) return "bool";
    else return std::string(std::is_signed_v<T> ? "i" : "u") + std::to_string(8 * sizeof(T));
}

// A source value of T equal to v; fails the test when v is not exact in T, so a
// mistyped boundary value cannot silently turn into another one.
template <class T>
T exact(double v) {
    // f16 goes through the f64_to_f16 / f16_to_f32 helpers rather than static_cast; the round trip
    // back to double must reproduce v.
    if constexpr (std::is_same_v<T, f16>) {
        const f16 h = f64_to_f16(v);
        // EXPECT_EQ is non-fatal, so a bad value is reported and the test still runs with the
        // rounded value. The message makes the typo visible.
        EXPECT_EQ(double(f16_to_f32(h)), v) << "not an f16 value";
        return h;
    } else {
        // Passes only when v survives the round trip. For example,
        // exact<float>(126.99999237060547) holds because float spacing in [64,128) is 2^-17 and
        // this is 127 - 2^-17. For a double source the check cannot fail, since v already is a
        // double.
        const T t = static_cast<T>(v);
        EXPECT_EQ(double(t), v) << "not a " << type_name<T>() << " value";
        return t;
    }
}

// ---------------------------------------------------------------- the pair table

TEST(CastPairs, TableHas174PairsAndKernelsAreEmpty) {
    // Fourteen identity pairs, one per type that casts to itself. Of the 14 × 14 = 196 ordered
    // pairs, 22 are not casts; the static_asserts below sample them as complex sources to real or
    // integer targets.
    int pairs = 0, identities = 0;
    for_each_element_type([&](auto t) {
        using T = typename decltype(t)::type;
        for_each_element_type([&](auto u) {
            using U = typename decltype(u)::type;
            // The condition is a compile-time constant, so pairs that are not in the table
            // contribute nothing and their bodies are never instantiated.
            if constexpr (is_cast_pair_v<T, U>) {
                ++pairs;
                identities += std::is_same_v<T, U>;
            }
        });
    });
    EXPECT_EQ(pairs, 174);
    EXPECT_EQ(identities, 14);
    static_assert(is_cast_pair_v<C32, bool> && is_cast_pair_v<C64, C32> && is_cast_pair_v<f16, C64> &&
                  is_cast_pair_v<bool, f16>);
    static_assert(!is_cast_pair_v<C32, float> && !is_cast_pair_v<C64, f16> && !is_cast_pair_v<C32, uint8_t> &&
                  !is_cast_pair_v<C64, int64_t>);
    // BoolByte is the input form of bool (see the next assert), not an element type itself, so it
    // pairs with nothing; char is not in the table either.
    static_assert(!is_cast_pair_v<BoolByte, float> && !is_cast_pair_v<float, char>);
    static_assert(std::is_same_v<cast_input_t<bool>, BoolByte> && std::is_same_v<cast_input_t<uint8_t>, uint8_t>);
    // Kernels carry no data: apply is called statically through the type, so conversion needs no
    // kernel instance.
    static_assert(std::is_empty_v<CastKernel<f16>> && std::is_empty_v<CastKernel<C64>>);
}

// Zero of every source (integer 0, +0.0, false, complex (+0,+0)) must produce the exact bytes of
// U{} in every target. A result of -0.0, for example, would not match.
TEST(CastPairs, ZeroGivesAllZeroBitsInEveryPair) {
    for_each_element_type([&](auto t) {
        using T = typename decltype(t)::type;
        for_each_element_type([&](auto u) {
            using U = typename decltype(u)::type;
            if constexpr (is_cast_pair_v<T, U>) {
                EXPECT_TRUE(same_bytes(cast<U>(T{}), U{})) << type_name<T>() << " -> " << type_name<U>();
            }
        });
    });
}

// ---------------------------------------------------------------- bool sources

TEST(CastFromBool, AnyNonZeroByteIsTrueForEveryTarget) {
    // one is itself produced by the kernel, so this loop only proves that every non-zero byte maps
    // like byte 1; the explicit checks after the loop pin down what one actually is.
    for_each_element_type([&](auto u) {
        using U = typename decltype(u)::type;
        const U one = cast<U>(true);
        EXPECT_TRUE(same_bytes(cast<U>(BoolByte{1}), one)) << "byte 1 -> " << type_name<U>();
        EXPECT_TRUE(same_bytes(cast<U>(BoolByte{0}), U{})) << "byte 0 -> " << type_name<U>();
        // 128 and 255 cover a byte with only the top bit set and with all bits set, beside small
        // values.
        for (int b : {2, 3, 127, 128, 254, 255}) {
            EXPECT_TRUE(same_bytes(cast<U>(BoolByte{static_cast<uint8_t>(b)}), one))
                << "byte " << b << " -> " << type_name<U>();
        }
    });
    EXPECT_EQ(cast<int8_t>(BoolByte{1}), 1);
    EXPECT_EQ(cast<uint64_t>(BoolByte{1}), 1u);
    EXPECT_EQ(cast<int64_t>(BoolByte{0}), 0);
    // f32 1.0, f64 1.0 and f16 1.0 (0x3C00) as bit patterns, so true converts to exactly one with
    // a positive sign.
    EXPECT_EQ(bits(cast<float>(BoolByte{1})), 0x3F800000u);
    EXPECT_EQ(bits(cast<double>(BoolByte{1})), 0x3FF0000000000000u);
    EXPECT_EQ(cast<f16>(BoolByte{1}).bits, 0x3C00);
    EXPECT_EQ(cast<f16>(BoolByte{0}).bits, 0x0000);
    const C64 c = cast<C64>(BoolByte{1});
    EXPECT_EQ(bits(c.re), 0x3FF0000000000000u);
    EXPECT_EQ(bits(c.im), 0u);
    // bool to bool writes a proper bool (byte 1), never the stray byte.
    const bool b = cast<bool>(BoolByte{2});
    // memcpy reads the stored object byte; converting b to an integer would not show whether the
    // byte is 1 or the stray 2.
    uint8_t stored;
    std::memcpy(&stored, &b, 1);
    EXPECT_EQ(stored, 1);
    EXPECT_FALSE(cast<bool>(BoolByte{0}));
}

// ---------------------------------------------------------------- floating to signed

template <class T, class U>
void expect_float_to_int(std::initializer_list<std::pair<double, int64_t>> rows) {
    // Each value passes through exact<T> first, so a literal not representable in T fails the test
    // instead of silently testing its rounded neighbour. int64_t{...} widens every signed target
    // losslessly for comparison.
    for (auto [v, want] : rows) {
        EXPECT_EQ(int64_t{cast<U>(exact<T>(v))}, want) << type_name<T>() << " " << v << " -> " << type_name<U>();
    }
}

TEST(CastFloatToSigned, BoundaryTable) {
    constexpr int64_t I64MAX = std::numeric_limits<int64_t>::max(), I64MIN = std::numeric_limits<int64_t>::min();
    constexpr int64_t I32MAX = 2147483647, I32MIN = -2147483648LL;
    // 126.9375 is the largest f16 below 127, since f16 spacing in [64,128) is 2^-4. 65504 is the
    // largest finite f16.
    expect_float_to_int<f16, int8_t>({{126.9375, 126}, {127.0, 127}, {127.875, 127}, {128.0, 127}, {65504.0, 127},
                                      {INF, 127}, {-128.0, -128}, {-128.875, -128}, {-129.0, -128},
                                      {-65504.0, -128}, {-INF, -128}, {-127.9375, -127}});
    // f16 spacing in [16384,32768) is 16, so 32752 is the largest f16 below 2^15; int16 MAX 32767
    // is reachable from f16 only by saturating 32768 or more.
    expect_float_to_int<f16, int16_t>({{32752.0, 32752}, {32768.0, 32767}, {65504.0, 32767}, {INF, 32767},
                                       {-32768.0, -32768}, {-32800.0, -32768}, {-65504.0, -32768},
                                       {-INF, -32768}, {-32752.0, -32752}});
    // Finite f16 values never exceed 65504 in magnitude, so for 32- and 64-bit targets only the
    // infinities saturate.
    expect_float_to_int<f16, int32_t>({{65504.0, 65504}, {INF, I32MAX}, {-INF, I32MIN}, {-65504.0, -65504}});
    expect_float_to_int<f16, int64_t>({{65504.0, 65504}, {INF, I64MAX}, {-INF, I64MIN}, {-65504.0, -65504}});
    expect_float_to_int<float, int8_t>({{126.99999237060547, 126}, {127.0, 127}, {127.99999237060547, 127},
                                        {128.0, 127}, {INF, 127}, {-128.0, -128}, {-128.99998474121094, -128},
                                        {-129.0, -128}, {-INF, -128}, {-127.99999237060547, -127}});
    expect_float_to_int<float, int16_t>({{32766.998046875, 32766}, {32767.0, 32767}, {32767.998046875, 32767},
                                         {32768.0, 32767}, {INF, 32767}, {-32768.0, -32768},
                                         {-32768.99609375, -32768}, {-32769.0, -32768}, {-INF, -32768},
                                         {-32767.998046875, -32767}});
    // Float spacing is 128 in [2^30,2^31) and 256 above, so 2147483520 = 2^31 - 128 is the largest
    // float that fits, and -(2^31 + 2^8) is the first float below INT32_MIN.
    expect_float_to_int<float, int32_t>({{2147483520.0, 2147483520}, {p2(31), I32MAX}, {p2(40), I32MAX},
                                         {INF, I32MAX}, {-p2(31), I32MIN}, {-(p2(31) + p2(8)), I32MIN},
                                         {-p2(100), I32MIN}, {-INF, I32MIN}, {-2147483520.0, -2147483520}});
    // Float spacing below 2^63 is 2^39, so 2^63 - 2^39 equals I64MAX - 2^39 + 1 and converts
    // exactly; above 2^63 the spacing is 2^40.
    expect_float_to_int<float, int64_t>({{p2(63) - p2(39), I64MAX - (int64_t{1} << 39) + 1}, {p2(63), I64MAX},
                                         {p2(127), I64MAX}, {INF, I64MAX}, {-p2(63), I64MIN},
                                         {-(p2(63) + p2(40)), I64MIN}, {-INF, I64MIN},
                                         {-(p2(63) - p2(39)), -(I64MAX - (int64_t{1} << 39) + 1)}});
    // The decimal literals are read as the doubles adjacent to each boundary; for example,
    // 126.99999999999999 is the double just below 127.
    expect_float_to_int<double, int8_t>({{126.99999999999999, 126}, {127.0, 127}, {127.99999999999999, 127},
                                         {128.0, 127}, {INF, 127}, {-128.0, -128}, {-128.99999999999997, -128},
                                         {-129.0, -128}, {-INF, -128}, {-127.99999999999999, -127}});
    expect_float_to_int<double, int16_t>({{32766.999999999996, 32766}, {32767.0, 32767},
                                          {32767.999999999996, 32767}, {32768.0, 32767}, {INF, 32767},
                                          {-32768.0, -32768}, {-32768.99999999999, -32768}, {-32769.0, -32768},
                                          {-INF, -32768}, {-32767.999999999996, -32767}});
    expect_float_to_int<double, int32_t>({{2147483646.9999998, 2147483646}, {2147483647.0, I32MAX},
                                          {2147483647.9999998, I32MAX}, {2147483648.0, I32MAX}, {INF, I32MAX},
                                          {-2147483648.0, I32MIN}, {-2147483648.9999995, I32MIN},
                                          {-2147483649.0, I32MIN}, {-INF, I32MIN},
                                          {-2147483647.9999998, -2147483647}});
    // Double spacing below 2^63 is 2^10, so 2^63 - 1024 = I64MAX - 1023 is the largest convertible
    // double; -(2^63 + 2^11) is the first double below INT64_MIN.
    expect_float_to_int<double, int64_t>({{p2(63) - p2(10), I64MAX - 1023}, {p2(63), I64MAX}, {1e300, I64MAX},
                                          {INF, I64MAX}, {-p2(63), I64MIN}, {-(p2(63) + p2(11)), I64MIN},
                                          {-1e300, I64MIN}, {-INF, I64MIN}, {-(p2(63) - p2(10)), -(I64MAX - 1023)}});
}

// Values every floating source gives the same way to every signed target.
template <class T>
void expect_small_values_to_signed() {
    // 0.99 is not exact in f16 or f32, so these values skip exact; only their rounded value must
    // stay inside (-1,1), where truncation gives 0.
    const double zeros[] = {-0.0, 0.99, -0.99, 0.5, -0.5};
    // want is deduced as int and compared with each target width, so one call checks all four
    // signed targets.
    const auto each_target = [&](auto want, T x, const char* what) {
        EXPECT_EQ(cast<int8_t>(x), want) << type_name<T>() << " " << what;
        EXPECT_EQ(cast<int16_t>(x), want) << type_name<T>() << " " << what;
        EXPECT_EQ(cast<int32_t>(x), want) << type_name<T>() << " " << what;
        EXPECT_EQ(cast<int64_t>(x), want) << type_name<T>() << " " << what;
    };
    for (double v : zeros) {
        if constexpr (std::is_same_v<T, f16>) each_target(0, f64_to_f16(v), "fraction");
        else each_target(0, static_cast<T>(v), "fraction");
    }
    // 1.5 and 100.75 are exact in all three sources (100.75 needs 9 significant bits, f16 holds
    // 11). -1.5 giving -1, not -2, shows truncation rather than floor.
    each_target(1, exact<T>(1.5), "1.5");
    each_target(-1, exact<T>(-1.5), "-1.5");
    each_target(100, exact<T>(100.75), "100.75");
    each_target(-100, exact<T>(-100.75), "-100.75");
}

TEST(CastFloatToSigned, NaNIsZeroAndSmallValuesTruncate) {
    expect_small_values_to_signed<f16>();
    expect_small_values_to_signed<float>();
    expect_small_values_to_signed<double>();
    // Raw f16 encodings: NaNs of both signs, quiet and signalling, plus the smallest subnormals of
    // both signs, all of which must give 0.
    const f16 halfs[] = {{0x7C01}, {0x7E00}, {0xFE00}, {0xFFFF}, {0x0001}, {0x8001}};
    for (f16 h : halfs) {
        EXPECT_EQ(cast<int8_t>(h), 0);
        EXPECT_EQ(cast<int64_t>(h), 0);
    }
    const uint32_t singles[] = {0x7FC00000, 0xFFC00000, 0x7F800001, 0x7FBFFFFF, 0xFFFFFFFF, 0x00000001, 0x80000001};
    for (uint32_t b : singles) {
        EXPECT_EQ(cast<int8_t>(f32(b)), 0);
        EXPECT_EQ(cast<int16_t>(f32(b)), 0);
        EXPECT_EQ(cast<int32_t>(f32(b)), 0);
        EXPECT_EQ(cast<int64_t>(f32(b)), 0);
    }
    const uint64_t doubles[] = {0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001, 0x7FF7FFFFFFFFFFFF,
                                0xFFFFFFFFFFFFFFFF, 0x0000000000000001, 0x8000000000000001};
    for (uint64_t b : doubles) {
        EXPECT_EQ(cast<int8_t>(f64(b)), 0);
        EXPECT_EQ(cast<int16_t>(f64(b)), 0);
        EXPECT_EQ(cast<int32_t>(f64(b)), 0);
        EXPECT_EQ(cast<int64_t>(f64(b)), 0);
    }
}

// ---------------------------------------------------------------- to unsigned

enum : unsigned { H = 1, S = 2, D = 4 };

// One value plus its expected results for u8, u16, u32 and u64. sources is a mask of the distinct
// bits H, S and D naming the floating types that hold the value exactly, so one row drives up to
// three sources.
struct UnsignedRow {
    double value;
    unsigned sources;  // which of f16 (H), f32 (S), f64 (D) hold the value
    uint64_t u8, u16, u32, u64;
};

template <class T>
void expect_unsigned_row(const UnsignedRow& r) {
    // exact<T> fails the test if a row's mask names a type that cannot hold the value.
    const T x = exact<T>(r.value);
    const std::string what = type_name<T>() + " " + std::to_string(r.value);
    EXPECT_EQ(cast<uint8_t>(x), r.u8) << what;
    EXPECT_EQ(cast<uint16_t>(x), r.u16) << what;
    EXPECT_EQ(cast<uint32_t>(x), r.u32) << what;
    EXPECT_EQ(cast<uint64_t>(x), r.u64) << what;
}

TEST(CastToUnsigned, FloatingEdgeTable) {
    constexpr uint64_t M32 = 4294967295u, M64 = std::numeric_limits<uint64_t>::max();
    // Negative values, -INF and fractions below 1 give 0; other values truncate and then saturate
    // at 2^N - 1. For example, 256.0 gives 255 for u8 but 256 for u16, while 4294967295.5
    // truncates to M32 without saturating. 2^64 and above give M64.
    const UnsignedRow rows[] = {
        {INF, H | S | D, 255, 65535, M32, M64},
        {-INF, H | S | D, 0, 0, 0, 0},
        {-0.0, H | S | D, 0, 0, 0, 0},
        {-0.89990234375, H | S | D, 0, 0, 0, 0},
        {-1.0, H | S | D, 0, 0, 0, 0},
        {-1000.0, H | S | D, 0, 0, 0, 0},
        {0.89990234375, H | S | D, 0, 0, 0, 0},
        {0.99951171875, H | S | D, 0, 0, 0, 0},
        {1.0, H | S | D, 1, 1, 1, 1},
        {2.5, H | S | D, 2, 2, 2, 2},
        {255.875, H | S | D, 255, 255, 255, 255},
        {255.99998474121094, S | D, 255, 255, 255, 255},
        {255.99999999999997, D, 255, 255, 255, 255},
        {256.0, H | S | D, 255, 256, 256, 256},
        {65504.0, H | S | D, 255, 65504, 65504, 65504},
        {65535.99609375, S | D, 255, 65535, 65535, 65535},
        {65535.99999999999, D, 255, 65535, 65535, 65535},
        {65536.0, S | D, 255, 65535, 65536, 65536},
        {123456.7890625, S | D, 255, 65535, 123456, 123456},
        {2147483520.0, S | D, 255, 65535, 2147483520, 2147483520},
        {2147483647.5, D, 255, 65535, 2147483647, 2147483647},
        {2147483648.0, S | D, 255, 65535, 2147483648, 2147483648},
        {4294967040.0, S | D, 255, 65535, 4294967040, 4294967040},
        {4294967294.5, D, 255, 65535, 4294967294, 4294967294},
        {4294967295.0, D, 255, 65535, M32, M32},
        {4294967295.5, D, 255, 65535, M32, M32},
        {4294967295.9999995, D, 255, 65535, M32, M32},
        {4294967296.0, S | D, 255, 65535, M32, 4294967296},
        {9223371487098961920.0, S | D, 255, 65535, M32, 9223371487098961920u},
        {9223372036854774784.0, D, 255, 65535, M32, 9223372036854774784u},
        {9223372036854775808.0, S | D, 255, 65535, M32, 9223372036854775808u},
        {9223372036854777856.0, D, 255, 65535, M32, 9223372036854777856u},
        {18446742974197923840.0, S | D, 255, 65535, M32, 18446742974197923840u},
        {18446744073709549568.0, D, 255, 65535, M32, 18446744073709549568u},
        {18446744073709551616.0, S | D, 255, 65535, M32, M64},
        {double(std::numeric_limits<float>::max()), S | D, 255, 65535, M32, M64},
        {std::numeric_limits<double>::max(), D, 255, 65535, M32, M64},
    };
    // A row is checked once for each source named in its mask, e.g. only with double when sources
    // is D.
    for (const auto& r : rows) {
        if (r.sources & H) expect_unsigned_row<f16>(r);
        if (r.sources & S) expect_unsigned_row<float>(r);
        if (r.sources & D) expect_unsigned_row<double>(r);
    }
}

TEST(CastToUnsigned, NaNsAndSubnormalsGiveZero) {
    // Every unsigned width is checked, since saturation or wrap could differ between widths.
    const auto zero_everywhere = [](auto x, const char* what) {
        EXPECT_EQ(cast<uint8_t>(x), 0u) << what;
        EXPECT_EQ(cast<uint16_t>(x), 0u) << what;
        EXPECT_EQ(cast<uint32_t>(x), 0u) << what;
        EXPECT_EQ(cast<uint64_t>(x), 0u) << what;
    };
    // Besides NaNs and subnormals, the list contains negative f16 encodings and negative zero, all
    // of which must give 0, not wrap.
    for (uint16_t b : {0x7E00, 0xFE00, 0x7C01, 0x7FFF, 0x0001, 0x03FF, 0x8001, 0xFC00, 0x8000, 0xBB33, 0xBC00})
        zero_everywhere(f16{b}, "f16");
    for (uint32_t b : {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFBFFFFFu, 0x00000001u, 0x80000001u})
        zero_everywhere(f32(b), "f32");
    for (uint64_t b : {0x7FF8000000000000u, 0xFFF8000000000000u, 0x7FF0000000000001u, 0x0000000000000001ul})
        zero_everywhere(f64(b), "f64");
    // These probe the u8/u16 boundary with raw f16 bit patterns rather than through exact.
    EXPECT_EQ(cast<uint8_t>(f16{0x5BFF}), 255u);
    EXPECT_EQ(cast<uint16_t>(f16{0x5C00}), 256u);
    EXPECT_EQ(cast<uint32_t>(f16{0x3C00}), 1u);
}

// Integer to unsigned keeps the value modulo 2^N: narrowing keeps the low bits, widening
// sign-extends signed sources and zero-extends unsigned ones. For example, int16 -32768 to u32
// gives 2^32 - 32768 = 4294934528, while u32 0x80000000 to u64 stays 2147483648.
TEST(CastToUnsigned, IntegersWrapModuloTheWidth) {
    EXPECT_EQ(cast<uint8_t>(int8_t{-1}), 255u);
    EXPECT_EQ(cast<uint16_t>(int8_t{-1}), 65535u);
    EXPECT_EQ(cast<uint32_t>(int8_t{-1}), 4294967295u);
    EXPECT_EQ(cast<uint64_t>(int8_t{-1}), 18446744073709551615u);
    EXPECT_EQ(cast<uint8_t>(int16_t{-32768}), 0u);
    EXPECT_EQ(cast<uint16_t>(int16_t{-32768}), 32768u);
    EXPECT_EQ(cast<uint32_t>(int16_t{-32768}), 4294934528u);
    EXPECT_EQ(cast<uint64_t>(int16_t{-32768}), 18446744073709518848u);
    EXPECT_EQ(cast<uint8_t>(uint16_t{0x1234}), 0x34u);
    EXPECT_EQ(cast<uint16_t>(int32_t{-1}), 65535u);
    EXPECT_EQ(cast<uint64_t>(int32_t{-2}), 18446744073709551614u);
    EXPECT_EQ(cast<uint32_t>(int64_t{-1}), 4294967295u);
    EXPECT_EQ(cast<uint32_t>(uint64_t{(1ull << 32) + 5}), 5u);
    EXPECT_EQ(cast<uint16_t>(uint64_t{(1ull << 32) + 5}), 5u);
    EXPECT_EQ(cast<uint64_t>(uint32_t{0x80000000u}), 2147483648u);
    EXPECT_EQ(cast<uint64_t>(int32_t{std::numeric_limits<int32_t>::min()}), 18446744071562067968u);
    EXPECT_EQ(cast<uint8_t>(int8_t{-128}), 128u);
    EXPECT_EQ(cast<uint64_t>(uint8_t{255}), 255u);
    EXPECT_EQ(cast<uint64_t>(uint32_t{4294967295u}), 4294967295u);
}

// An integer cast to an unsigned type has the bits of the cast to the signed
// type of the same width.
template <class T>
void expect_same_bits_as_signed_target() {
    // The patterns hit each width's sign bit, all-ones masks and a value just above 2^32
    // (0x100000005). static_cast<T> first reduces each pattern to T's own bits.
    const uint64_t patterns[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x12345678, 0x80000000,
                                 0xFFFFFFFF, 0x100000005, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF};
    for (uint64_t p : patterns) {
        const T x = static_cast<T>(p);
        EXPECT_EQ(cast<uint8_t>(x), static_cast<uint8_t>(cast<int8_t>(x)));
        EXPECT_EQ(cast<uint16_t>(x), static_cast<uint16_t>(cast<int16_t>(x)));
        EXPECT_EQ(cast<uint32_t>(x), static_cast<uint32_t>(cast<int32_t>(x)));
        EXPECT_EQ(cast<uint64_t>(x), static_cast<uint64_t>(cast<int64_t>(x)));
    }
}

TEST(CastToUnsigned, IntegerResultsHaveTheBitsOfTheSignedCast) {
    expect_same_bits_as_signed_target<int8_t>();
    expect_same_bits_as_signed_target<int16_t>();
    expect_same_bits_as_signed_target<int32_t>();
    expect_same_bits_as_signed_target<int64_t>();
    expect_same_bits_as_signed_target<uint8_t>();
    expect_same_bits_as_signed_target<uint16_t>();
    expect_same_bits_as_signed_target<uint32_t>();
    expect_same_bits_as_signed_target<uint64_t>();
}

// ---------------------------------------------------------------- integer to signed

template <class T, class U>
void expect_int(T x, U want) {
    // Unary + promotes 8-bit integers to int so gtest prints a number, not a character.
    EXPECT_EQ(cast<U>(x), want) << type_name<T>() << " " << +x << " -> " << type_name<U>();
}

// Widening sign-extends; narrowing keeps the low N bits as two's complement. For example, 300 =
// 0x12C keeps 0x2C = 44, 70000 = 0x11170 keeps 0x1170 = 4464, and I64MIN has zero low bits, giving
// 0.
TEST(CastSignedToSigned, ExtendAndWrap) {
    expect_int<int16_t, int8_t>(300, 44);
    expect_int<int16_t, int8_t>(-300, -44);
    expect_int<int16_t, int8_t>(128, -128);
    expect_int<int16_t, int8_t>(-129, 127);
    expect_int<int16_t, int8_t>(255, -1);
    expect_int<int32_t, int64_t>(-1, -1);
    expect_int<int8_t, int64_t>(-128, -128);
    expect_int<int32_t, int64_t>(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min());
    constexpr int64_t I64MIN = std::numeric_limits<int64_t>::min(), I64MAX = std::numeric_limits<int64_t>::max();
    expect_int<int64_t, int32_t>(I64MIN, 0);
    expect_int<int64_t, int16_t>(I64MIN, 0);
    expect_int<int64_t, int8_t>(I64MIN, 0);
    expect_int<int64_t, int32_t>(I64MAX, -1);
    expect_int<int64_t, int16_t>(I64MAX, -1);
    expect_int<int64_t, int8_t>(I64MAX, -1);
    expect_int<int64_t, int32_t>(int64_t{1} << 32, 0);
    expect_int<int64_t, int32_t>((int64_t{1} << 32) + 5, 5);
    expect_int<int64_t, int32_t>((int64_t{1} << 32) + (int64_t{1} << 31), std::numeric_limits<int32_t>::min());
    expect_int<int32_t, int16_t>(65536, 0);
    expect_int<int32_t, int16_t>(32768, -32768);
    expect_int<int32_t, int16_t>(70000, 4464);
    expect_int<int32_t, int16_t>(-70000, -4464);
    expect_int<int32_t, int16_t>(std::numeric_limits<int32_t>::max(), -1);
    expect_int<int32_t, int16_t>(std::numeric_limits<int32_t>::min(), 0);
    expect_int<int32_t, int8_t>(std::numeric_limits<int32_t>::min(), 0);
    expect_int<int8_t, int8_t>(-128, -128);
    expect_int<int16_t, int16_t>(-32768, -32768);
    expect_int<int32_t, int32_t>(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min());
    expect_int<int64_t, int64_t>(I64MIN, I64MIN);
}

// An unsigned source zero-extends into a wider signed target (255 stays 255); otherwise its low N
// bits are reinterpreted. For example, 200 becomes 200 - 256 = -56, and 65836 = 65536 + 300 keeps
// 44 in int8.
TEST(CastUnsignedToSigned, ExtendReinterpretAndWrap) {
    expect_int<uint8_t, int8_t>(200, -56);
    expect_int<uint8_t, int8_t>(255, -1);
    expect_int<uint8_t, int8_t>(128, -128);
    expect_int<uint8_t, int8_t>(127, 127);
    expect_int<uint8_t, int16_t>(255, 255);
    expect_int<uint8_t, int32_t>(255, 255);
    expect_int<uint8_t, int64_t>(255, 255);
    expect_int<uint16_t, int32_t>(65535, 65535);
    expect_int<uint16_t, int64_t>(65535, 65535);
    expect_int<uint16_t, int16_t>(65535, -1);
    expect_int<uint16_t, int8_t>(65535, -1);
    expect_int<uint16_t, int16_t>(32768, -32768);
    expect_int<uint16_t, int8_t>(300, 44);
    expect_int<uint16_t, int16_t>(40000, -25536);
    expect_int<uint32_t, int32_t>(2147483648u, std::numeric_limits<int32_t>::min());
    expect_int<uint32_t, int32_t>(2147483647u, 2147483647);
    expect_int<uint32_t, int32_t>(4294967295u, -1);
    expect_int<uint32_t, int16_t>(4294967295u, -1);
    expect_int<uint32_t, int64_t>(4294967295u, 4294967295);
    expect_int<uint32_t, int16_t>(70000u, 4464);
    expect_int<uint32_t, int8_t>(65836u, 44);
    constexpr uint64_t U64MAX = std::numeric_limits<uint64_t>::max();
    expect_int<uint64_t, int64_t>(U64MAX, -1);
    expect_int<uint64_t, int32_t>(U64MAX, -1);
    expect_int<uint64_t, int16_t>(U64MAX, -1);
    expect_int<uint64_t, int8_t>(U64MAX, -1);
    expect_int<uint64_t, int64_t>(uint64_t{1} << 63, std::numeric_limits<int64_t>::min());
    expect_int<uint64_t, int64_t>((uint64_t{1} << 63) - 1, std::numeric_limits<int64_t>::max());
    expect_int<uint64_t, int32_t>((uint64_t{1} << 63) - 1, -1);
    expect_int<uint64_t, int32_t>(uint64_t{1} << 32, 0);
    expect_int<uint64_t, int32_t>((uint64_t{1} << 32) + 5, 5);
    expect_int<uint64_t, int32_t>(uint64_t{1} << 31, std::numeric_limits<int32_t>::min());
    expect_int<uint64_t, int64_t>(uint64_t{1} << 31, int64_t{1} << 31);
}

// ---------------------------------------------------------------- integer to floating

// The integer is rounded once to the target; the f32 tables are checked through
// both f32 and the real part of Complex<f32> (likewise f64), which share the rule.
template <class T>
void expect_to_f32(T x, double want) {
    // ASSERT_EQ returns only from this helper, so a mistyped expected value aborts this check but
    // the rest of the test continues.
    const float w = static_cast<float>(want);
    ASSERT_EQ(double(w), want) << "expected value not an f32";
    // The same rule is checked for float and for the real part of Complex<f32>, and the imaginary
    // part must be +0.
    EXPECT_EQ(bits(cast<float>(x)), bits(w)) << type_name<T>() << " " << +x;
    const C32 c = cast<C32>(x);
    EXPECT_EQ(bits(c.re), bits(w)) << type_name<T>() << " " << +x << " -> Complex<f32>";
    EXPECT_EQ(bits(c.im), 0u);
}

template <class T>
void expect_to_f64(T x, double want) {
    EXPECT_EQ(bits(cast<double>(x)), bits(want)) << type_name<T>() << " " << +x;
    const C64 c = cast<C64>(x);
    EXPECT_EQ(bits(c.re), bits(want)) << type_name<T>() << " " << +x << " -> Complex<f64>";
    EXPECT_EQ(bits(c.im), 0u);
}

// Float holds 24 significant bits, so 16777217 = 2^24 + 1 is a tie between 2^24 and 2^24 + 2 and
// goes to the even 2^24. Likewise 16777219 goes to 2^24 + 4.
TEST(CastIntegerToFloat, F32RoundsOnceFromTheExactInteger) {
    expect_to_f32<int32_t>(16777217, 16777216.0);
    expect_to_f32<uint32_t>(16777217, 16777216.0);
    expect_to_f32<int64_t>(16777217, 16777216.0);
    expect_to_f32<uint64_t>(16777217, 16777216.0);
    expect_to_f32<int32_t>(16777219, 16777220.0);
    expect_to_f32<int32_t>(-16777217, -16777216.0);
    // Spacing in [2^30,2^31) is 128: 2^31 - 65 lies 63 above 2^31 - 128 and 65 below 2^31, so it
    // rounds down.
    expect_to_f32<int32_t>(2147483647 - 64, p2(31) - 128);  // 2^31 - 65
    expect_to_f32<int32_t>(2147483647 - 63, p2(31));        // 2^31 - 64, a tie
    expect_to_f32<int32_t>(2147483583, 2147483520.0);
    expect_to_f32<int32_t>(2147483584, p2(31));
    expect_to_f32<int32_t>(2147483647, p2(31));
    expect_to_f32<int32_t>(std::numeric_limits<int32_t>::min(), -p2(31));
    expect_to_f32<uint32_t>(4294967295u, p2(32));
    expect_to_f32<uint32_t>(4294967167u, 4294967040.0);
    expect_to_f32<uint32_t>(4294967168u, p2(32));  // a tie
    // a lies 1 above the tie between 2^62 and 2^62 + 2^39, so a single rounding goes up. Rounding
    // to double first (spacing 2^10) would drop the +1 and produce an exact tie, which goes to the
    // even 2^62.
    const int64_t a = (int64_t{1} << 62) + (int64_t{1} << 38) + 1;
    expect_to_f32<int64_t>(a, p2(62) + p2(39));  // through a rounded f64 it would be 2^62
    expect_to_f32<int64_t>(-a, -(p2(62) + p2(39)));
    expect_to_f32<uint64_t>(static_cast<uint64_t>(a), p2(62) + p2(39));
    expect_to_f32<int64_t>(std::numeric_limits<int64_t>::min(), -p2(63));
    expect_to_f32<int64_t>(std::numeric_limits<int64_t>::max(), p2(63));
    // 2^63 - 2^38 is the tie between 2^63 - 2^39 (odd significand) and 2^63, so it goes to 2^63.
    expect_to_f32<int64_t>(9223371761976868864, p2(63));
    expect_to_f32<uint64_t>(std::numeric_limits<uint64_t>::max(), p2(64));
    // 2^64 - 2^39 - 1 is just below the tie between 2^64 - 2^40 and 2^64, so it rounds down; one
    // more (the next line) is the tie and goes up.
    expect_to_f32<uint64_t>(18446743523953737727u, 18446742974197923840.0);
    expect_to_f32<uint64_t>(18446743523953737728u, p2(64));
    const uint64_t below = ~uint64_t{0} - (uint64_t{1} << 39);  // 2^64 - 2^39 - 1
    expect_to_f32<uint64_t>(below, p2(64) - p2(40));
    // Above 2^63 the float spacing is 2^40, so 2^63 + 2^39 + 1 is just past the tie and rounds up.
    expect_to_f32<uint64_t>((uint64_t{1} << 63) + (uint64_t{1} << 39) + 1, p2(63) + p2(40));
}

// Double holds 53 bits: 2^53 + 1 ties to 2^53 and 2^53 + 3 ties to 2^53 + 4. Above 2^63 the
// spacing is 2048, so 2^63 + 1024 ties to 2^63 while 2^63 + 1025 rounds up.
TEST(CastIntegerToFloat, F64RoundsOnceFromTheExactInteger) {
    expect_to_f64<uint32_t>(4294967295u, 4294967295.0);
    expect_to_f64<int32_t>(2147483647, 2147483647.0);
    expect_to_f64<int64_t>((int64_t{1} << 53) + 1, p2(53));
    expect_to_f64<uint64_t>((uint64_t{1} << 53) + 1, p2(53));
    expect_to_f64<int64_t>((int64_t{1} << 53) + 3, p2(53) + 4);
    expect_to_f64<int64_t>(std::numeric_limits<int64_t>::max(), p2(63));
    expect_to_f64<int64_t>(9223372036854775296, p2(63));
    expect_to_f64<int64_t>(std::numeric_limits<int64_t>::min(), -p2(63));
    expect_to_f64<uint64_t>(std::numeric_limits<uint64_t>::max(), p2(64));
    expect_to_f64<uint64_t>(18446744073709550592u, p2(64));
    expect_to_f64<uint64_t>(18446744073709550591u, 18446744073709549568.0);
    expect_to_f64<uint64_t>((uint64_t{1} << 63) + 1025, p2(63) + 2048);
    expect_to_f64<uint64_t>((uint64_t{1} << 63) + 1024, p2(63));  // a tie
    expect_to_f64<uint64_t>(~uint64_t{0} - 1024, p2(64) - 2048);  // 2^64 - 1025
}

// Every 8- and 16-bit integer has magnitude at most 65535 < 2^24, so it must convert exactly to
// both f32 and f64; one loop over -32768..65535 feeds each type its own range.
TEST(CastIntegerToFloat, EverySmallIntegerIsExact) {
    for (int v = -32768; v <= 65535; ++v) {
        if (v >= -128 && v <= 127) {
            expect_to_f32<int8_t>(static_cast<int8_t>(v), v);
            expect_to_f64<int8_t>(static_cast<int8_t>(v), v);
        }
        if (v >= 0 && v <= 255) {
            expect_to_f32<uint8_t>(static_cast<uint8_t>(v), v);
            expect_to_f64<uint8_t>(static_cast<uint8_t>(v), v);
        }
        if (v <= 32767) {
            expect_to_f32<int16_t>(static_cast<int16_t>(v), v);
            expect_to_f64<int16_t>(static_cast<int16_t>(v), v);
        }
        if (v >= 0) {
            expect_to_f32<uint16_t>(static_cast<uint16_t>(v), v);
            expect_to_f64<uint16_t>(static_cast<uint16_t>(v), v);
        }
    }
}

// ---------------------------------------------------------------- between floating types

TEST(CastFloatToFloat, HalfWidensExactlyAndNaNsGetQuiet) {
    // Widening is exact, and subnormal f16 values become normal. For NaNs the 10-bit fraction is
    // shifted into the high fraction bits and the quiet bit is set. For example, 0x7C01 shifted by
    // 13 gives fraction 0x2000, plus the quiet bit 0x400000, which is 0x7FC02000.
    const std::tuple<uint16_t, uint32_t, uint64_t> cases[] = {
        {0x0000, 0x00000000, 0x0000000000000000}, {0x8000, 0x80000000, 0x8000000000000000},
        {0x0001, 0x33800000, 0x3E70000000000000}, {0x03FF, 0x387FC000, bits(1023 * p2(-24))},
        {0x0400, 0x38800000, bits(p2(-14))},       {0x3C00, 0x3F800000, 0x3FF0000000000000},
        {0x7BFF, 0x477FE000, bits(65504.0)},       {0x7C00, 0x7F800000, 0x7FF0000000000000},
        {0xFC00, 0xFF800000, 0xFFF0000000000000}, {0x7C01, 0x7FC02000, 0x7FF8040000000000},
        {0x7E00, 0x7FC00000, 0x7FF8000000000000}, {0xFFFF, 0xFFFFE000, 0xFFFFFC0000000000},
        {0x7FFF, 0x7FFFE000, 0x7FFFFC0000000000},
    };
    for (auto [h, w32, w64] : cases) {
        EXPECT_EQ(bits(cast<float>(f16{h})), w32) << std::hex << h;
        EXPECT_EQ(bits(cast<double>(f16{h})), w64) << std::hex << h;
        EXPECT_EQ(bits(cast<C32>(f16{h}).re), w32) << std::hex << h;
        EXPECT_EQ(bits(cast<C64>(f16{h}).re), w64) << std::hex << h;
        EXPECT_EQ(bits(cast<C64>(f16{h}).im), 0u);
    }
}

TEST(CastFloatToFloat, SingleWidensExactlyAndNaNsGetQuiet) {
    // NaN fractions shift left by 29 and the quiet bit is set. For example, 0x7FA00001 has
    // fraction 0x200001, which becomes 0x7FFC000020000000. Subnormal floats become normal doubles.
    const std::pair<uint32_t, uint64_t> cases[] = {
        {0x7F800001, 0x7FF8000020000000}, {0x7FA00001, 0x7FFC000020000000}, {0xFFC00000, 0xFFF8000000000000},
        {0xFF800001, 0xFFF8000020000000}, {0x00000001, 0x36A0000000000000}, {0x80000001, 0xB6A0000000000000},
        {0x7F7FFFFF, 0x47EFFFFFE0000000}, {0x80000000, 0x8000000000000000}, {0x7F800000, 0x7FF0000000000000},
    };
    for (auto [x, want] : cases) {
        EXPECT_EQ(bits(cast<double>(f32(x))), want) << std::hex << x;
        EXPECT_EQ(bits(cast<C64>(f32(x)).re), want) << std::hex << x;
    }
}

TEST(CastFloatToFloat, DoubleNarrowsToNearestEvenWithGradualUnderflow) {
    // Round to nearest even. 1 + 2^-24 is the tie between 1 and 1 + 2^-23, so it goes to the even
    // 1.0, while an extra 2^-52 pushes it up. 2^128 - 2^103 is the tie above FLT_MAX and overflows
    // to infinity. 2^-150 is half the smallest subnormal and ties to 0.
    const std::pair<uint64_t, uint32_t> cases[] = {
        {bits(1 + p2(-24)), 0x3F800000},             // tie
        {bits(1 + 3 * p2(-24)), 0x3F800002},         // tie
        {bits(1 + p2(-24) + p2(-52)), 0x3F800001},
        {0x3FB999999999999A, 0x3DCCCCCD},            // 0.1
        {0x47EFFFFFF0000000, 0x7F800000},            // 2^128 - 2^103
        {0x47EFFFFFEFFFFFFF, 0x7F7FFFFF},
        {0x7FEFFFFFFFFFFFFF, 0x7F800000},
        {0xFFEFFFFFFFFFFFFF, 0xFF800000},
        {bits(1e39), 0x7F800000},
        {bits(-1e39), 0xFF800000},
        {0x3690000000000000, 0x00000000},            // 2^-150, tie to zero
        {0x3690000000000001, 0x00000001},
        {0xB690000000000000, 0x80000000},
        {0x3800000020000000, 0x00400000},            // 2^-127 + 2^-150, tie on the subnormal grid
        {bits(p2(-126) - p2(-150)), 0x00800000},
        {0x0000000000000001, 0x00000000},
        {0x8000000000000000, 0x80000000},
        {0x7FF0000000000000, 0x7F800000},
        {0xFFF0000000000000, 0xFF800000},
        // NaNs: sign kept, quiet bit set, top 23 fraction bits kept
        {0x7FF8000000000000, 0x7FC00000},
        {0xFFF8000000000000, 0xFFC00000},
        {0x7FF0000000000001, 0x7FC00000},
        {0x7FF0000020000000, 0x7FC00001},
        {0x7FF4000000000000, 0x7FE00000},
        {0x7FF4000000000001, 0x7FE00000},
        {0xFFF8000000000001, 0xFFC00000},
        {0xFFF123456789ABCD, 0xFFC91A2B},
        {0x7FFFFFFFFFFFFFFF, 0x7FFFFFFF},
    };
    // Every case is also run through Complex<f32>, whose real part must match and whose imaginary
    // part must be +0.
    for (auto [x, want] : cases) {
        EXPECT_EQ(bits(cast<float>(f64(x))), want) << std::hex << x;
        const C32 c = cast<C32>(f64(x));
        EXPECT_EQ(bits(c.re), want) << std::hex << x;
        EXPECT_EQ(bits(c.im), 0u);
    }
}

TEST(CastFloatToFloat, IdentityPairsCopyTheBits) {
    // Same-type casts copy bits, so signalling NaNs stay signalling here, unlike in the widening
    // cases above.
    for (uint32_t b : {0x7F800001u, 0xFFA00001u, 0x80000000u, 0x00000001u}) EXPECT_EQ(bits(cast<float>(f32(b))), b);
    for (uint64_t b : {0x7FF0000000000001u, 0x8000000000000000u}) EXPECT_EQ(bits(cast<double>(f64(b))), b);
    for (uint16_t b : {0x7C01, 0x8000, 0xFD55}) EXPECT_EQ(cast<f16>(f16{b}).bits, b);
    const C32 c32 = cast<C32>(C32{f32(0x7F800001), f32(0x80000000)});
    EXPECT_EQ(bits(c32.re), 0x7F800001u);
    EXPECT_EQ(bits(c32.im), 0x80000000u);
    const C64 c64 = cast<C64>(C64{f64(0x7FF0000000000001), f64(0x8000000000000000)});
    EXPECT_EQ(bits(c64.re), 0x7FF0000000000001u);
    EXPECT_EQ(bits(c64.im), 0x8000000000000000u);
    // A real source copied into the complex part of the same width is copied too.
    EXPECT_EQ(bits(cast<C32>(f32(0x7FA00001)).re), 0x7FA00001u);
    EXPECT_EQ(bits(cast<C64>(f64(0x7FF4000000000001)).re), 0x7FF4000000000001u);
}

// ---------------------------------------------------------------- to f16

template <class T>
void expect_int_to_f16(int64_t v, uint16_t want) {
    // Values outside T's range are skipped, so one table serves all eight integer types; negatives
    // are excluded before the unsigned comparison.
    if constexpr (std::is_signed_v<T>) {
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return;
    } else {
        if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<T>::max()) return;
    }
    EXPECT_EQ(cast<f16>(static_cast<T>(v)).bits, want) << type_name<T>() << " " << v;
}

TEST(CastToF16, IntegersRoundOnceToNearestEven) {
    // f16 holds 11 bits. 2049 ties to 2048 and 2051 ties to 2052. Above 2^15 the spacing is 32, so
    // 32784 ties to 32768 and 32816 ties to 32832. 65519 rounds down to 65504, while 65520 ties
    // with 2^16 and, since 65504 has an odd significand, overflows to infinity.
    const std::pair<int64_t, uint16_t> worked[] = {
        {0, 0x0000},      {1, 0x3C00},      {-1, 0xBC00},     {2047, 0x67FF},   {2048, 0x6800},
        {2049, 0x6800},   {2050, 0x6801},   {2051, 0x6802},   {4098, 0x6C00},   {4102, 0x6C02},
        {12345, 0x7207},  {32784, 0x7800},  {32785, 0x7801},  {32816, 0x7802},  {65503, 0x7BFF},
        {65504, 0x7BFF},  {65519, 0x7BFF},  {65520, 0x7C00},  {65535, 0x7C00},  {-65519, 0xFBFF},
        {-65520, 0xFC00}, {-128, 0xD800},   {127, 0x57F0},    {255, 0x5BF8},    {-32768, 0xF800},
        {32767, 0x7800},  {16777217, 0x7C00}, {-16777217, 0xFC00},
    };
    for (auto [v, want] : worked) {
        expect_int_to_f16<int8_t>(v, want);
        expect_int_to_f16<int16_t>(v, want);
        expect_int_to_f16<int32_t>(v, want);
        expect_int_to_f16<int64_t>(v, want);
        expect_int_to_f16<uint8_t>(v, want);
        expect_int_to_f16<uint16_t>(v, want);
        expect_int_to_f16<uint32_t>(v, want);
        expect_int_to_f16<uint64_t>(v, want);
    }
    // Integers far beyond 65504 in magnitude give signed infinity for every width.
    EXPECT_EQ(cast<f16>(std::numeric_limits<int32_t>::min()).bits, 0xFC00);
    EXPECT_EQ(cast<f16>(std::numeric_limits<int32_t>::max()).bits, 0x7C00);
    EXPECT_EQ(cast<f16>(uint32_t{2147483648u}).bits, 0x7C00);
    EXPECT_EQ(cast<f16>(uint32_t{4294967295u}).bits, 0x7C00);
    EXPECT_EQ(cast<f16>(std::numeric_limits<int64_t>::min()).bits, 0xFC00);
    EXPECT_EQ(cast<f16>(std::numeric_limits<int64_t>::max()).bits, 0x7C00);
    EXPECT_EQ(cast<f16>(uint64_t{1} << 63).bits, 0x7C00);
    EXPECT_EQ(cast<f16>(std::numeric_limits<uint64_t>::max()).bits, 0x7C00);
}

TEST(CastToF16, FloatingSourcesNarrowThroughF32) {
    // The source is 1 + 2^-11 + 2^-40. Direct rounding would go up to 1 + 2^-10, but f32 drops
    // 2^-40, leaving an exact tie that goes to the even 1.0.
    EXPECT_EQ(cast<f16>(f64(0x3FF0020000001000)).bits, 0x3C00);  // double rounding
    // As a float this value ties to the even 65520, which then ties to the f16 infinity; direct
    // rounding would give 65504.
    EXPECT_EQ(cast<f16>(65519.998046875).bits, 0x7C00);
    EXPECT_EQ(cast<f16>(f64(0x40EFFDFFEFFFFFFF)).bits, 0x7BFF);
    // In f32 the 2^-49 is a tie and is lost, leaving 2^-25, which is half the smallest f16
    // subnormal and ties to 0.
    EXPECT_EQ(cast<f16>(p2(-25) + p2(-49)).bits, 0x0000);
    // A double NaN whose only fraction bit is lost on narrowing still comes out as a quiet f16
    // NaN.
    EXPECT_EQ(cast<f16>(f64(0x7FF0000000000001)).bits, 0x7E00);
    EXPECT_EQ(cast<f16>(f32(0x3F801000)).bits, 0x3C00);
    EXPECT_EQ(cast<f16>(f32(0x7FBFE000)).bits, 0x7FFF);
    EXPECT_EQ(cast<f16>(f32(0x477FF000)).bits, 0x7C00);
}

// ---------------------------------------------------------------- to complex

TEST(CastToComplex, ImaginaryPartIsPositiveZero) {
    // The byte array puts the sign byte of re at index 7 and all-zero im bytes after it, so this
    // check relies on re being stored first in little-endian order.
    const C64 c = cast<C64>(-0.0);
    const unsigned char want[16] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&c, want, 16), 0);
    const C32 n = cast<C32>(f32(0x7FC00000));
    EXPECT_EQ(bits(n.re), 0x7FC00000u);
    EXPECT_EQ(bits(n.im), 0u);
    const C32 h = cast<C32>(f16{0xFC00});
    EXPECT_EQ(bits(h.re), 0xFF800000u);
    EXPECT_EQ(bits(h.im), 0u);
    EXPECT_EQ(bits(cast<C64>(int64_t{-5}).im), 0u);
    EXPECT_EQ(bits(cast<C32>(f16{0x8000}).re), 0x80000000u);
}

TEST(CastToComplex, ComplexSourcesConvertPartByPart) {
    // Each part narrows independently: 1e39 overflows to infinity and 2^-150 ties to 0. A complex
    // source keeps the sign of its imaginary zero, unlike a real source.
    C32 a = cast<C32>(C64{1e39, p2(-150)});
    EXPECT_EQ(bits(a.re), 0x7F800000u);
    EXPECT_EQ(bits(a.im), 0u);
    a = cast<C32>(C64{f64(0x7FF4000000000001), -0.0});
    EXPECT_EQ(bits(a.re), 0x7FE00000u);
    EXPECT_EQ(bits(a.im), 0x80000000u);
    a = cast<C32>(C64{-0.0, -0.0});
    EXPECT_EQ(bits(a.re), 0x80000000u);
    EXPECT_EQ(bits(a.im), 0x80000000u);
    // The real part 1 + 2^-24 ties to 1.0; the imaginary part 0.1 rounds like the f64-to-f32
    // table.
    a = cast<C32>(C64{f64(0x3FF0000010000000), 0.1});
    EXPECT_EQ(bits(a.re), 0x3F800000u);
    EXPECT_EQ(bits(a.im), 0x3DCCCCCDu);
    // Widening a complex source quiets a signalling NaN part just as a real float source does.
    C64 b = cast<C64>(C32{f32(0x7FA00001), f32(0x80000001)});
    EXPECT_EQ(bits(b.re), 0x7FFC000020000000u);
    EXPECT_EQ(bits(b.im), 0xB6A0000000000000u);
    b = cast<C64>(C32{0.0f, -0.0f});
    EXPECT_EQ(bits(b.re), 0u);
    EXPECT_EQ(bits(b.im), 0x8000000000000000u);
}

// ---------------------------------------------------------------- to bool

template <class T>
void expect_bool(T x, uint8_t want, const char* what) {
    EXPECT_EQ(uint8_t{cast<bool>(x)}, want) << type_name<T>() << " " << what;
}

// static_cast<T>(-1) is all ones, i.e. MAX for unsigned types. MIN is non-zero only for signed
// types. The top-bit-only value catches a check that ignores the sign bit.
template <class T>
void expect_int_to_bool() {
    expect_bool<T>(0, 0, "0");
    expect_bool<T>(1, 1, "1");
    expect_bool<T>(static_cast<T>(-1), 1, "-1 / MAX");
    expect_bool<T>(std::numeric_limits<T>::min(), std::is_signed_v<T> ? 1 : 0, "MIN");
    expect_bool<T>(std::numeric_limits<T>::max(), 1, "MAX");
    expect_bool<T>(static_cast<T>(T{1} << (8 * sizeof(T) - 1)), 1, "top bit only");
    // For 64-bit sources, 2^32 and 0xFFFFFFFF each have bits in only one half, so a test of just
    // the low or just the high 32 bits would fail one of them.
    if constexpr (sizeof(T) == 8) {
        expect_bool<T>(T{1} << 32, 1, "2^32");
        expect_bool<T>(T{0xFFFFFFFF}, 1, "low half");
    }
}

TEST(CastToBool, OnlyZerosAreFalse) {
    expect_int_to_bool<int8_t>();
    expect_int_to_bool<int16_t>();
    expect_int_to_bool<int32_t>();
    expect_int_to_bool<int64_t>();
    expect_int_to_bool<uint8_t>();
    expect_int_to_bool<uint16_t>();
    expect_int_to_bool<uint32_t>();
    expect_int_to_bool<uint64_t>();
    for (uint32_t b : {0x00000000u, 0x80000000u}) expect_bool(f32(b), 0, "f32 zero");
    for (uint32_t b : {0x00000001u, 0x80000001u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u, 0x7F800001u})
        expect_bool(f32(b), 1, "f32 non-zero");
    for (uint64_t b : {0x0000000000000000ul, 0x8000000000000000u}) expect_bool(f64(b), 0, "f64 zero");
    for (uint64_t b : {0x0000000000000001ul, 0x8000000000000001u, 0x7FF0000000000000u, 0xFFF0000000000000u,
                       0x7FF8000000000000u, 0xFFF8000000000000u, 0x7FF0000000000001u})
        expect_bool(f64(b), 1, "f64 non-zero");
    // Exhaustive over all 65536 f16 encodings: only +0 and -0, whose bits outside the sign are
    // zero, may give false. ASSERT_EQ stops at the first mismatch instead of flooding the log.
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        const uint8_t want = (h & 0x7FFF) != 0;
        ASSERT_EQ(uint8_t{cast<bool>(f16{static_cast<uint16_t>(h)})}, want) << std::hex << h;
    }
    const float nan = f32(0x7FC00000), sub = f32(0x00000001), ninf = f32(0xFF800000);
    // A complex value is false only when both parts are ±0; a NaN, subnormal or infinite part in
    // either position makes it true.
    const C32 zeros[] = {{0.0f, 0.0f}, {-0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f}};
    for (C32 z : zeros) expect_bool(z, 0, "complex zero");
    const C32 non_zeros[] = {{0.0f, nan}, {nan, 0.0f}, {0.0f, sub}, {0.0f, ninf}, {1.0f, -0.0f}};
    for (C32 z : non_zeros) expect_bool(z, 1, "complex non-zero");
    expect_bool(C64{-0.0, 0.0}, 0, "complex zero");
    expect_bool(C64{0.0, f64(0x0000000000000001)}, 1, "complex subnormal");
    expect_bool(C64{f64(0x7FF0000000000001), 0.0}, 1, "complex NaN");
}

}  // namespace
}  // namespace quv
