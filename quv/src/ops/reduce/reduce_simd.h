// Contiguous fast paths of the kernels whose accumulator is the element
// itself and whose init is a copy: the floating sums and means (f32, f64)
// and min / max over the integer and f32 / f64 types. The 16 lanes of a run
// into one cell are held in 16-byte vectors, and runs across cells combine a
// vector of cells at a time. Every lane and every cell sees exactly the
// operations of the generic loops in the same order (a vector operation is
// the kernel's rule applied lane by lane), so the results are the same bits.
// 16-byte vectors are part of every x86-64; elsewhere the compiler's generic
// vectors fall back to scalar code.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ops/reduce/reduce_fold.h"
#include "ops/reduce/reduce_kernels.h"

namespace quv {

namespace reduce_simd {

template <class T>
struct Vec16 {
    typedef T type __attribute__((vector_size(16)));
};

// Whether the byte ranges [a, a + n) and [b, b + n) meet.
inline bool overlap(const void* a, const void* b, std::size_t n) noexcept {
    const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + n && y < x + n;
}

// IEEE addition, lane by lane.
struct AddOp {
    template <class V>
    static V apply(V a, V b) noexcept {
        return a + b;
    }
};

// The extremum rule lane by lane: the earlier operand a when strictly
// better, else the later b; for floats a NaN operand gives the canonical
// quiet NaN.
template <bool IS_MAX, class T>
struct ExtremumOp {
    // Whether a lane that has met a NaN may be told apart only at the end:
    // once a NaN enters a lane every later result is the canonical NaN, so
    // the lane may compare without the test and be replaced afterwards.
    static constexpr bool NAN_AT_END = std::is_floating_point_v<T>;

    template <class V>
    static V ordered(V a, V b) noexcept {
        return (IS_MAX ? a > b : a < b) ? a : b;
    }
    template <class V>
    static V apply(V a, V b) noexcept {
        V r = ordered(a, b);
        if constexpr (NAN_AT_END) r = (a != a) | (b != b) ? nan<V>() : r;
        return r;
    }
    template <class V>
    static V nan() noexcept {
        return V{} + reduce_types::canonical_nan<T>();
    }
};

template <class K, class T, class Op>
struct VecContigFolds {
    using V = typename Vec16<T>::type;
    static constexpr std::size_t W = sizeof(V) / sizeof(T);  // lanes per vector
    static constexpr std::size_t NV = 16 / W;                // vectors per 16 lanes

    static bool across_cells(const FoldRunArgs<K>& a) noexcept {
        const std::size_t n = a.len;
        const uint8_t* in = a.input.data();
        uint8_t* cells = a.cells.data();
        if (n < W || overlap(in, cells, n * sizeof(T))) return false;
        if (a.reduced_pos == 0) {
            std::memcpy(cells, in, n * sizeof(T));  // init is a copy
            return true;
        }
        std::size_t k = 0;
        for (; k + 4 * W <= n; k += 4 * W) {
#pragma GCC unroll 4
            for (std::size_t v = 0; v < 4; ++v) {
                const std::size_t o = (k + v * W) * sizeof(T);
                store_acc(cells + o, Op::apply(load_acc<V>(cells + o), load_acc<V>(in + o)));
            }
        }
        for (; k + W <= n; k += W) {
            const std::size_t o = k * sizeof(T);
            store_acc(cells + o, Op::apply(load_acc<V>(cells + o), load_acc<V>(in + o)));
        }
        for (; k < n; ++k) {
            const std::size_t o = k * sizeof(T);
            store_acc(cells + o, K::template fold<T>(load_acc<T>(cells + o), load_acc<T>(in + o)));
        }
        return true;
    }

    static bool into_one_cell16(const FoldRunArgs<K>& a) noexcept {
        const std::size_t n = a.len;
        const uint8_t* in = a.input.data();
        V lane[NV];
#pragma GCC unroll 8
        for (std::size_t v = 0; v < NV; ++v) lane[v] = load_acc<V>(in + v * sizeof(V));
        const std::size_t full = n & ~static_cast<std::size_t>(15);
        if constexpr (requires { Op::NAN_AT_END; }) {
            if constexpr (Op::NAN_AT_END) {
                using M = decltype(lane[0] != lane[0]);
                M seen[NV];
#pragma GCC unroll 8
                for (std::size_t v = 0; v < NV; ++v) seen[v] = lane[v] != lane[v];
                for (std::size_t b = 16; b < full; b += 16) {
                    const uint8_t* p = in + b * sizeof(T);
#pragma GCC unroll 8
                    for (std::size_t v = 0; v < NV; ++v) {
                        const V x = load_acc<V>(p + v * sizeof(V));
                        seen[v] |= x != x;
                        lane[v] = Op::ordered(lane[v], x);
                    }
                }
                for (std::size_t v = 0; v < NV; ++v) lane[v] = seen[v] ? Op::template nan<V>() : lane[v];
                return finish(a, lane, full);
            }
        }
        for (std::size_t b = 16; b < full; b += 16) {
            const uint8_t* p = in + b * sizeof(T);
#pragma GCC unroll 8
            for (std::size_t v = 0; v < NV; ++v) lane[v] = Op::apply(lane[v], load_acc<V>(p + v * sizeof(V)));
        }
        return finish(a, lane, full);
    }

    // The merge tree, the tail and the cell.
    static bool finish(const FoldRunArgs<K>& a, V* lane, std::size_t full) noexcept {
        const std::size_t n = a.len;
        const uint8_t* in = a.input.data();
        // The merge tree, lane i with lane i + step for step 8, 4, 2, 1:
        // whole vectors while the step spans vectors, then within one.
        for (std::size_t step = 8; step >= W; step /= 2) {
            for (std::size_t v = 0; v < step / W; ++v) lane[v] = Op::apply(lane[v], lane[v + step / W]);
        }
        T l[W];
        std::memcpy(l, lane, sizeof(V));
        for (std::size_t step = W / 2; step >= 1; step /= 2) {
            for (std::size_t i = 0; i < step; ++i) l[i] = K::template merge<T>(l[i], l[i + step]);
        }
        T acc = l[0];
        for (std::size_t k = full; k < n; ++k) acc = K::template fold<T>(acc, load_acc<T>(in + k * sizeof(T)));
        uint8_t* cell = a.cells.data();
        if (a.reduced_pos != 0) acc = K::template merge<T>(load_acc<T>(cell), acc);
        store_acc(cell, acc);
        return true;
    }
};

// Integer sums across cells: two elements widened to the 64-bit
// accumulator at a time (exact, wrapping like the scalar rule). Runs into
// one cell keep the generic loops.
template <class K, class T>
struct WideSumContigFolds {
    using A = typename K::template Acc<T>;
    typedef T TV __attribute__((vector_size(2 * sizeof(T))));
    typedef A AV __attribute__((vector_size(2 * sizeof(A))));
    typedef uint64_t UV __attribute__((vector_size(2 * sizeof(A))));

    static bool across_cells(const FoldRunArgs<K>& a) noexcept {
        const std::size_t n = a.len;
        const uint8_t* in = a.input.data();
        uint8_t* cells = a.cells.data();
        if (n < 2 || overlap(in, cells, n * sizeof(A)) || overlap(in, cells, n * sizeof(T))) return false;
        const bool first = a.reduced_pos == 0;
        std::size_t k = 0;
#pragma GCC unroll 4
        for (; k + 2 <= n; k += 2) {
            const AV x = __builtin_convertvector(load_acc<TV>(in + k * sizeof(T)), AV);
            uint8_t* c = cells + k * sizeof(A);
            if (first) {
                store_acc(c, x);
            } else {
                // In unsigned lanes: the addition wraps without overflow.
                store_acc(c, (AV)((UV)load_acc<AV>(c) + (UV)x));
            }
        }
        for (; k < n; ++k) {
            uint8_t* c = cells + k * sizeof(A);
            const T x = load_acc<T>(in + k * sizeof(T));
            store_acc(c, first ? K::template init<T>(x) : K::template fold<T>(load_acc<A>(c), x));
        }
        return true;
    }
    static bool into_one_cell16(const FoldRunArgs<K>&) noexcept { return false; }
};

// The or (any, max) and the and (all, min) of bool elements: sixteen
// element bytes at a time, each taken as its non-zero test, so the result
// is exactly the generic loops' (the operations are exact).
template <class K, bool IS_OR>
struct BoolContigFolds {
    typedef uint8_t V __attribute__((vector_size(16)));

    static V truth(V x) noexcept { return (V)(x != 0) & 1; }
    static V op(V a, V b) noexcept { return IS_OR ? (a | b) : (a & b); }

    static bool across_cells(const FoldRunArgs<K>& a) noexcept {
        const std::size_t n = a.len;
        const uint8_t* in = a.input.data();
        uint8_t* cells = a.cells.data();
        if (n < 16 || overlap(in, cells, n)) return false;
        const bool first = a.reduced_pos == 0;
        std::size_t k = 0;
        for (; k + 16 <= n; k += 16) {
            const V x = truth(load_acc<V>(in + k));
            store_acc(cells + k, first ? x : op(load_acc<V>(cells + k), x));
        }
        for (; k < n; ++k) {
            const bool x = in[k] != 0;
            cells[k] = static_cast<uint8_t>(first ? x : (IS_OR ? (cells[k] | x) : (cells[k] & x)));
        }
        return true;
    }

    static bool into_one_cell16(const FoldRunArgs<K>& a) noexcept {
        const std::size_t n = a.len;
        const uint8_t* in = a.input.data();
        const std::size_t full = n & ~static_cast<std::size_t>(15);
        V lanes = truth(load_acc<V>(in));
        for (std::size_t b = 16; b < full; b += 16) lanes = op(lanes, truth(load_acc<V>(in + b)));
        uint8_t acc = IS_OR ? 0 : 1;
        for (std::size_t j = 0; j < 16; ++j) acc = static_cast<uint8_t>(IS_OR ? (acc | lanes[j]) : (acc & lanes[j]));
        for (std::size_t k = full; k < n; ++k) {
            const uint8_t x = in[k] != 0;
            acc = static_cast<uint8_t>(IS_OR ? (acc | x) : (acc & x));
        }
        uint8_t* cell = a.cells.data();
        if (a.reduced_pos != 0) acc = static_cast<uint8_t>(IS_OR ? (*cell | acc) : (*cell & acc));
        *cell = acc;
        return true;
    }
};

}  // namespace reduce_simd

template <>
struct ContigFolds<SumKernel, float> : reduce_simd::VecContigFolds<SumKernel, float, reduce_simd::AddOp> {};
template <>
struct ContigFolds<SumKernel, double> : reduce_simd::VecContigFolds<SumKernel, double, reduce_simd::AddOp> {};
template <>
struct ContigFolds<MeanKernel, float> : reduce_simd::VecContigFolds<MeanKernel, float, reduce_simd::AddOp> {};
template <>
struct ContigFolds<MeanKernel, double> : reduce_simd::VecContigFolds<MeanKernel, double, reduce_simd::AddOp> {};

template <class T>
    requires reduce_types::is_int<T>
struct ContigFolds<SumKernel, T> : reduce_simd::WideSumContigFolds<SumKernel, T> {};

template <>
struct ContigFolds<AnyKernel, bool> : reduce_simd::BoolContigFolds<AnyKernel, true> {};
template <>
struct ContigFolds<AllKernel, bool> : reduce_simd::BoolContigFolds<AllKernel, false> {};
template <>
struct ContigFolds<MaxKernel, bool> : reduce_simd::BoolContigFolds<MaxKernel, true> {};
template <>
struct ContigFolds<MinKernel, bool> : reduce_simd::BoolContigFolds<MinKernel, false> {};

// Min and max of the other types but f16 (bit-pattern order), which keeps
// the generic loops.
template <bool IS_MAX, class T>
    requires(reduce_types::is_int<T> || std::is_same_v<T, float> || std::is_same_v<T, double>)
struct ContigFolds<ExtremumKernel<IS_MAX>, T>
    : reduce_simd::VecContigFolds<ExtremumKernel<IS_MAX>, T, reduce_simd::ExtremumOp<IS_MAX, T>> {};

}  // namespace quv
