// Per-element rules of the bitwise family: and, or, xor and not over bool and
// the integer types, shifts over the integer types, rotations by a u32 count.
//
// Integers are seen only as their two's-complement bit patterns at their own
// width: a signed and an unsigned type of one width give the same bits,
// except for the right shift, which is arithmetic for signed types. Left
// shifts and complements are done in unsigned words of at least `unsigned`'s
// width: a narrow type would be promoted to `int`, where a shift into the
// sign bit overflows.
//
// A bool element reaches these kernels already read as true for any non-zero
// byte (the engine's typed load), so the logical forms never see the raw
// byte, and their results are stored as 0 or 1.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "base/type_sets.h"
#include "base/unsigned_word.h"

namespace quv {

namespace bitwise_detail {

// Width of T in bits: 8, 16, 32 or 64.
template <class T>
inline constexpr unsigned BITS = sizeof(T) * 8;

// A shift count as used: the low log2(W) bits of the count's W-bit pattern,
// so a count of W shifts by 0 and -1 by W - 1. Never compared with the width.
template <class T>
constexpr unsigned shift_amount(T count) noexcept {
    return static_cast<unsigned>(bit_pattern(count)) & (BITS<T> - 1);
}

}  // namespace bitwise_detail

struct AndKernel {
    static constexpr std::string_view NAME = "And";
    static constexpr bool AVX2_LOOPS = true;

    template <class T>
    static inline T apply(T a, T b) noexcept {
        static_assert(std::is_integral_v<T>, "and is for bool and the integer types");
        return static_cast<T>(a & b);
    }
};

struct OrKernel {
    static constexpr std::string_view NAME = "Or";
    static constexpr bool AVX2_LOOPS = true;

    template <class T>
    static inline T apply(T a, T b) noexcept {
        static_assert(std::is_integral_v<T>, "or is for bool and the integer types");
        return static_cast<T>(a | b);
    }
};

struct XorKernel {
    static constexpr std::string_view NAME = "Xor";
    static constexpr bool AVX2_LOOPS = true;

    template <class T>
    static inline T apply(T a, T b) noexcept {
        static_assert(std::is_integral_v<T>, "xor is for bool and the integer types");
        return static_cast<T>(a ^ b);
    }
};

struct NotKernel {
    static constexpr std::string_view NAME = "Not";
    static constexpr bool AVX2_LOOPS = true;

    // Every bit flipped (-a - 1 for signed types); bool: logical not.
    template <class T>
    static inline T apply(T a) noexcept {
        static_assert(std::is_integral_v<T>, "not is for bool and the integer types");
        if constexpr (std::is_same_v<T, bool>) {
            return !a;
        } else {
            return from_low_bits<T>(~to_word(a));
        }
    }
};

// `a` shifted left by the count `b` (of a's type) modulo the width; bits
// leaving the top are lost.
struct BitwiseShiftLeftKernel {
    static constexpr std::string_view NAME = "BitwiseShiftLeft";
    static constexpr bool AVX2_LOOPS = true;

    template <class T>
    static inline T apply(T a, T b) noexcept {
        using namespace bitwise_detail;
        static_assert(is_int_element_v<T>, "shifts are for the integer types");
        return from_low_bits<T>(to_word(a) << shift_amount(b));
    }
};

// `a` shifted right by the count `b` modulo the width: vacated bits copy the
// sign bit for signed types (arithmetic) and are 0 for unsigned ones.
struct BitwiseShiftRightKernel {
    static constexpr std::string_view NAME = "BitwiseShiftRight";
    static constexpr bool AVX2_LOOPS = true;

    template <class T>
    static inline T apply(T a, T b) noexcept {
        using namespace bitwise_detail;
        static_assert(is_int_element_v<T>, "shifts are for the integer types");
        // A right shift of a negative value is arithmetic (C++20), of `int`
        // after promotion for the narrow types; the result fits T.
        return static_cast<T>(a >> shift_amount(b));
    }
};

// The W-bit pattern of `a` rotated by the u32 count `b` modulo the width:
// bits leaving one end re-enter at the other.
template <bool LEFT>
struct BitwiseRotateKernel {
    static constexpr std::string_view NAME = LEFT ? "BitwiseRotateLeft" : "BitwiseRotateRight";
    static constexpr bool AVX2_LOOPS = true;

    template <class T>
    static inline T apply(T a, uint32_t b) noexcept {
        using namespace bitwise_detail;
        static_assert(is_int_element_v<T>, "rotations are for the integer types");
        using U = std::make_unsigned_t<T>;
        const int k = static_cast<int>(b % BITS<T>);
        return static_cast<T>(LEFT ? std::rotl(static_cast<U>(a), k) : std::rotr(static_cast<U>(a), k));
    }
};

using BitwiseRotateLeftKernel = BitwiseRotateKernel<true>;
using BitwiseRotateRightKernel = BitwiseRotateKernel<false>;

}  // namespace quv
