// Per-element conversions of the cast between the fourteen element types.
//
// `CastKernel<U>` is the zero-sized kernel of a cast to U; its `apply<T>`
// converts one element of T. The rules come in families (integer to integer,
// floating to integer, integer to floating, floating to floating, to f16, to
// complex, to bool, from bool) and each family is written once for all of its
// pairs. Every rule is total: NaNs, infinities and out-of-range values all
// have a fixed result, and nothing fails.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "base/complex.h"
#include "base/f16.h"
#include "base/type_sets.h"

namespace quv {

// A bool element as it lies in memory: one byte. Loading memory into a C++
// `bool` is undefined unless the byte is 0 or 1, and NumPy-lent memory may
// hold any byte, so a cast reads bool sources as this byte (see
// `cast_input_t`); any non-zero byte is true. Bool results are `bool`, 0 or 1.
struct BoolByte {
    uint8_t byte = 0;
};
static_assert(sizeof(BoolByte) == 1 && alignof(BoolByte) == 1);

// The type in which a cast loads a source element of type T from memory.
template <class T>
using cast_input_t = std::conditional_t<std::is_same_v<T, bool>, BoolByte, T>;

// The element type whose cast rule applies to a loaded input (the inverse of
// `cast_input_t`).
template <class In>
using cast_source_t = std::conditional_t<std::is_same_v<In, BoolByte>, bool, In>;

namespace cast_detail {

// f32 -> f64: exact. Written out for NaNs so the quiet bit and payload rule
// holds on any processor, not only on those whose conversion happens to agree.
inline double widen_f32_to_f64(float x) noexcept {
    const uint32_t b = std::bit_cast<uint32_t>(x);
    if ((b & 0x7F800000u) == 0x7F800000u && (b & 0x007FFFFFu) != 0) {
        const uint64_t sign = uint64_t{b & 0x80000000u} << 32;
        return std::bit_cast<double>(sign | 0x7FF8000000000000u | (uint64_t{b & 0x007FFFFFu} << 29));
    }
    return static_cast<double>(x);
}

// f64 -> f32: round to nearest even, overflow to infinity, gradual underflow.
// A NaN keeps its sign and the top 23 fraction bits, quieted.
inline float narrow_f64_to_f32(double x) noexcept {
    const uint64_t b = std::bit_cast<uint64_t>(x);
    if ((b & 0x7FF0000000000000u) == 0x7FF0000000000000u && (b & 0x000FFFFFFFFFFFFFu) != 0) {
        const uint32_t sign = static_cast<uint32_t>(b >> 32) & 0x80000000u;
        const uint32_t top = static_cast<uint32_t>(b >> 29) & 0x007FFFFFu;
        return std::bit_cast<float>(sign | 0x7FC00000u | top);
    }
    return static_cast<float>(x);
}

// Any floating source as the binary float that the integer and bool rules
// test (f16 widens exactly to f32).
template <class T>
inline auto as_binary_float(T x) noexcept {
    if constexpr (std::is_same_v<T, f16>) {
        return f16_to_f32(x);
    } else {
        return x;
    }
}

// Floating (f32 or f64) to integer: truncate toward zero, saturate to the
// target's range, NaN gives 0. The range tests come first and compare with
// powers of two, which every floating format holds exactly, so the final
// conversion only ever sees values whose truncation fits U.
template <class U, class F>
inline U float_to_int(F x) noexcept {
    constexpr int width = std::numeric_limits<U>::digits + (std::is_signed_v<U> ? 1 : 0);
    if constexpr (std::is_signed_v<U>) {
        constexpr F limit = static_cast<F>(uint64_t{1} << (width - 1));  // 2^(w-1)
        if (x != x) return 0;
        if (x >= limit) return std::numeric_limits<U>::max();
        if (x < -limit) return std::numeric_limits<U>::min();
        return static_cast<U>(x);
    } else {
        // 2^w, built as 2 * 2^(w-1) so that w = 64 needs no 65-bit integer.
        constexpr F limit = static_cast<F>(uint64_t{1} << (width - 1)) * F(2);
        if (!(x >= F(1))) return 0;  // NaN, negatives and everything below 1
        if (x >= limit) return std::numeric_limits<U>::max();
        return static_cast<U>(x);
    }
}

// Between f32 and f64 (and to itself, which copies the bits).
template <class P, class F>
inline P float_to_float(F x) noexcept {
    if constexpr (std::is_same_v<P, F>) {
        return x;
    } else if constexpr (std::is_same_v<P, double>) {
        return widen_f32_to_f64(x);
    } else {
        return narrow_f64_to_f32(x);
    }
}

// A real source to a binary float part (f32 or f64): the target of the f32
// and f64 casts and the real part of the complex casts.
template <class P, class T>
inline P real_to_binary_float(T x) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        return x ? P(1) : P(0);
    } else if constexpr (is_int_element_v<T>) {
        // One rounding from the exact integer (the conversion instructions
        // round once, unsigned 64-bit sources included).
        return static_cast<P>(x);
    } else {
        return float_to_float<P>(as_binary_float(x));
    }
}

template <class T>
inline bool to_bool(T x) noexcept {
    // Every value but the two zeros is true: test the bits below the sign bit.
    if constexpr (is_int_element_v<T>) {
        return x != 0;
    } else if constexpr (std::is_same_v<T, bool>) {
        return x;
    } else if constexpr (std::is_same_v<T, f16>) {
        return (x.bits & 0x7FFFu) != 0;
    } else if constexpr (std::is_same_v<T, float>) {
        return (std::bit_cast<uint32_t>(x) & 0x7FFFFFFFu) != 0;
    } else if constexpr (std::is_same_v<T, double>) {
        return (std::bit_cast<uint64_t>(x) & 0x7FFFFFFFFFFFFFFFu) != 0;
    } else {
        return to_bool(x.re) | to_bool(x.im);
    }
}

template <class T>
inline f16 to_f16(T x) noexcept {
    if constexpr (std::is_same_v<T, f16>) {
        return x;
    } else if constexpr (std::is_same_v<T, double>) {
        return f64_to_f16(x);
    } else {
        // Integers and bool reach f16 through f32; for integers the two
        // roundings agree with one (exact up to 2^24, infinity beyond 65520).
        return f32_to_f16(real_to_binary_float<float>(x));
    }
}

template <class T, class U>
inline U cast_element(T x) noexcept {
    if constexpr (std::is_same_v<U, bool>) {
        return to_bool(x);
    } else if constexpr (is_complex_element_v<U>) {
        using P = decltype(U::re);
        if constexpr (is_complex_element_v<T>) {
            return U{float_to_float<P>(x.re), float_to_float<P>(x.im)};
        } else {
            return U{real_to_binary_float<P>(x), P(0)};
        }
    } else if constexpr (std::is_same_v<U, f16>) {
        return to_f16(x);
    } else if constexpr (is_native_float_element_v<U>) {
        return real_to_binary_float<U>(x);
    } else if constexpr (std::is_same_v<T, bool>) {
        return static_cast<U>(x);
    } else if constexpr (is_int_element_v<T>) {
        // Modulo 2^w of the target, read in the target's signedness (defined
        // for every pair since C++20).
        return static_cast<U>(x);
    } else {
        return float_to_int<U>(as_binary_float(x));
    }
}

}  // namespace cast_detail

// Whether (T, U) is one of the 174 supported cast pairs: every real type to
// every type, and a complex type to bool, Complex<f32> and Complex<f64>.
template <class T, class U>
inline constexpr bool is_cast_pair_v =
    Element<T> && Element<U> &&
    (is_real_element_v<T> || is_complex_element_v<U> || std::is_same_v<U, bool>);

// The zero-sized kernel of a cast to U. `apply` takes one loaded source
// element: the element itself, or for a bool source its raw byte (`BoolByte`;
// a plain `bool` is accepted too).
template <class U>
struct CastKernel {
    using Out = U;

    template <class In>
        requires is_cast_pair_v<cast_source_t<In>, U>
    static inline U apply(In x) noexcept {
        if constexpr (std::is_same_v<In, BoolByte>) {
            return cast_detail::cast_element<bool, U>(x.byte != 0);
        } else {
            return cast_detail::cast_element<In, U>(x);
        }
    }
};

}  // namespace quv
