// What the per-element kernels of every family share: predicates over the
// element types, and integer arithmetic that wraps modulo 2^w. Signed
// overflow is undefined in C++, so integers are computed in an unsigned word
// and the low bits read back as the element type.
#pragma once

#include <type_traits>

#include "base/complex.h"
#include "base/type_sets.h"

namespace quv::kernels {

// The kernels' short names for the element-type sets.
template <class T>
inline constexpr bool is_int_v = is_int_element_v<T>;
template <class T>
inline constexpr bool is_binary_float_v = is_native_float_element_v<T>;
template <class T>
inline constexpr bool is_complex_v = is_complex_element_v<T>;

// The unsigned word that integer arithmetic of T is done in: at least as wide
// as `unsigned int`, so that no operand is promoted to a signed `int` (the
// product of two u16 values overflows `int`).
template <class T>
using WrapWord = std::conditional_t<(sizeof(T) <= sizeof(unsigned)), unsigned, std::make_unsigned_t<T>>;

// The low bits of a wrapped result, read back as T (modular since C++20).
template <class T, class W>
constexpr T wrap_to(W w) noexcept {
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(w));
}

// T's bits as its wrapping word.
template <class T>
constexpr WrapWord<T> wrap_word(T x) noexcept {
    return static_cast<WrapWord<T>>(static_cast<std::make_unsigned_t<T>>(x));
}

template <class T>
constexpr T wrapping_add(T a, T b) noexcept {
    return wrap_to<T>(wrap_word(a) + wrap_word(b));
}
template <class T>
constexpr T wrapping_sub(T a, T b) noexcept {
    return wrap_to<T>(wrap_word(a) - wrap_word(b));
}
template <class T>
constexpr T wrapping_mul(T a, T b) noexcept {
    return wrap_to<T>(wrap_word(a) * wrap_word(b));
}
template <class T>
constexpr T wrapping_neg(T x) noexcept {
    return wrap_to<T>(WrapWord<T>{0} - wrap_word(x));
}

}  // namespace quv::kernels
