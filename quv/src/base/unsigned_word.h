// Integer elements seen as bit patterns in unsigned words: how the integer
// kernels wrap (no signed overflow) and read an element's two's-complement
// bits at its own width.
#pragma once

#include <type_traits>

namespace quv {

// The w-bit pattern of an integer element (a signed value's two's
// complement).
template <class T>
constexpr std::make_unsigned_t<T> bit_pattern(T x) noexcept {
    return static_cast<std::make_unsigned_t<T>>(x);
}

// The unsigned word that integer arithmetic on T is done in: at least as wide
// as `unsigned int`, so that no operand is promoted to a signed `int` (the
// product of two u16 values overflows `int`, and so does a left shift into
// its sign bit).
template <class T>
using UnsignedWord = std::conditional_t<(sizeof(T) <= sizeof(unsigned)), unsigned, std::make_unsigned_t<T>>;

// The element's pattern in its word, zero-extended.
template <class T>
constexpr UnsignedWord<T> to_word(T x) noexcept {
    return static_cast<UnsignedWord<T>>(bit_pattern(x));
}

// The low bits of a word, read back as T (modular since C++20).
template <class T, class W>
constexpr T from_low_bits(W w) noexcept {
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(w));
}

}  // namespace quv
