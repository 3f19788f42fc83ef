// Per-element rules of the unary math operations over f16, f32 and f64:
// sine, cosine, tangent and their inverses, the exponential, the natural
// logarithm, the square root, ceiling, floor and rounding (halfway cases away
// from zero), and the scaling of a logarithm to a base.
//
// f32 values go through the single-precision C library functions and f64
// values through the double-precision ones, one call per value, with no
// widening and no test of special values: NaN, infinities, signed zeros and
// out-of-domain inputs give the function's own results. f16 is a storage
// format only: each value widens exactly to f32, takes the f32 rule and is
// narrowed once (to nearest, ties to even).
//
// The square root is the processor's correctly rounded instruction, which the
// loops run packed. Ceiling, floor and rounding are computed here, branch
// free, with the results of the C library's ceil/floor/round families for
// every input (the tests compare all f32 values): a value of magnitude below
// 2^23 (2^52 for f64) is truncated through an integer conversion, which the
// loops vectorise, and corrected by one step; any other value is integral
// already, an infinity or a NaN and comes back unchanged, except that
// rounding quiets a signalling NaN (x + 0), as the library's round does and
// its ceil and floor do not.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "base/f16.h"

namespace quv {

namespace math_detail {

// A value whose magnitude is below LIMIT has its integral part in range of I,
// and its fractional part is exactly representable.
template <class F>
struct RoundingTraits;
template <>
struct RoundingTraits<float> {
    using I = int32_t;
    using B = uint32_t;
    static constexpr float LIMIT = 8388608.0f;  // 2^23
};
template <>
struct RoundingTraits<double> {
    using I = int64_t;
    using B = uint64_t;
    static constexpr double LIMIT = 4503599627370496.0;  // 2^52
};

enum class RoundingMode { Ceil, Floor, HalfAway };

// One rounding to an integral value, from a truncation toward zero through
// an integer; the sign of x is put on the result so that a zero result
// carries it. Every operation
// runs for every value and the choices are bit masks: the compiler may not
// run floating-point operations under a condition it has made up itself, so
// only this form runs in vector registers without branches.
template <RoundingMode M, class F>
inline F round_integral(F x) noexcept {
    using Tr = RoundingTraits<F>;
    using B = typename Tr::B;
    constexpr B SIGN = B{1} << (sizeof(F) * 8 - 1);
    constexpr B ONE = std::bit_cast<B>(F(1));
    const B xb = std::bit_cast<B>(x);
    // All ones for a magnitude below LIMIT; NaN patterns lie above it. The
    // magnitude has no sign bit, so a signed comparison serves (one packed
    // instruction).
    using SB = std::make_signed_t<B>;
    const B small = B{0} - static_cast<B>(static_cast<SB>(xb & ~SIGN) < static_cast<SB>(std::bit_cast<B>(Tr::LIMIT)));
    const F xs = std::bit_cast<F>(xb & small);
    B r;
    if constexpr (M == RoundingMode::HalfAway) {
        // Truncating x plus the largest value below one half, signed as x:
        // a fraction of one half or more carries into the next integer, any
        // smaller one does not, and the sum's own rounding cannot carry.
        const F half_below = std::bit_cast<F>(static_cast<B>(std::bit_cast<B>(F(0.5)) - 1u) | (xb & SIGN));
        r = std::bit_cast<B>(static_cast<F>(static_cast<typename Tr::I>(xs + half_below)));
    } else {
        const F t = static_cast<F>(static_cast<typename Tr::I>(xs));
        // Ceiling: one up when truncation went down; floor: one down when
        // it went up.
        const B step = M == RoundingMode::Ceil ? ONE & (B{0} - static_cast<B>(t < xs))
                                               : (ONE | SIGN) & (B{0} - static_cast<B>(t > xs));
        r = std::bit_cast<B>(t + std::bit_cast<F>(step));
    }
    r = (r & ~SIGN) | (xb & SIGN);
    // Rounding quiets a signalling NaN as the library's round does (x + 0);
    // its ceil and floor hand every other value back unchanged.
    const B pass = M == RoundingMode::HalfAway ? std::bit_cast<B>(x + F(0)) : xb;
    return std::bit_cast<F>((r & small) | (pass & ~small));
}

}  // namespace math_detail

// The frame of every math kernel: K supplies `f32` and `f64`, the rules for
// one value of each precision; f16 goes through `f32`.
template <class K>
struct FloatMathKernel {
    template <class T>
    static inline T apply(T x) noexcept {
        if constexpr (std::is_same_v<T, f16>) {
            return f32_to_f16(K::f32(f16_to_f32(x)));
        } else if constexpr (std::is_same_v<T, float>) {
            return K::f32(x);
        } else {
            static_assert(std::is_same_v<T, double>, "math kernels are over f16, f32 and f64");
            return K::f64(x);
        }
    }
};

#define QUV_LIBM_KERNEL(Kernel, name, f64_fn, f32_fn)                       \
    struct Kernel : FloatMathKernel<Kernel> {                               \
        static constexpr std::string_view NAME = name;                      \
        static inline float f32(float x) noexcept { return ::f32_fn(x); }   \
        static inline double f64(double x) noexcept { return ::f64_fn(x); } \
    };
QUV_LIBM_KERNEL(SinKernel, "Sin", sin, sinf)
QUV_LIBM_KERNEL(CosKernel, "Cos", cos, cosf)
QUV_LIBM_KERNEL(TanKernel, "Tan", tan, tanf)
QUV_LIBM_KERNEL(AsinKernel, "Asin", asin, asinf)
QUV_LIBM_KERNEL(AcosKernel, "Acos", acos, acosf)
QUV_LIBM_KERNEL(AtanKernel, "Atan", atan, atanf)
QUV_LIBM_KERNEL(ExpKernel, "Exp", exp, expf)
QUV_LIBM_KERNEL(LnKernel, "Ln", log, logf)
#undef QUV_LIBM_KERNEL

struct SqrtKernel : FloatMathKernel<SqrtKernel> {
    static constexpr std::string_view NAME = "Sqrt";
    static constexpr bool AVX2_LOOPS = true;
    static inline float f32(float x) noexcept { return std::sqrt(x); }
    static inline double f64(double x) noexcept { return std::sqrt(x); }
};

#define QUV_ROUNDING_KERNEL(Kernel, name, mode)                                                                   \
    struct Kernel : FloatMathKernel<Kernel> {                                                                     \
        static constexpr std::string_view NAME = name;                                                            \
        static constexpr bool AVX2_LOOPS = true;                                                                  \
        static inline float f32(float x) noexcept { return math_detail::round_integral<math_detail::mode>(x); }   \
        static inline double f64(double x) noexcept { return math_detail::round_integral<math_detail::mode>(x); } \
    };
QUV_ROUNDING_KERNEL(CeilKernel, "Ceil", RoundingMode::Ceil)
QUV_ROUNDING_KERNEL(FloorKernel, "Floor", RoundingMode::Floor)
QUV_ROUNDING_KERNEL(RoundKernel, "Round", RoundingMode::HalfAway)
#undef QUV_ROUNDING_KERNEL

// The scaling of a natural logarithm into a logarithm to a base: each
// logarithm times the factor 1/ln(base), converted to T once when the node is
// built (for f16 through f32, two roundings). One multiplication per value in
// T's precision; an f16 product is exact in f32 and rounded once.
template <class T>
struct LogScaleKernel {
    T factor;

    static LogScaleKernel from_f64(double factor) noexcept {
        if constexpr (std::is_same_v<T, f16>) {
            return LogScaleKernel{f32_to_f16(static_cast<float>(factor))};
        } else {
            return LogScaleKernel{static_cast<T>(factor)};
        }
    }

    inline T apply(T p) const noexcept {
        if constexpr (std::is_same_v<T, f16>) {
            return f32_to_f16(f16_to_f32(p) * f16_to_f32(factor));
        } else {
            return p * factor;
        }
    }
};

}  // namespace quv
