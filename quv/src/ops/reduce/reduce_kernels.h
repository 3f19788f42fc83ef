// The kernels of the sum, mean, product, min, max, any and all reductions:
// for every element type each accepts, the accumulator, the output element
// and the init / fold / merge / finalize / empty_output rules of the kernel
// contract (ops/reduce/reduce_fold.h).
//
// Integer sums and products accumulate in 64 bits and wrap (in unsigned
// arithmetic); the mean of integers accumulates exactly in 128 bits, so it
// never wraps, and divides once in f64. f16 sums and products round to f16
// after every step (computed in f32); the f16 mean carries its sum in f32. Floating folds follow the fixed
// grouping of the run folds, so one node read with one tiling always gives
// the same bits.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "base/complex.h"
#include "base/element_type.h"
#include "base/f16.h"

namespace quv {

__extension__ using reduce_i128 = __int128;
__extension__ using reduce_u128 = unsigned __int128;

namespace reduce_types {

template <class T>
inline constexpr bool is_signed_int = std::is_same_v<T, int8_t> || std::is_same_v<T, int16_t> ||
                                      std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>;
template <class T>
inline constexpr bool is_unsigned_int = std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> ||
                                        std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>;
template <class T>
inline constexpr bool is_int = is_signed_int<T> || is_unsigned_int<T>;
template <class T>
inline constexpr bool is_complex = std::is_same_v<T, Complex<float>> || std::is_same_v<T, Complex<double>>;

// The accumulators of the integer sums and products: unsigned for bool and
// unsigned elements, signed for signed ones.
template <class T>
using Wide64 = std::conditional_t<is_signed_int<T>, int64_t, uint64_t>;
template <class T>
using Wide128 = std::conditional_t<is_signed_int<T>, reduce_i128, reduce_u128>;

// Addition with wrap-around, in the unsigned type of A's width.
template <class A>
constexpr A wrap_add(A a, A b) noexcept {
    using U = std::conditional_t<(sizeof(A) > 8), reduce_u128, uint64_t>;
    return static_cast<A>(static_cast<U>(a) + static_cast<U>(b));
}
template <class A>
constexpr A wrap_mul(A a, A b) noexcept {
    return static_cast<A>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

inline f16 f16_add(f16 a, f16 b) noexcept { return f32_to_f16(f16_to_f32(a) + f16_to_f32(b)); }
inline f16 f16_mul(f16 a, f16 b) noexcept { return f32_to_f16(f16_to_f32(a) * f16_to_f32(b)); }

template <class T>
constexpr Complex<T> complex_mul(Complex<T> a, Complex<T> b) noexcept {
    const T rr = a.re * b.re;
    const T ii = a.im * b.im;
    const T ri = a.re * b.im;
    const T ir = a.im * b.re;
    return {rr - ii, ri + ir};
}

}  // namespace reduce_types

// ---- Sum and mean --------------------------------------------------------------

// The additive rules that sum and mean share: integers (and bools, 0 or 1)
// accumulate in IntAcc<T> with wrap-around, floating and complex elements in
// their own type, except f16: rounded to f16 after every addition, or, with
// F16_IN_F32, carried in f32 (exact widening, every addition in f32).
template <template <class> class IntAcc, bool F16_IN_F32 = false>
struct AdditiveFolds {
    template <class T>
    static constexpr bool INTEGRAL = reduce_types::is_int<T> || std::is_same_v<T, bool>;
    template <class T>
    static constexpr bool WIDE_F16 = F16_IN_F32 && std::is_same_v<T, f16>;

    template <class T>
    using Acc = std::conditional_t<INTEGRAL<T>, IntAcc<T>, std::conditional_t<WIDE_F16<T>, float, T>>;

    template <class T>
    static Acc<T> init(T x) noexcept {
        if constexpr (INTEGRAL<T>) {
            return static_cast<Acc<T>>(x);
        } else if constexpr (WIDE_F16<T>) {
            return f16_to_f32(x);
        } else if constexpr (std::is_same_v<T, f16>) {
            return f32_to_f16(f16_to_f32(x));  // a NaN comes out quiet
        } else if constexpr (reduce_types::is_complex<T>) {
            return {x.re, x.im + decltype(x.im)(0)};  // an imaginary -0.0 becomes +0.0
        } else {
            return x;
        }
    }
    template <class T>
    static Acc<T> fold(Acc<T> a, T x) noexcept {
        if constexpr (WIDE_F16<T>) {
            return a + f16_to_f32(x);
        } else {
            return merge<T>(a, static_cast<Acc<T>>(x));
        }
    }
    template <class T>
    static Acc<T> merge(Acc<T> a, Acc<T> b) noexcept {
        if constexpr (INTEGRAL<T>) {
            return reduce_types::wrap_add(a, b);
        } else if constexpr (std::is_same_v<T, f16> && !WIDE_F16<T>) {
            return reduce_types::f16_add(a, b);
        } else if constexpr (reduce_types::is_complex<T>) {
            return {a.re + b.re, a.im + b.im};
        } else {
            return a + b;
        }
    }
};

struct SumKernel : AdditiveFolds<reduce_types::Wide64> {
    static constexpr std::string_view NAME = "Sum";
    static constexpr bool REFUSES_EMPTY_AXIS = false;
    static constexpr bool HAS_EMPTY_OUTPUT = true;

    template <class T>
    using Out = Acc<T>;
    template <class T>
    static constexpr bool FINALIZE_IS_IDENTITY = true;

    template <class T>
    Out<T> finalize(const Acc<T>& a, uint64_t) const noexcept {
        return a;
    }
    // A floating sum of nothing is -0.0 (the identity of IEEE addition);
    // a complex one (-0.0, +0.0).
    template <class T>
    Out<T> empty_output() const noexcept {
        if constexpr (INTEGRAL<T>) {
            return 0;
        } else if constexpr (std::is_same_v<T, f16>) {
            return f16::from_bits(0x8000);
        } else if constexpr (reduce_types::is_complex<T>) {
            using P = decltype(T{}.re);
            return {-P(0), P(0)};
        } else {
            return -T(0);
        }
    }
};

// Integer sums are exact: 128 bits hold the sum of any count of 64-bit
// elements that fits in memory, so the mean never wraps. An f16 sum is
// carried in f32 and rounded once, after the division: rounded to f16 after
// every addition it would stop growing at 2048 ones (and the mean of 40,000
// ones would be 0.82) and overflow at 65,520.
struct MeanKernel : AdditiveFolds<reduce_types::Wide128, true> {
    static constexpr std::string_view NAME = "Mean";
    static constexpr bool REFUSES_EMPTY_AXIS = true;
    static constexpr bool HAS_EMPTY_OUTPUT = false;

    template <class T>
    using Out = std::conditional_t<INTEGRAL<T>, double, T>;
    template <class T>
    static constexpr bool FINALIZE_IS_IDENTITY = false;

    // The exact sum divided once in f64; a floating sum divided by the
    // count in its own precision (the f32 sum of f16 by the count itself,
    // not the count rounded to f16, then rounded once to f16); each complex
    // part divided by the count.
    template <class T>
    Out<T> finalize(const Acc<T>& a, uint64_t n) const noexcept {
        if constexpr (INTEGRAL<T>) {
            return static_cast<double>(a) / static_cast<double>(n);
        } else if constexpr (std::is_same_v<T, f16>) {
            return f32_to_f16(a / static_cast<float>(n));
        } else if constexpr (reduce_types::is_complex<T>) {
            using P = decltype(T{}.re);
            const P m = static_cast<P>(n);
            return {a.re / m, a.im / m};
        } else {
            return a / static_cast<T>(n);
        }
    }
    template <class T>
    Out<T> empty_output() const noexcept;  // none: the node refuses empty reduced axes
};

// ---- Product ----------------------------------------------------------------

struct ProductKernel {
    static constexpr std::string_view NAME = "Product";
    static constexpr bool REFUSES_EMPTY_AXIS = false;
    static constexpr bool HAS_EMPTY_OUTPUT = true;

    template <class T>
    using Acc = std::conditional_t<reduce_types::is_int<T>, reduce_types::Wide64<T>, T>;
    template <class T>
    using Out = Acc<T>;
    template <class T>
    static constexpr bool FINALIZE_IS_IDENTITY = true;

    template <class T>
    static Acc<T> mul(Acc<T> a, Acc<T> b) noexcept {
        if constexpr (reduce_types::is_int<T>) {
            return reduce_types::wrap_mul(a, b);
        } else if constexpr (std::is_same_v<T, f16>) {
            return reduce_types::f16_mul(a, b);
        } else if constexpr (reduce_types::is_complex<T>) {
            return reduce_types::complex_mul(a, b);
        } else {
            return a * b;
        }
    }
    // A complex element starting an accumulator is (1, 0) times itself by
    // the plain rule: signed zeros are rebuilt and an infinite part makes
    // the other NaN.
    template <class T>
    static Acc<T> init(T x) noexcept {
        if constexpr (reduce_types::is_int<T>) {
            return static_cast<Acc<T>>(x);
        } else if constexpr (reduce_types::is_complex<T>) {
            using P = decltype(T{}.re);
            return reduce_types::complex_mul(T{P(1), P(0)}, x);
        } else {
            return x;
        }
    }
    template <class T>
    static Acc<T> fold(Acc<T> a, T x) noexcept {
        return mul<T>(a, static_cast<Acc<T>>(x));
    }
    template <class T>
    static Acc<T> merge(Acc<T> a, Acc<T> b) noexcept {
        return mul<T>(a, b);
    }
    template <class T>
    Out<T> finalize(const Acc<T>& a, uint64_t) const noexcept {
        return a;
    }
    template <class T>
    Out<T> empty_output() const noexcept {
        if constexpr (reduce_types::is_int<T>) {
            return 1;
        } else if constexpr (std::is_same_v<T, f16>) {
            return f16::from_bits(0x3C00);
        } else if constexpr (reduce_types::is_complex<T>) {
            using P = decltype(T{}.re);
            return {P(1), P(0)};
        } else {
            return T(1);
        }
    }
};

// ---- Min and max --------------------------------------------------------------

namespace reduce_types {

template <class T>
inline bool is_nan(T x) noexcept {
    if constexpr (std::is_same_v<T, f16>) {
        return (x.bits & 0x7FFFu) > 0x7C00u;
    } else {
        return x != x;
    }
}

template <class T>
inline T canonical_nan() noexcept {
    if constexpr (std::is_same_v<T, f16>) {
        return f16::from_bits(0x7E00);
    } else if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<float>(0x7FC00000u);
    } else {
        return std::bit_cast<double>(0x7FF8000000000000ull);
    }
}

// IEEE order of two non-NaN f16 values on their bit patterns: a < b.
inline bool f16_less(f16 a, f16 b) noexcept {
    const uint16_t x = a.bits, y = b.bits;
    const bool sx = (x & 0x8000u) != 0, sy = (y & 0x8000u) != 0;
    if (((x | y) & 0x7FFFu) == 0) return false;  // +0 and -0 are equal
    if (sx != sy) return sx;
    return sx ? x > y : x < y;
}

}  // namespace reduce_types

// One design for both directions: IS_MAX picks the larger operand. On equal
// f32/f64 operands the later one wins, on equal f16 operands the earlier;
// a NaN operand gives the canonical quiet NaN.
template <bool IS_MAX>
struct ExtremumKernel {
    static constexpr std::string_view NAME = IS_MAX ? "Max" : "Min";
    static constexpr bool REFUSES_EMPTY_AXIS = true;
    static constexpr bool HAS_EMPTY_OUTPUT = false;

    template <class T>
    using Acc = T;
    template <class T>
    using Out = T;
    template <class T>
    static constexpr bool FINALIZE_IS_IDENTITY = true;

    template <class T>
    static T pick(T a, T b) noexcept {
        using namespace reduce_types;
        if constexpr (std::is_same_v<T, bool>) {
            return IS_MAX ? (a || b) : (a && b);
        } else if constexpr (std::is_same_v<T, f16>) {
            if (is_nan(a) || is_nan(b)) return canonical_nan<T>();
            return (IS_MAX ? f16_less(a, b) : f16_less(b, a)) ? b : a;
        } else if constexpr (std::is_floating_point_v<T>) {
            if (is_nan(a) || is_nan(b)) return canonical_nan<T>();
            return (IS_MAX ? a > b : a < b) ? a : b;
        } else {
            return (IS_MAX ? a > b : a < b) ? a : b;
        }
    }
    template <class T>
    static T init(T x) noexcept {
        return x;
    }
    template <class T>
    static T fold(T a, T x) noexcept {
        return pick<T>(a, x);
    }
    template <class T>
    static T merge(T a, T b) noexcept {
        return pick<T>(a, b);
    }
    template <class T>
    Out<T> finalize(const T& a, uint64_t) const noexcept {
        return a;
    }
    template <class T>
    Out<T> empty_output() const noexcept;  // none: the node refuses empty reduced axes
};

using MinKernel = ExtremumKernel<false>;
using MaxKernel = ExtremumKernel<true>;

// ---- Any and all -----------------------------------------------------------------

// Over bool elements only (other types are cast to bool first): the or and
// the and of the elements, every element read.
template <bool IS_ANY>
struct LogicalReduceKernel {
    static constexpr std::string_view NAME = IS_ANY ? "Any" : "All";
    static constexpr bool REFUSES_EMPTY_AXIS = false;
    static constexpr bool HAS_EMPTY_OUTPUT = true;

    template <class T>
    using Acc = bool;
    template <class T>
    using Out = bool;
    template <class T>
    static constexpr bool FINALIZE_IS_IDENTITY = true;

    template <class T>
    static bool init(bool x) noexcept {
        return x;
    }
    template <class T>
    static bool fold(bool a, bool x) noexcept {
        return IS_ANY ? (a | x) : (a & x);
    }
    template <class T>
    static bool merge(bool a, bool b) noexcept {
        return IS_ANY ? (a | b) : (a & b);
    }
    template <class T>
    bool finalize(const bool& a, uint64_t) const noexcept {
        return a;
    }
    template <class T>
    bool empty_output() const noexcept {
        return !IS_ANY;
    }
};

using AnyKernel = LogicalReduceKernel<true>;
using AllKernel = LogicalReduceKernel<false>;

}  // namespace quv
