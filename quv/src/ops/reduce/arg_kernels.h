// Argmin and argmax along one axis: the accumulator (the reduced position of
// the element chosen so far and its value), the element rule, the merge rule
// and the finish, under the kernel contract of ops/reduce/reduce_fold.h.
//
// The result is the first position of the line's minimum or maximum. For
// f16, f32 and f64 a NaN outranks every number and all NaNs rank alike, so a
// line holding NaNs reports its first NaN. Both rules compare positions on
// ties, which makes the reported index independent of how the line is cut
// into runs, tiles and lanes: any region read and any tiling give the same
// index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "base/f16.h"
#include "ops/reduce/reduce_fold.h"

namespace quv {

// The accumulator of one cell: the reduced position of the element chosen so
// far, then its value (a bool value is one byte, 0 or 1).
template <class T>
struct ArgState {
    uint64_t index;
    T value;
};

namespace arg_detail {

template <class T>
inline constexpr bool is_float_v = std::is_same_v<T, f16> || std::is_same_v<T, float> || std::is_same_v<T, double>;

template <class T>
inline bool is_nan(T v) noexcept {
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
inline bool less(T a, T b) noexcept {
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

}  // namespace arg_detail

// `MAX`: the kernel of argmax (a value is better when greater), else of argmin
// (better when smaller). Zero-sized; no parameter. Init and fold take the
// element's reduced position, which the run folds pass on.
template <bool MAX>
struct ArgKernelBase {
    static constexpr std::string_view NAME = MAX ? "ArgMax" : "ArgMin";
    static constexpr bool REFUSES_EMPTY_AXIS = true;
    static constexpr bool HAS_EMPTY_OUTPUT = false;

    template <class T>
    using Acc = ArgState<T>;
    template <class T>
    using Out = uint64_t;
    template <class T>
    static constexpr bool FINALIZE_IS_IDENTITY = false;

    // Strictly better in the kernel's direction, NaN aside.
    template <class T>
    static inline bool better(T x, T y) noexcept {
        return MAX ? arg_detail::less<T>(y, x) : arg_detail::less<T>(x, y);
    }

    // x outranks y: better, or a NaN against a number.
    template <class T>
    static inline bool outranks(T x, T y) noexcept {
        return better<T>(x, y) || (arg_detail::is_nan<T>(x) && !arg_detail::is_nan<T>(y));
    }

    template <class T>
    static inline ArgState<T> init(T x, uint64_t pos) noexcept {
        return ArgState<T>{pos, x};
    }

    // The element rule. Elements reach a state in ascending position, so an
    // element that only ties with the state (a NaN against a NaN included)
    // leaves it: the first occurrence stays.
    template <class T>
    static inline ArgState<T> fold(ArgState<T> s, T x, uint64_t pos) noexcept {
        return outranks<T>(x, s.value) ? ArgState<T>{pos, x} : s;
    }

    // The merge rule: the later state replaces the earlier one when it
    // outranks it, or when neither outranks the other (equal values, or two
    // NaNs) and its position is smaller. The earlier state stays on equal
    // positions.
    template <class T>
    static inline ArgState<T> merge(ArgState<T> earlier, ArgState<T> later) noexcept {
        if (outranks<T>(later.value, earlier.value) ||
            (!outranks<T>(earlier.value, later.value) && later.index < earlier.index)) {
            return later;
        }
        return earlier;
    }

    // The index alone: the value is not read, nor the element count.
    template <class T>
    inline uint64_t finalize(const ArgState<T>& s, uint64_t /*n*/) const noexcept {
        return s.index;
    }

    template <class T>
    uint64_t empty_output() const noexcept;  // none: the node refuses an empty reduced axis
};

using ArgMinKernel = ArgKernelBase<false>;
using ArgMaxKernel = ArgKernelBase<true>;

// The contiguous sixteen-lane runs of the integer, f32 and f64 types. The
// run's accumulator is a function of the run alone, whatever the grouping:
// the first NaN when the run holds one, else the first position of its
// extreme, with that element's value. So the run is scanned in 16-byte
// vectors for its extreme (and for NaNs), and then for the first element
// equal to it; the state stored is the generic loops' bit for bit. f16 (its
// own order) and bool keep the generic loops.
template <bool MAX, class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, float> ||
            std::is_same_v<T, double>
struct ContigFolds<ArgKernelBase<MAX>, T> {
    using K = ArgKernelBase<MAX>;
    typedef T V __attribute__((vector_size(16)));
    static constexpr std::size_t W = sizeof(V) / sizeof(T);
    static constexpr bool FLOAT = std::is_floating_point_v<T>;

    static bool across_cells(const FoldRunArgs<K>&) noexcept { return false; }

    static T at(const uint8_t* in, std::size_t k) noexcept {
        T x;
        std::memcpy(&x, in + k * sizeof(T), sizeof(T));
        return x;
    }

    // The first k with x[k] == v (v not NaN), or with x[k] NaN when `nan`;
    // there is one.
    static std::size_t first(const uint8_t* in, std::size_t n, T v, bool nan) noexcept {
        std::size_t k = 0;
        for (; k + W <= n; k += W) {
            V x;
            std::memcpy(&x, in + k * sizeof(T), sizeof(V));
            const auto hit = nan ? (x != x) : (x == v);
            bool any = false;
            for (std::size_t j = 0; j < W; ++j) any |= hit[j] != 0;
            if (any) break;
        }
        for (;; ++k) {
            const T x = at(in, k);
            if (nan ? x != x : x == v) return k;
        }
    }

    static bool into_one_cell16(const FoldRunArgs<K>& a) noexcept {
        const std::size_t n = a.len;
        const uint8_t* in = a.input.data();
        V best;
        std::memcpy(&best, in, sizeof(V));
        [[maybe_unused]] auto seen_nan = best != best;
        std::size_t k = W;
        for (; k + W <= n; k += W) {
            V x;
            std::memcpy(&x, in + k * sizeof(T), sizeof(V));
            if constexpr (FLOAT) seen_nan |= x != x;
            // A NaN lane compares false and keeps its value; any NaN makes
            // the extreme irrelevant below.
            best = (MAX ? x > best : x < best) ? x : best;
        }
        T b = best[0];
        for (std::size_t j = 1; j < W; ++j) {
            if (MAX ? best[j] > b : best[j] < b) b = best[j];
        }
        bool nan = false;
        if constexpr (FLOAT) {
            for (std::size_t j = 0; j < W; ++j) nan |= seen_nan[j] != 0;
        }
        for (; k < n; ++k) {
            const T x = at(in, k);
            if constexpr (FLOAT) nan |= x != x;
            if (MAX ? x > b : x < b) b = x;
        }
        const std::size_t i = first(in, n, b, nan);
        const ArgState<T> acc{a.reduced_pos + static_cast<uint64_t>(i) * static_cast<uint64_t>(a.strides[2]),
                              at(in, i)};
        uint8_t* cell = a.cells.data();
        store_acc(cell, a.reduced_pos == 0 ? acc : K::template merge<T>(load_acc<ArgState<T>>(cell), acc));
        return true;
    }
};

}  // namespace quv
