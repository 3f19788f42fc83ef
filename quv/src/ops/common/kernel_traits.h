// What the per-element kernels of every family share: predicates over the
// element types, and integer arithmetic that wraps modulo 2^w. Signed
// overflow is undefined in C++, so integers are computed in an unsigned word
// and the low bits read back as the element type.
#pragma once

#include <type_traits>

#include "base/complex.h"
#include "base/type_sets.h"
#include "base/unsigned_word.h"

namespace quv::kernels {

// The kernels' short names for the element-type sets.
template <class T>
inline constexpr bool is_int_v = is_int_element_v<T>;
template <class T>
inline constexpr bool is_binary_float_v = is_native_float_element_v<T>;
template <class T>
inline constexpr bool is_complex_v = is_complex_element_v<T>;

template <class T>
constexpr T wrapping_add(T a, T b) noexcept {
    return from_low_bits<T>(to_word(a) + to_word(b));
}
template <class T>
constexpr T wrapping_sub(T a, T b) noexcept {
    return from_low_bits<T>(to_word(a) - to_word(b));
}
template <class T>
constexpr T wrapping_mul(T a, T b) noexcept {
    return from_low_bits<T>(to_word(a) * to_word(b));
}
template <class T>
constexpr T wrapping_neg(T x) noexcept {
    return from_low_bits<T>(UnsignedWord<T>{0} - to_word(x));
}

}  // namespace quv::kernels
