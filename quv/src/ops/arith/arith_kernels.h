// Per-element rules of the binary arithmetic: addition, subtraction,
// multiplication, division and power.
//
// A kernel is an empty struct whose static `apply` computes one element; the
// engine's inner loops inline it, so every rule here is written for the
// scalar case and must not allocate or dispatch. Integers wrap modulo 2^w
// (computed in unsigned types: signed overflow is undefined in C++), f16 is
// computed in f32 and rounded back once, and complex values are computed on
// their components with the formulas below, never with std::complex, whose
// operators apply other overflow and NaN rules.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "base/complex.h"
#include "base/error.h"
#include "base/f16.h"
#include "ops/common/kernel_traits.h"

namespace quv {

namespace arith_detail {

using namespace kernels;

// f16 arithmetic: both operands widen exactly, one f32 operation, one
// rounding back. f32 carries more than twice f16's precision plus two bits,
// so this equals a correctly rounded f16 operation.
template <class Op>
inline f16 via_f32(f16 a, f16 b, Op op) noexcept {
    return f32_to_f16(op(f16_to_f32(a), f16_to_f32(b)));
}

}  // namespace arith_detail

// The two ways an integer division stops an evaluation, tested before
// dividing (the division itself would be undefined): a zero divisor, and the
// most negative value over -1. Every integer division kernel calls it.
template <class T>
inline void check_int_division(T a, T b) {
    if (b == 0) [[unlikely]] arithmetic_fault(ArithmeticFault::DivideByZero);
    if constexpr (std::is_signed_v<T>) {
        if (a == std::numeric_limits<T>::min() && b == -1) [[unlikely]] {
            arithmetic_fault(ArithmeticFault::DivideOverflow);
        }
    }
}

struct AddKernel {
    static constexpr std::string_view NAME = "Add";

    template <class T>
    static inline T apply(T a, T b) noexcept {
        using namespace arith_detail;
        if constexpr (is_int_element_v<T>) {
            return wrapping_add(a, b);
        } else if constexpr (std::is_same_v<T, f16>) {
            return via_f32(a, b, [](float x, float y) { return x + y; });
        } else if constexpr (is_native_float_element_v<T>) {
            return a + b;
        } else {
            static_assert(is_complex_element_v<T>, "no addition for this element type");
            return T{a.re + b.re, a.im + b.im};
        }
    }
};

struct SubKernel {
    static constexpr std::string_view NAME = "Sub";

    template <class T>
    static inline T apply(T a, T b) noexcept {
        using namespace arith_detail;
        if constexpr (is_int_element_v<T>) {
            return wrapping_sub(a, b);
        } else if constexpr (std::is_same_v<T, f16>) {
            return via_f32(a, b, [](float x, float y) { return x - y; });
        } else if constexpr (is_native_float_element_v<T>) {
            return a - b;
        } else {
            static_assert(is_complex_element_v<T>, "no subtraction for this element type");
            return T{a.re - b.re, a.im - b.im};
        }
    }
};

struct MulKernel {
    static constexpr std::string_view NAME = "Mul";

    template <class T>
    static inline T apply(T a, T b) noexcept {
        using namespace arith_detail;
        if constexpr (is_int_element_v<T>) {
            return wrapping_mul(a, b);
        } else if constexpr (std::is_same_v<T, f16>) {
            return via_f32(a, b, [](float x, float y) { return x * y; });
        } else if constexpr (is_native_float_element_v<T>) {
            return a * b;
        } else {
            static_assert(is_complex_element_v<T>, "no multiplication for this element type");
            // Each product rounded on its own (no fused multiply-add), no
            // recovery of infinities from NaN.
            const auto pr = a.re * b.re;
            const auto qs = a.im * b.im;
            const auto ps = a.re * b.im;
            const auto qr = a.im * b.re;
            return T{pr - qs, ps + qr};
        }
    }
};

struct DivKernel {
    static constexpr std::string_view NAME = "Div";

    // Integers: the quotient truncated toward zero; a zero divisor and the
    // most negative value over -1 stop the evaluation (tested before the
    // division, which would otherwise be undefined). Only the integer forms
    // may throw, and the elementwise engine reads that from the noexcept
    // specification: a kernel that may stop gets the block-then-store loops.
    template <class T>
    static inline T apply(T a, T b) noexcept(!is_int_element_v<T>) {
        using namespace arith_detail;
        if constexpr (is_int_element_v<T>) {
            check_int_division(a, b);
            return static_cast<T>(a / b);
        } else if constexpr (std::is_same_v<T, f16>) {
            return via_f32(a, b, [](float x, float y) { return x / y; });
        } else if constexpr (is_native_float_element_v<T>) {
            return a / b;
        } else {
            static_assert(is_complex_element_v<T>, "no division for this element type");
            return complex_div(a, b);
        }
    }

    // The scaled quotient: dividing through by the larger divisor component
    // keeps the intermediate terms near the operands' magnitudes, so ordinary
    // values give ordinary quotients (the unscaled c*c + d*d overflows already
    // for |c| around 1e19 in f32). A zero or NaN divisor still gives NaN parts
    // and an infinite dividend over a finite divisor its infinite and NaN
    // parts, as the unscaled form does.
    template <class C>
    static inline Complex<C> complex_div(Complex<C> a, Complex<C> b) noexcept {
        const C x = a.re, y = a.im, c = b.re, d = b.im;
        if (std::fabs(c) >= std::fabs(d)) {
            const C r = d / c;
            const C den = c + d * r;
            return Complex<C>{(x + y * r) / den, (y - x * r) / den};
        }
        const C r = c / d;
        const C den = c * r + d;
        return Complex<C>{(x * r + y) / den, (y * r - x) / den};
    }
};

struct PowKernel {
    static constexpr std::string_view NAME = "Pow";

    // a^b of base type A. Integer bases take an unsigned exponent and wrap;
    // f32/f64 bases take an i32 exponent (repeated squaring, each product
    // rounded on its own) or their own type (the C library's pow).
    template <class A, class B>
    static inline A apply(A a, B b) noexcept {
        using namespace arith_detail;
        if constexpr (is_int_element_v<A>) {
            static_assert(std::is_unsigned_v<B> && sizeof(B) <= sizeof(uint32_t), "integer bases take u8/u16/u32 exponents");
            uint32_t e = b;
            if (e == 0) return A{1};
            A acc = 1;
            A p = a;
            for (;;) {
                if ((e & 1u) != 0) {
                    acc = wrapping_mul(acc, p);
                    if (e == 1) return acc;
                }
                e >>= 1;
                p = wrapping_mul(p, p);
            }
        } else if constexpr (is_native_float_element_v<A> && std::is_same_v<B, int32_t>) {
            const uint32_t ub = static_cast<uint32_t>(b);
            uint32_t n = b < 0 ? 0u - ub : ub;  // |-2^31| = 2^31
            A r = (n & 1u) != 0 ? a : A{1};
            n >>= 1;
            while (n != 0) {
                a = a * a;
                if ((n & 1u) != 0) r = r * a;
                n >>= 1;
            }
            return b < 0 ? A{1} / r : r;
        } else if constexpr (std::is_same_v<A, float> && std::is_same_v<B, float>) {
            return ::powf(a, b);
        } else {
            static_assert(std::is_same_v<A, double> && std::is_same_v<B, double>, "no power for this type pair");
            return ::pow(a, b);
        }
    }
};

}  // namespace quv
