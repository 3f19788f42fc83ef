// Per-element rules of the comparisons, the extrema, clamping and the
// approximate equality.
//
// Each kernel is one template over every element type it serves; the type
// decides the order it uses:
//   - integers by value (signed or unsigned as the type is), bool with
//     false < true (the engine loads a bool input as "byte != 0", so any
//     non-zero byte is true in every loop form);
//   - f32 and f64 by IEEE 754 ordered comparison: every comparison with a
//     NaN is false, and -0 equals +0;
//   - f16 on its 16-bit pattern with integer operations, never widened: the
//     pattern maps to a signed key (magnitude, negated when the sign bit is
//     set) that orders like the value and makes -0 and +0 one key; a pattern
//     whose magnitude exceeds 0x7C00 is a NaN and takes part in no order;
//   - complex values (equality only) part by part.
//
// All rules are branch-free compares and selects on the element values, so
// the engine's fixed-length blocks run as vector code (AVX2 where the
// processor has it: the same rules, lane by lane).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "base/complex.h"
#include "base/f16.h"
#include "base/type_sets.h"

namespace quv {

namespace compare_detail {

inline constexpr uint16_t F16_MAGNITUDE = 0x7FFF;
inline constexpr uint16_t F16_INFINITY = 0x7C00;
inline constexpr uint16_t F16_CANONICAL_NAN = 0x7E00;

constexpr bool f16_is_nan(f16 x) noexcept { return (x.bits & F16_MAGNITUDE) > F16_INFINITY; }
constexpr bool f16_is_inf(f16 x) noexcept { return (x.bits & F16_MAGNITUDE) == F16_INFINITY; }

// The order key of a non-NaN pattern: the magnitude, negated for a set sign
// bit (so -0 and +0 share the key 0). Magnitudes are at most 0x7C00, so the
// key fits 16 bits.
constexpr int16_t f16_key(f16 x) noexcept {
    const int16_t m = static_cast<int16_t>(x.bits & F16_MAGNITUDE);
    const int16_t s = static_cast<int16_t>(-static_cast<int16_t>(x.bits >> 15));  // 0 or -1
    return static_cast<int16_t>((m ^ s) - s);
}

// a < b and a == b under T's order.
template <class T>
constexpr bool less(T a, T b) noexcept {
    if constexpr (std::is_same_v<T, f16>) {
        return !f16_is_nan(a) && !f16_is_nan(b) && f16_key(a) < f16_key(b);
    } else {
        return a < b;
    }
}

template <class T>
constexpr bool equal(T a, T b) noexcept {
    if constexpr (std::is_same_v<T, f16>) {
        return !f16_is_nan(a) && !f16_is_nan(b) && f16_key(a) == f16_key(b);
    } else if constexpr (is_complex_element_v<T>) {
        return a.re == b.re && a.im == b.im;
    } else {
        return a == b;
    }
}

template <class T>
constexpr bool is_nan(T x) noexcept {
    if constexpr (std::is_same_v<T, f16>) {
        return f16_is_nan(x);
    } else if constexpr (is_native_float_element_v<T>) {
        return x != x;
    } else {
        return false;
    }
}

// The NaN that maximum and minimum give for any NaN operand: positive,
// quiet, zero payload.
template <class T>
constexpr T canonical_nan() noexcept {
    if constexpr (std::is_same_v<T, f16>) {
        return f16{F16_CANONICAL_NAN};
    } else {
        return std::numeric_limits<T>::quiet_NaN();
    }
}

}  // namespace compare_detail

// ---- Equality and order ---------------------------------------------------------

struct EqualKernel {
    static constexpr std::string_view NAME = "Equal";
    static constexpr bool AVX2_LOOPS = true;
    template <class T>
    static inline bool apply(T a, T b) noexcept {
        return compare_detail::equal(a, b);
    }
};

// Exactly the negation of equality, NaN included.
struct NotEqualKernel {
    static constexpr std::string_view NAME = "NotEqual";
    static constexpr bool AVX2_LOOPS = true;
    template <class T>
    static inline bool apply(T a, T b) noexcept {
        return !compare_detail::equal(a, b);
    }
};

struct LessKernel {
    static constexpr std::string_view NAME = "Less";
    static constexpr bool AVX2_LOOPS = true;
    template <class T>
    static inline bool apply(T a, T b) noexcept {
        return compare_detail::less(a, b);
    }
};

// "less or equal" as one ordered test, so that a NaN gives false.
struct LessEqualKernel {
    static constexpr std::string_view NAME = "LessEqual";
    static constexpr bool AVX2_LOOPS = true;
    template <class T>
    static inline bool apply(T a, T b) noexcept {
        if constexpr (std::is_same_v<T, f16>) {
            using namespace compare_detail;
            return !f16_is_nan(a) && !f16_is_nan(b) && f16_key(a) <= f16_key(b);
        } else {
            return a <= b;
        }
    }
};

struct GreaterKernel {
    static constexpr std::string_view NAME = "Greater";
    static constexpr bool AVX2_LOOPS = true;
    template <class T>
    static inline bool apply(T a, T b) noexcept {
        return LessKernel::apply(b, a);
    }
};

struct GreaterEqualKernel {
    static constexpr std::string_view NAME = "GreaterEqual";
    static constexpr bool AVX2_LOOPS = true;
    template <class T>
    static inline bool apply(T a, T b) noexcept {
        return LessEqualKernel::apply(b, a);
    }
};

// ---- Maximum and minimum --------------------------------------------------------
//
// A NaN operand gives the canonical NaN of the type. Otherwise the result is
// the bits of one operand: on a tie (only +0 against -0 has different bits)
// f32 and f64 give b, the second operand, and f16 gives a, the first.

struct MaximumKernel {
    static constexpr std::string_view NAME = "Maximum";
    static constexpr bool AVX2_LOOPS = true;
    template <class T>
    static inline T apply(T a, T b) noexcept {
        using namespace compare_detail;
        if constexpr (std::is_same_v<T, f16>) {
            if (f16_is_nan(a) || f16_is_nan(b)) return canonical_nan<T>();
            return f16_key(b) > f16_key(a) ? b : a;
        } else if constexpr (is_native_float_element_v<T>) {
            const T m = a > b ? a : b;
            return std::isunordered(a, b) ? canonical_nan<T>() : m;
        } else {
            return a > b ? a : b;
        }
    }
};

struct MinimumKernel {
    static constexpr std::string_view NAME = "Minimum";
    static constexpr bool AVX2_LOOPS = true;
    template <class T>
    static inline T apply(T a, T b) noexcept {
        using namespace compare_detail;
        if constexpr (std::is_same_v<T, f16>) {
            if (f16_is_nan(a) || f16_is_nan(b)) return canonical_nan<T>();
            return f16_key(b) < f16_key(a) ? b : a;
        } else if constexpr (is_native_float_element_v<T>) {
            const T m = a < b ? a : b;
            return std::isunordered(a, b) ? canonical_nan<T>() : m;
        } else {
            return a < b ? a : b;
        }
    }
};

// ---- Clamp ----------------------------------------------------------------------
//
// The result is, bit for bit, the element or a bound: the element whenever
// the comparison is false or unordered, so a NaN element stays itself, a NaN
// bound replaces nothing, and an element equal to its bound keeps its own
// bits (-0 stays -0 under a lower bound of +0). The bounds are of the
// element type; the operation that builds the node has converted them.

template <class T>
struct ClampLowerKernel {
    static constexpr bool AVX2_LOOPS = true;
    T lo;
    inline T apply(T x) const noexcept { return compare_detail::less(x, lo) ? lo : x; }
};

template <class T>
struct ClampUpperKernel {
    static constexpr bool AVX2_LOOPS = true;
    T hi;
    inline T apply(T x) const noexcept { return compare_detail::less(hi, x) ? hi : x; }
};

// The lower bound is tested first; the upper one only when the element is
// not below the lower bound.
template <class T>
struct ClampKernel {
    static constexpr bool AVX2_LOOPS = true;
    T lo;
    T hi;
    inline T apply(T x) const noexcept {
        using compare_detail::less;
        return less(x, lo) ? lo : (less(hi, x) ? hi : x);
    }
};

// ---- Approximate equality -------------------------------------------------------

template <class T>
struct RealOf {
    using type = T;
};
template <class C>
struct RealOf<Complex<C>> {
    using type = C;
};
template <class T>
using real_of_t = typename RealOf<T>::type;

// |a - b| <= max(atol, rtol * max(|a|, |b|)), decided in this order: equal
// values are close whatever the tolerances; otherwise an infinity is close
// to nothing; otherwise the absolute test, then the relative one. Any NaN
// (element or difference) fails both tests. f16 rounds its difference and
// its product to f16, as f16 arithmetic would. A complex pair is close when
// its real parts and its imaginary parts are, each part with its own
// absolute bound and the common rtol.
template <class T>
struct ApproxEqKernel {
    static constexpr std::string_view NAME = "ApproxEq";
    using R = real_of_t<T>;

    R rtol;
    T atol;

    inline bool apply(T a, T b) const noexcept {
        if constexpr (is_complex_element_v<T>) {
            return close(a.re, b.re, atol.re) && close(a.im, b.im, atol.im);
        } else {
            return close(a, b, atol);
        }
    }

private:
    inline bool close(R a, R b, R abs_bound) const noexcept {
        using namespace compare_detail;
        if constexpr (std::is_same_v<R, f16>) {
            if (equal(a, b)) return true;
            if (f16_is_inf(a) || f16_is_inf(b)) return false;
            const f16 d{static_cast<uint16_t>(f32_to_f16(f16_to_f32(a) - f16_to_f32(b)).bits & F16_MAGNITUDE)};
            if (f16_to_f32(d) <= f16_to_f32(abs_bound)) return true;
            const f16 ma{static_cast<uint16_t>(a.bits & F16_MAGNITUDE)};
            const f16 mb{static_cast<uint16_t>(b.bits & F16_MAGNITUDE)};
            const f16 m = mb.bits > ma.bits ? mb : ma;
            const f16 p = f32_to_f16(f16_to_f32(rtol) * f16_to_f32(m));
            return f16_to_f32(d) <= f16_to_f32(p);
        } else {
            constexpr R inf = std::numeric_limits<R>::infinity();
            if (a == b) return true;
            if (a == inf || a == -inf || b == inf || b == -inf) return false;
            const R d = std::fabs(a - b);
            if (d <= abs_bound) return true;
            const R fa = std::fabs(a), fb = std::fabs(b);
            const R m = fb > fa ? fb : fa;
            return d <= rtol * m;
        }
    }
};

}  // namespace quv
