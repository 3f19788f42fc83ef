// Reference rules of the bitwise kernels, written on 64-bit words apart from
// the kernels' own code: shared by the kernel tests and the node tests.
#pragma once

#include <cstdint>
#include <type_traits>

#include "ops/bitwise/bitwise_kernels.h"

namespace quv::test {

template <class T>
constexpr unsigned width() {
    return sizeof(T) * 8;
}

// The W-bit pattern of a value, zero-extended.
template <class T>
constexpr uint64_t bits_of(T v) {
    return static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(v));
}

template <class T>
constexpr uint64_t mask_of() {
    return width<T>() == 64 ? ~uint64_t{0} : (uint64_t{1} << width<T>()) - 1;
}

template <class T>
constexpr T from_bits(uint64_t b) {
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(b & mask_of<T>()));
}

// The value as a 64-bit signed number (sign-extended for signed T).
template <class T>
constexpr int64_t widened(T v) {
    if constexpr (std::is_signed_v<T>) {
        return static_cast<int64_t>(v);
    } else {
        return static_cast<int64_t>(bits_of(v));
    }
}

template <class T>
T ref_shift_left(T a, T count) {
    const unsigned k = static_cast<unsigned>(bits_of(count) % width<T>());
    return from_bits<T>(bits_of(a) << k);
}

template <class T>
T ref_shift_right(T a, T count) {
    const unsigned k = static_cast<unsigned>(bits_of(count) % width<T>());
    // Arithmetic for signed T: a negative value shifts in ones, which is
    // the complement of the complement shifted in zeros.
    const uint64_t v = static_cast<uint64_t>(widened(a));
    return from_bits<T>(std::is_signed_v<T> && widened(a) < 0 ? ~(~v >> k) : v >> k);
}

template <class T>
T ref_rotate_left(T a, uint32_t count) {
    const unsigned k = count % width<T>();
    if (k == 0) return a;
    const uint64_t x = bits_of(a);
    return from_bits<T>((x << k) | (x >> (width<T>() - k)));
}

template <class T>
T ref_rotate_right(T a, uint32_t count) {
    const unsigned k = count % width<T>();
    return ref_rotate_left(a, width<T>() - k);
}

// The expected element of kernel K for inputs already read (a bool as true
// for any non-zero byte).
template <class K, class A, class B>
A reference2(A a, B b) {
    if constexpr (std::is_same_v<K, AndKernel>) {
        if constexpr (std::is_same_v<A, bool>) return a && b;
        else return from_bits<A>(bits_of(a) & bits_of(b));
    } else if constexpr (std::is_same_v<K, OrKernel>) {
        if constexpr (std::is_same_v<A, bool>) return a || b;
        else return from_bits<A>(bits_of(a) | bits_of(b));
    } else if constexpr (std::is_same_v<K, XorKernel>) {
        if constexpr (std::is_same_v<A, bool>) return a != b;
        else return from_bits<A>(bits_of(a) ^ bits_of(b));
    } else if constexpr (std::is_same_v<K, BitwiseShiftLeftKernel>) {
        return ref_shift_left(a, b);
    } else if constexpr (std::is_same_v<K, BitwiseShiftRightKernel>) {
        return ref_shift_right(a, b);
    } else if constexpr (std::is_same_v<K, BitwiseRotateLeftKernel>) {
        return ref_rotate_left(a, b);
    } else {
        static_assert(std::is_same_v<K, BitwiseRotateRightKernel>);
        return ref_rotate_right(a, b);
    }
}

template <class T>
T reference_not(T a) {
    if constexpr (std::is_same_v<T, bool>) return !a;
    else return from_bits<T>(~bits_of(a));
}

}  // namespace quv::test
