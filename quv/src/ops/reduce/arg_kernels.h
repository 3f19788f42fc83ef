// Argmin and argmax along one axis: the accumulator (the reduced position of
// the element chosen so far and its value), the element rule, the merge rule
// and the finish, run by the run folds of var_kernels.h.
//
// The result is the first position of the line's minimum or maximum. For
// f16, f32 and f64 a NaN outranks every number and all NaNs rank alike, so a
// line holding NaNs reports its first NaN. Both rules compare positions on
// ties, which makes the reported index independent of how the line is cut
// into runs, tiles and lanes: any region read and any tiling give the same
// index.
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/f16.h"
#include "ops/reduce/var_kernels.h"

namespace quv {

// The accumulator of one cell: the reduced position of the element chosen so
// far, then its value as stored (a bool value is one byte, 0 or 1).
template <class T>
struct ArgState {
    uint64_t index;
    StoredElement<T> value;
};

namespace arg_detail {

template <class T>
inline constexpr bool is_float_v = std::is_same_v<T, f16> || std::is_same_v<T, float> || std::is_same_v<T, double>;

template <class T>
inline bool is_nan(StoredElement<T> v) noexcept {
    if constexpr (std::is_same_v<T, f16>) {
        return (v.bits & 0x7FFFu) > 0x7C00u;
    } else if constexpr (is_float_v<T>) {
        return v != v;
    } else {
        return false;
    }
}

// a < b for values that are not NaN (a NaN operand gives false). f16 is
// compared on its bit pattern in IEEE order: -0 and +0 are equal.
template <class T>
inline bool less(StoredElement<T> a, StoredElement<T> b) noexcept {
    if constexpr (std::is_same_v<T, f16>) {
        if (is_nan<T>(a) || is_nan<T>(b)) return false;
        const uint16_t x = a.bits;
        const uint16_t y = b.bits;
        const bool neg_x = (x & 0x8000u) != 0;
        const bool neg_y = (y & 0x8000u) != 0;
        if (!neg_x && !neg_y) return x < y;
        if (neg_x && !neg_y) return ((x & 0x7FFFu) | y) != 0;
        if (!neg_x) return false;
        return x > y;
    } else {
        return a < b;
    }
}

// A bool value enters a state as 0 or 1, whatever non-zero byte it was.
template <class T>
inline StoredElement<T> normalized(StoredElement<T> x) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        return static_cast<uint8_t>(x != 0);
    } else {
        return x;
    }
}

}  // namespace arg_detail

// `MAX`: the kernel of argmax (a value is better when greater), else of argmin
// (better when smaller). Zero-sized; no parameter.
template <bool MAX>
struct ArgKernelBase {
    static constexpr bool TAKES_POSITION = true;
    static constexpr bool HAS_EMPTY_OUTPUT = false;

    template <class T>
    using Acc = ArgState<T>;
    template <class T>
    using Out = uint64_t;

    // Strictly better in the kernel's direction, NaN aside.
    template <class T>
    static inline bool better(StoredElement<T> x, StoredElement<T> y) noexcept {
        return MAX ? arg_detail::less<T>(y, x) : arg_detail::less<T>(x, y);
    }

    // x outranks y: better, or a NaN against a number.
    template <class T>
    static inline bool outranks(StoredElement<T> x, StoredElement<T> y) noexcept {
        return better<T>(x, y) || (arg_detail::is_nan<T>(x) && !arg_detail::is_nan<T>(y));
    }

    template <class T>
    static inline ArgState<T> init(StoredElement<T> x, uint64_t pos) noexcept {
        return ArgState<T>{pos, arg_detail::normalized<T>(x)};
    }

    // The element rule. Elements reach a state in ascending position, so an
    // element that only ties with the state (a NaN against a NaN included)
    // leaves it: the first occurrence stays.
    template <class T>
    static inline void fold(ArgState<T>& s, StoredElement<T> x, uint64_t pos) noexcept {
        const StoredElement<T> v = arg_detail::normalized<T>(x);
        if (outranks<T>(v, s.value)) s = ArgState<T>{pos, v};
    }

    // The merge rule: the later state replaces the earlier one when it
    // outranks it, or when neither outranks the other (equal values, or two
    // NaNs) and its position is smaller. The earlier state stays on equal
    // positions.
    template <class T>
    static inline void merge(ArgState<T>& earlier, const ArgState<T>& later) noexcept {
        if (outranks<T>(later.value, earlier.value) ||
            (!outranks<T>(earlier.value, later.value) && later.index < earlier.index)) {
            earlier = later;
        }
    }

    template <class T>
    inline uint64_t finalize(const ArgState<T>& s, uint64_t /*n*/) const noexcept {
        return s.index;
    }

};

using ArgMinKernel = ArgKernelBase<false>;
using ArgMaxKernel = ArgKernelBase<true>;

}  // namespace quv
