#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "base/f16.h"

namespace quv {
namespace {

// Independent reading of a half pattern: sign, exponent and fraction fields
// turned into a value with ldexp (subnormals at f x 2^-24, normals at
// (1024 + f) x 2^(e - 25)). Not used for infinities and NaNs.
double half_value(uint16_t h) {
    const int e = (h >> 10) & 0x1F;
    const int f = h & 0x3FF;
    const double mag = e == 0 ? std::ldexp(f, -24) : std::ldexp(1024 + f, e - 25);
    return (h & 0x8000) != 0 ? -mag : mag;
}

uint32_t f32_bits(float x) { return std::bit_cast<uint32_t>(x); }
float f32_from(uint32_t b) { return std::bit_cast<float>(b); }
double f64_from(uint64_t b) { return std::bit_cast<double>(b); }

static_assert(widen_f16_to_f32(0x3C00) == 0x3F800000u);
static_assert(narrow_f32_to_f16(0x3F800000u) == 0x3C00);
static_assert(f64_to_f16(1.0).bits == 0x3C00);

TEST(F16Widen, EveryPatternMatchesItsFieldValue) {
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        const uint16_t hb = static_cast<uint16_t>(h);
        const uint32_t got = widen_f16_to_f32(hb);
        EXPECT_EQ(f32_bits(f16_to_f32(f16{hb})), got);
        const uint32_t sign = (h & 0x8000u) << 16;
        const uint32_t exp = h & 0x7C00u;
        const uint32_t frac = h & 0x03FFu;
        uint32_t want;
        if (exp == 0x7C00u && frac == 0) {
            want = sign | 0x7F800000u;
        } else if (exp == 0x7C00u) {
            want = sign | 0x7FC00000u | (frac << 13);
        } else {
            want = f32_bits(static_cast<float>(half_value(hb)));  // exact: a half fits in a single
            ASSERT_EQ(double(f32_from(got)), half_value(hb)) << std::hex << h;
        }
        ASSERT_EQ(got, want) << std::hex << "h=0x" << h;
    }
}

TEST(F16Widen, NamedPatterns) {
    const std::pair<uint16_t, uint32_t> cases[] = {
        {0x0000, 0x00000000}, {0x8000, 0x80000000}, {0x0001, 0x33800000}, {0x8001, 0xB3800000},
        {0x03FF, 0x387FC000}, {0x0400, 0x38800000}, {0x3C00, 0x3F800000}, {0x7BFF, 0x477FE000},
        {0x7C00, 0x7F800000}, {0xFC00, 0xFF800000}, {0x7C01, 0x7FC02000}, {0xFE00, 0xFFC00000},
        {0x7FFF, 0x7FFFE000}, {0x7E00, 0x7FC00000}, {0xFFFF, 0xFFFFE000},
    };
    for (auto [h, want] : cases) EXPECT_EQ(widen_f16_to_f32(h), want) << std::hex << "h=0x" << h;
}

TEST(F16Narrow, ThresholdsRoundingAndNaNs) {
    const std::pair<uint32_t, uint16_t> cases[] = {
        // overflow
        {f32_bits(65504.0f), 0x7BFF},
        {f32_bits(65519.99609375f), 0x7BFF},
        {0x477FF000, 0x7C00},  // 65520
        {f32_bits(65536.0f), 0x7C00},
        {0x7F7FFFFF, 0x7C00},
        {f32_bits(-65504.0f), 0xFBFF},
        {f32_bits(-65519.99609375f), 0xFBFF},
        {f32_bits(-65520.0f), 0xFC00},
        {0xFF7FFFFF, 0xFC00},
        {0x7F800000, 0x7C00},
        {0xFF800000, 0xFC00},
        // normal / subnormal boundary
        {f32_bits(std::ldexp(1.0f, -14)), 0x0400},
        {0x387FE000, 0x0400},
        {0x387FC000, 0x03FF},
        {f32_bits(std::ldexp(1.0f, -24)), 0x0001},
        {f32_bits(std::ldexp(1.5f, -25)), 0x0001},
        {0x33000001, 0x0001},
        {0x33000000, 0x0000},  // 2^-25, a tie, goes to zero
        {0xB3000000, 0x8000},
        {0x00000001, 0x0000},
        {0x00800000, 0x0000},
        {0x80000000, 0x8000},
        {0x00000000, 0x0000},
        // subnormal ties: 3 x 2^-25 (tie, odd below) rounds up, 5 x 2^-25 (tie, even below) stays
        {f32_bits(std::ldexp(3.0f, -25)), 0x0002},
        {f32_bits(std::ldexp(5.0f, -25)), 0x0002},
        // rounding in the normal range
        {0x3F801000, 0x3C00},
        {0x3F803000, 0x3C02},
        {0x3F801001, 0x3C01},
        {0x3F800FFF, 0x3C00},
        {0x3DCCCCCD, 0x2E66},
        {0x3EAAAAAB, 0x3555},
        // NaNs stay NaNs, quieted, sign and top payload kept
        {0x7FC00000, 0x7E00},
        {0x7F800001, 0x7E00},
        {0x7FBFE000, 0x7FFF},
        {0xFFFFFFFF, 0xFFFF},
        {0xFF800001, 0xFE00},
    };
    for (auto [x, want] : cases) {
        EXPECT_EQ(narrow_f32_to_f16(x), want) << std::hex << "x=0x" << x;
        EXPECT_EQ(f32_to_f16(f32_from(x)).bits, want) << std::hex << "x=0x" << x;
    }
}

TEST(F16RoundTrip, EveryNonNaNComesBackAndNaNsComeBackQuiet) {
    int non_nan = 0, nan = 0;
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        const uint16_t hb = static_cast<uint16_t>(h);
        const bool is_nan = (h & 0x7C00u) == 0x7C00u && (h & 0x03FFu) != 0;
        const uint16_t back = narrow_f32_to_f16(widen_f16_to_f32(hb));
        if (is_nan) {
            ++nan;
            ASSERT_EQ(back, hb | 0x0200) << std::hex << "h=0x" << h;
        } else {
            ++non_nan;
            ASSERT_EQ(back, hb) << std::hex << "h=0x" << h;
        }
    }
    EXPECT_EQ(non_nan, 63490);
    EXPECT_EQ(nan, 2046);
    EXPECT_EQ(narrow_f32_to_f16(widen_f16_to_f32(0x7C01)), 0x7E01);
    EXPECT_EQ(narrow_f32_to_f16(widen_f16_to_f32(0xFD55)), 0xFF55);
}

// f64 -> f16 rounds twice (to f32, then to f16); these are the values where
// that differs from one rounding, and the NaN rule.
TEST(F16FromF64, RoundsThroughF32) {
    const std::pair<double, uint16_t> cases[] = {
        {f64_from(0x3FF0020000001000), 0x3C00},  // 1 + 2^-11 + 2^-40: one rounding would give 0x3C01
        {65519.998046875, 0x7C00},               // rounds to the f32 65520 first
        {f64_from(0x40EFFDFFEFFFFFFF), 0x7BFF},  // the next f64 below
        {-65519.998046875, 0xFC00},
        {std::ldexp(1.0, -25) + std::ldexp(1.0, -49), 0x0000},  // rounds to the f32 2^-25, a tie
        {std::ldexp(1.0, -25) + std::ldexp(1.0, -48), 0x0001},
        {-(std::ldexp(1.0, -25) + std::ldexp(1.0, -49)), 0x8000},
        {1e300, 0x7C00},
        {-1e300, 0xFC00},
        {1e39, 0x7C00},  // beyond the f32 range too
        {-1e-300, 0x8000},
        {0.0, 0x0000},
        {-0.0, 0x8000},
        {1.0, 0x3C00},
        {65504.0, 0x7BFF},
        {f64_from(0x7FF0000000000000), 0x7C00},
        {f64_from(0xFFF0000000000000), 0xFC00},
        {f64_from(0x7FF0000000000001), 0x7E00},
        {f64_from(0xFFF8000000000000), 0xFE00},
        {f64_from(0x7FF4000000000000), 0x7F00},  // signalling, payload bit 50 -> f16 bit 8
        {f64_from(0xFFFFFFFFFFFFFFFF), 0xFFFF},
    };
    for (auto [x, want] : cases) {
        EXPECT_EQ(f64_to_f16(x).bits, want) << std::hex << "x=0x" << std::bit_cast<uint64_t>(x);
    }
}

}  // namespace
}  // namespace quv
