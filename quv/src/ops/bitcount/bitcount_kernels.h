// The bit-counting and reversal kernels: CountOnes, CountZeros,
// LeadingZeros, TrailingZeros (u32 counts) and ReverseBits, SwapBytes (the
// element's own type), over the eight integer types.
//
// A kernel sees an element only as its two's-complement bit pattern at the
// element's own width w: nothing is sign-extended, so a signed type and the
// unsigned type of its width give the same result for the same bits.
//
// Every step is branch-free and made of masks, shifts, adds and the bit scan
// and byte swap instructions of the baseline processor: a population count
// never becomes a call into a support library, and the engine's block loop
// runs the population counts and the bit reversal in vector registers. A
// zero input is handled by a guard bit or a mask, never by a jump. Faster
// forms for wider instruction sets are in bitcount_loops.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "base/type_sets.h"
#include "base/unsigned_word.h"

namespace quv {

// The element types of the family: the eight integer types.
template <class T>
concept BitInteger = is_int_element_v<T>;

namespace bitcount {

// ---- Population count ----------------------------------------------------------
// Pairs, then nibbles, then bytes are summed in place; the byte sums are then
// folded by shifts and adds (vector units of the baseline have no 32-bit or
// 64-bit multiply, so a multiply would keep the loop scalar).

constexpr uint32_t ones(uint8_t x) noexcept {
    uint32_t v = x;
    v = v - ((v >> 1) & 0x55u);
    v = (v & 0x33u) + ((v >> 2) & 0x33u);
    return (v + (v >> 4)) & 0x0Fu;
}

constexpr uint32_t ones(uint16_t x) noexcept {
    uint32_t v = x;
    v = v - ((v >> 1) & 0x5555u);
    v = (v & 0x3333u) + ((v >> 2) & 0x3333u);
    v = (v + (v >> 4)) & 0x0F0Fu;
    return (v + (v >> 8)) & 0x1Fu;
}

constexpr uint32_t ones(uint32_t v) noexcept {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    v = v + (v >> 8);
    v = v + (v >> 16);
    return v & 0x3Fu;
}

constexpr uint32_t ones(uint64_t v) noexcept {
    v = v - ((v >> 1) & 0x5555555555555555u);
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    v = v + (v >> 8);
    v = v + (v >> 16);
    v = v + (v >> 32);
    return static_cast<uint32_t>(v & 0x7Fu);
}

// ---- Bit scans -----------------------------------------------------------------
// The scan instructions are undefined for 0; a guard bit just outside the
// element's width makes every scanned value non-zero and turns the count of a
// zero element into w.

constexpr uint32_t leading(uint8_t x) noexcept {
    return static_cast<uint32_t>(__builtin_clz((uint32_t{x} << 24) | 0x00800000u));
}
constexpr uint32_t leading(uint16_t x) noexcept {
    return static_cast<uint32_t>(__builtin_clz((uint32_t{x} << 16) | 0x00008000u));
}
constexpr uint32_t leading(uint32_t x) noexcept {
    return static_cast<uint32_t>(__builtin_clzll((uint64_t{x} << 32) | 0x80000000u));
}
// By halves: the high half's count when it has a bit, else 32 plus the low
// half's (64 for 0), chosen by a mask.
constexpr uint32_t leading(uint64_t x) noexcept {
    const auto hi = static_cast<uint32_t>(x >> 32);
    const auto lo = static_cast<uint32_t>(x);
    const uint32_t use_low = 0u - static_cast<uint32_t>(hi == 0);
    return (leading(hi) & ~use_low) | ((32u + leading(lo)) & use_low);
}

constexpr uint32_t trailing(uint8_t x) noexcept { return static_cast<uint32_t>(__builtin_ctz(uint32_t{x} | 0x100u)); }
constexpr uint32_t trailing(uint16_t x) noexcept {
    return static_cast<uint32_t>(__builtin_ctz(uint32_t{x} | 0x10000u));
}
constexpr uint32_t trailing(uint32_t x) noexcept {
    return static_cast<uint32_t>(__builtin_ctzll(uint64_t{x} | (uint64_t{1} << 32)));
}
// By halves: the low half's count when it has a bit, else 32 plus the high
// half's (64 for 0).
constexpr uint32_t trailing(uint64_t x) noexcept {
    const auto hi = static_cast<uint32_t>(x >> 32);
    const auto lo = static_cast<uint32_t>(x);
    const uint32_t use_high = 0u - static_cast<uint32_t>(lo == 0);
    return (trailing(lo) & ~use_high) | ((32u + trailing(hi)) & use_high);
}

// ---- Byte and bit order --------------------------------------------------------

constexpr uint8_t swapped(uint8_t x) noexcept { return x; }
constexpr uint16_t swapped(uint16_t x) noexcept { return static_cast<uint16_t>((x << 8) | (x >> 8)); }
constexpr uint32_t swapped(uint32_t x) noexcept { return __builtin_bswap32(x); }
constexpr uint64_t swapped(uint64_t x) noexcept { return __builtin_bswap64(x); }

// All w bits reversed: the bytes reversed, then the bits within every byte
// (nibbles, then pairs, then single bits exchanged, with the masks repeated
// across the width).
template <class U>
constexpr U reversed(U x) noexcept {
    constexpr U M4 = static_cast<U>(0x0F0F0F0F0F0F0F0Fu);
    constexpr U M2 = static_cast<U>(0x3333333333333333u);
    constexpr U M1 = static_cast<U>(0x5555555555555555u);
    x = swapped(x);
    x = static_cast<U>(((x >> 4) & M4) | static_cast<U>((x & M4) << 4));
    x = static_cast<U>(((x >> 2) & M2) | static_cast<U>((x & M2) << 2));
    x = static_cast<U>(((x >> 1) & M1) | static_cast<U>((x & M1) << 1));
    return x;
}

}  // namespace bitcount

// ---- Kernels -------------------------------------------------------------------

// The number of 1 bits.
struct CountOnesKernel {
    static constexpr std::string_view NAME = "CountOnes";
    template <BitInteger T>
    static constexpr uint32_t apply(T x) noexcept {
        return bitcount::ones(bit_pattern(x));
    }
};

// The number of 0 bits: the ones of the complement at the element's width.
struct CountZerosKernel {
    static constexpr std::string_view NAME = "CountZeros";
    template <BitInteger T>
    static constexpr uint32_t apply(T x) noexcept {
        return bitcount::ones(static_cast<std::make_unsigned_t<T>>(~bit_pattern(x)));
    }
};

// The number of 0 bits above the highest 1 bit; w for 0.
struct LeadingZerosKernel {
    static constexpr std::string_view NAME = "LeadingZeros";
    template <BitInteger T>
    static constexpr uint32_t apply(T x) noexcept {
        return bitcount::leading(bit_pattern(x));
    }
};

// The number of 0 bits below the lowest 1 bit; w for 0.
struct TrailingZerosKernel {
    static constexpr std::string_view NAME = "TrailingZeros";
    template <BitInteger T>
    static constexpr uint32_t apply(T x) noexcept {
        return bitcount::trailing(bit_pattern(x));
    }
};

// Bit i of the result is bit w-1-i of the element; read back as T, so a
// signed result may change sign.
struct ReverseBitsKernel {
    static constexpr std::string_view NAME = "ReverseBits";
    template <BitInteger T>
    static constexpr T apply(T x) noexcept {
        return static_cast<T>(bitcount::reversed(bit_pattern(x)));
    }
};

// The element's bytes in reverse order; a one-byte element unchanged.
struct SwapBytesKernel {
    static constexpr std::string_view NAME = "SwapBytes";
    template <BitInteger T>
    static constexpr T apply(T x) noexcept {
        return static_cast<T>(bitcount::swapped(bit_pattern(x)));
    }
};

}  // namespace quv
