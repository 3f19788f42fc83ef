// IEEE 754 binary16, held as its bit pattern. Arithmetic on f16 is done in
// f32 and rounded back; the conversions live beside the type.
//
// Both conversions work on bit patterns with integer operations only, so their
// results do not depend on the processor, the rounding mode or a flush-to-zero
// setting. Every NaN that crosses between the formats gets its quiet bit set
// and keeps its sign and the top bits of its payload.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace quv {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the f16 conversions assume IEEE 754 binary32 and binary64");

struct f16 {
    uint16_t bits = 0;

    static constexpr f16 from_bits(uint16_t b) noexcept { return f16{b}; }
    friend constexpr bool bits_equal(f16 a, f16 b) noexcept { return a.bits == b.bits; }
};
static_assert(sizeof(f16) == 2 && alignof(f16) == 2);

// The exact f16 -> f32 widening of a bit pattern. Exact for every non-NaN
// pattern (subnormal halves become normal singles); a NaN keeps its sign and
// its ten fraction bits at the top of the f32 fraction, with the quiet bit set.
constexpr uint32_t widen_f16_to_f32(uint16_t h) noexcept {
    if ((h & 0x7FFFu) == 0) return uint32_t{h} << 16;  // signed zero
    const uint32_t sign = uint32_t{h & 0x8000u} << 16;
    const uint32_t exp = h & 0x7C00u;
    const uint32_t frac = h & 0x03FFu;
    if (exp == 0x7C00u) {
        if (frac == 0) return sign | 0x7F800000u;
        return sign | 0x7FC00000u | (frac << 13);
    }
    if (exp != 0) return sign | (((exp >> 10) + 112u) << 23) | (frac << 13);
    // Subnormal: the leading one of the fraction becomes the implicit bit.
    const uint32_t n = static_cast<uint32_t>(std::countl_zero(static_cast<uint16_t>(frac)));  // 6..15
    return sign | ((118u - n) << 23) | ((frac << (n + 8)) & 0x007FFFFFu);
}

// The f32 -> f16 narrowing of a bit pattern: round to nearest, ties to even,
// overflow to infinity from 65520 up, gradual underflow. A NaN stays a NaN
// (never an infinity, even when its payload lies only in the dropped bits).
constexpr uint16_t narrow_f32_to_f16(uint32_t x) noexcept {
    const uint32_t sign = (x & 0x80000000u) >> 16;
    const uint32_t exp = x & 0x7F800000u;
    const uint32_t frac = x & 0x007FFFFFu;
    if (exp == 0x7F800000u) {
        const uint32_t quiet = frac != 0 ? 0x0200u : 0u;
        return static_cast<uint16_t>(sign | 0x7C00u | (frac >> 13) | quiet);
    }
    if (exp > 0x47000000u) return static_cast<uint16_t>(sign | 0x7C00u);
    if (exp >= 0x38800000u) {
        uint32_t r = sign | (((exp >> 23) - 112u) << 10) | (frac >> 13);
        // First dropped bit set, and either the lowest kept bit or any later
        // dropped bit set: round up. A carry into the exponent is correct
        // (it reaches infinity from the largest finite value).
        if ((x & 0x1000u) != 0 && (x & 0x2FFFu) != 0) r += 1;
        return static_cast<uint16_t>(r);
    }
    if (exp < 0x33000000u) return static_cast<uint16_t>(sign);
    // Subnormal result: shift the 24-bit significand onto the 2^-24 grid.
    const uint32_t m = frac | 0x00800000u;
    const uint32_t s = 126u - (exp >> 23);  // 14..24
    uint32_t q = m >> s;
    if (((m >> (s - 1)) & 1u) != 0 && (m & ((3u << (s - 1)) - 1u)) != 0) q += 1;
    return static_cast<uint16_t>(sign | q);
}

constexpr float f16_to_f32(f16 h) noexcept { return std::bit_cast<float>(widen_f16_to_f32(h.bits)); }

constexpr f16 f32_to_f16(float x) noexcept { return f16{narrow_f32_to_f16(std::bit_cast<uint32_t>(x))}; }

// f64 -> f16 always rounds through f32 (two roundings, each to nearest even),
// so results agree with every other path that reaches f16 via f32. A NaN keeps
// its sign and the top ten payload bits, quieted.
constexpr f16 f64_to_f16(double x) noexcept {
    const uint64_t b = std::bit_cast<uint64_t>(x);
    if ((b & 0x7FF0000000000000u) == 0x7FF0000000000000u && (b & 0x000FFFFFFFFFFFFFu) != 0) {
        const uint32_t sign = static_cast<uint32_t>(b >> 48) & 0x8000u;
        const uint32_t top = static_cast<uint32_t>(b >> 42) & 0x03FFu;
        return f16{static_cast<uint16_t>(sign | 0x7E00u | top)};
    }
    return f32_to_f16(static_cast<float>(x));
}

}  // namespace quv
