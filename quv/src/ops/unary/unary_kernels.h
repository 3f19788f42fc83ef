// Per-element rules of the unary arithmetic (absolute value, negation, sign,
// square), of the floating-point class tests and of the complex parts.
//
// A kernel is an empty struct whose static `apply` maps one element to one
// element; the engine's loops inline it. Integers wrap modulo 2^w (computed
// in unsigned types), and every rule that can be written on bit patterns is:
// negation and the absolute value of f32/f64 only touch the sign bit, the
// class tests compare raw bits, and the complex parts copy a component, so
// NaN payloads and signalling NaNs pass through untouched wherever no
// arithmetic happens. Complex values are computed on their components, never
// with std::complex.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "base/complex.h"
#include "base/f16.h"
#include "ops/common/kernel_traits.h"

namespace quv {

namespace unary_detail {

using namespace kernels;

// The unsigned word of a float's bit pattern, and its sign and magnitude masks.
template <class F>
using FloatBits = std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t>;
template <class F>
inline constexpr FloatBits<F> SIGN_MASK = FloatBits<F>{1} << (sizeof(F) * 8 - 1);
template <class F>
inline constexpr FloatBits<F> EXP_MASK = static_cast<FloatBits<F>>(sizeof(F) == 4 ? 0x7F800000u : 0x7FF0000000000000u);

inline constexpr uint16_t F16_SIGN = 0x8000u;
inline constexpr uint16_t F16_INF = 0x7C00u;
inline constexpr uint16_t F16_QUIET = 0x0200u;

template <class F>
inline F flip_sign(F x) noexcept {
    return std::bit_cast<F>(static_cast<FloatBits<F>>(std::bit_cast<FloatBits<F>>(x) ^ SIGN_MASK<F>));
}

}  // namespace unary_detail

struct AbsKernel {
    static constexpr std::string_view NAME = "Abs";
    static constexpr bool AVX2_LOOPS = true;

    // Signed integers wrap (the minimum maps to itself); f32/f64 clear the
    // sign bit; f16 is the f32 rule between the exact widening and the
    // narrowing, which on bits is the sign cleared and a NaN quieted; a
    // complex value gives its modulus by the C library's hypotenuse, which
    // neither overflows nor underflows in between.
    template <class T>
    static inline auto apply(T x) noexcept {
        using namespace unary_detail;
        if constexpr (is_int_v<T>) {
            static_assert(std::is_signed_v<T>, "no absolute value of unsigned integers");
            return x < 0 ? wrapping_neg(x) : x;
        } else if constexpr (std::is_same_v<T, f16>) {
            const uint16_t m = x.bits & 0x7FFFu;
            return f16{static_cast<uint16_t>(m > F16_INF ? (m | F16_QUIET) : m)};
        } else if constexpr (is_binary_float_v<T>) {
            return std::bit_cast<T>(static_cast<FloatBits<T>>(std::bit_cast<FloatBits<T>>(x) & ~SIGN_MASK<T>));
        } else if constexpr (std::is_same_v<T, Complex<float>>) {
            return ::hypotf(x.re, x.im);
        } else {
            static_assert(std::is_same_v<T, Complex<double>>, "no absolute value for this element type");
            return ::hypot(x.re, x.im);
        }
    }
};

struct NegKernel {
    static constexpr std::string_view NAME = "Neg";
    static constexpr bool AVX2_LOOPS = true;

    // Integers: 0 - x modulo 2^w. Floats: the sign bit inverted (never
    // 0.0 - x, which would give +0 for +0 and quiet a signalling NaN).
    template <class T>
    static inline T apply(T x) noexcept {
        using namespace unary_detail;
        if constexpr (is_int_v<T>) {
            static_assert(std::is_signed_v<T>, "no negation of unsigned integers");
            return wrapping_neg(x);
        } else if constexpr (std::is_same_v<T, f16>) {
            return f16{static_cast<uint16_t>(x.bits ^ F16_SIGN)};
        } else if constexpr (is_binary_float_v<T>) {
            return flip_sign(x);
        } else {
            static_assert(is_complex_v<T>, "no negation for this element type");
            return T{flip_sign(x.re), flip_sign(x.im)};
        }
    }
};

struct SignKernel {
    static constexpr std::string_view NAME = "Sign";
    static constexpr bool AVX2_LOOPS = true;

    // Signed integers -1, 0 or 1; unsigned 0 or 1. A float gives 1.0 with
    // its own sign bit (so -0.0 gives -1.0, never 0), and every NaN the one
    // positive quiet NaN of its type.
    template <class T>
    static inline T apply(T x) noexcept {
        using namespace unary_detail;
        if constexpr (is_int_v<T> && std::is_signed_v<T>) {
            return static_cast<T>(static_cast<int>(x > 0) - static_cast<int>(x < 0));
        } else if constexpr (is_int_v<T>) {
            return static_cast<T>(x != 0);
        } else if constexpr (std::is_same_v<T, f16>) {
            const bool nan = (x.bits & 0x7FFFu) > F16_INF;
            return f16{static_cast<uint16_t>(nan ? 0x7E00u : ((x.bits & F16_SIGN) | 0x3C00u))};
        } else {
            static_assert(is_binary_float_v<T>, "no sign for this element type");
            using B = FloatBits<T>;
            constexpr B ONE = std::bit_cast<B>(T{1});
            constexpr B QNAN = static_cast<B>(sizeof(T) == 4 ? 0x7FC00000u : 0x7FF8000000000000u);
            const B b = std::bit_cast<B>(x);
            return std::bit_cast<T>(x != x ? QNAN : static_cast<B>((b & SIGN_MASK<T>) | ONE));
        }
    }
};

struct SquareKernel {
    static constexpr std::string_view NAME = "Square";
    static constexpr bool AVX2_LOOPS = true;

    // Integers keep the low half of the product; floats one multiplication
    // in their own precision (f16 widened exactly, multiplied in f32, which
    // is exact, and rounded once); complex values (rr - ii, ri + ri) with
    // each product rounded on its own and no recovery of infinities.
    template <class T>
    static inline T apply(T x) noexcept {
        using namespace unary_detail;
        if constexpr (is_int_v<T>) {
            return wrapping_mul(x, x);
        } else if constexpr (std::is_same_v<T, f16>) {
            const float w = f16_to_f32(x);
            return f32_to_f16(w * w);
        } else if constexpr (is_binary_float_v<T>) {
            return x * x;
        } else {
            static_assert(is_complex_v<T>, "no square for this element type");
            const auto rr = x.re * x.re;
            const auto ii = x.im * x.im;
            const auto ri = x.re * x.im;
            return T{rr - ii, ri + ri};
        }
    }
};

// ---- Floating-point class tests (bool results, on raw bits) ----------------

struct IsNanKernel {
    static constexpr std::string_view NAME = "IsNan";

    template <class T>
    static inline bool apply(T x) noexcept {
        using namespace unary_detail;
        if constexpr (std::is_same_v<T, f16>) {
            return (x.bits & 0x7FFFu) > F16_INF;
        } else {
            static_assert(is_binary_float_v<T>, "class tests are over f16, f32 and f64");
            return (std::bit_cast<FloatBits<T>>(x) & ~SIGN_MASK<T>) > EXP_MASK<T>;
        }
    }
};

struct IsFiniteKernel {
    static constexpr std::string_view NAME = "IsFinite";

    template <class T>
    static inline bool apply(T x) noexcept {
        using namespace unary_detail;
        if constexpr (std::is_same_v<T, f16>) {
            return (x.bits & F16_INF) != F16_INF;
        } else {
            static_assert(is_binary_float_v<T>, "class tests are over f16, f32 and f64");
            return (std::bit_cast<FloatBits<T>>(x) & ~SIGN_MASK<T>) < EXP_MASK<T>;
        }
    }
};

struct IsInfiniteKernel {
    static constexpr std::string_view NAME = "IsInfinite";

    template <class T>
    static inline bool apply(T x) noexcept {
        using namespace unary_detail;
        if constexpr (std::is_same_v<T, f16>) {
            return (x.bits & 0x7FFFu) == F16_INF;
        } else {
            static_assert(is_binary_float_v<T>, "class tests are over f16, f32 and f64");
            return (std::bit_cast<FloatBits<T>>(x) & ~SIGN_MASK<T>) == EXP_MASK<T>;
        }
    }
};

// ---- Complex parts (a component copied bit for bit) --------------------------

struct RealKernel {
    static constexpr std::string_view NAME = "Real";

    template <class T>
    static inline T apply(Complex<T> x) noexcept {
        return x.re;
    }
};

struct ImaginaryKernel {
    static constexpr std::string_view NAME = "Imaginary";

    template <class T>
    static inline T apply(Complex<T> x) noexcept {
        return x.im;
    }
};

}  // namespace quv
