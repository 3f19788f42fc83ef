// Contiguous fast paths of the floating sums (sum and mean over f32 and
// f64): the 16 lanes of a run into one cell held in 16-byte vectors, and
// runs across cells added a vector at a time. Each lane and each cell sees
// exactly the additions of the generic loops, in the same order, so the
// results are the same bits; 16-byte vectors are part of every x86-64 (and
// the compiler's generic vectors fall back to scalar code elsewhere).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ops/reduce/reduce_fold.h"
#include "ops/reduce/reduce_kernels.h"

namespace quv {

namespace reduce_simd {

template <class T>
struct Vec16;
template <>
struct Vec16<float> {
    typedef float type __attribute__((vector_size(16)));
};
template <>
struct Vec16<double> {
    typedef double type __attribute__((vector_size(16)));
};

// Whether the byte ranges [a, a + n) and [b, b + n) meet.
inline bool overlap(const void* a, const void* b, std::size_t n) noexcept {
    const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + n && y < x + n;
}

// Sum-like kernels whose accumulator is T and whose init, fold and merge are
// the plain IEEE addition (init a copy).
template <class K, class T>
struct AddContigFolds {
    using V = typename Vec16<T>::type;
    static constexpr std::size_t W = sizeof(V) / sizeof(T);  // lanes per vector
    static constexpr std::size_t NV = 16 / W;                // vectors per 16 lanes

    static bool across_cells(const FoldRunArgs<K>& a) noexcept {
        const std::size_t n = a.len;
        const uint8_t* in = a.input.data();
        uint8_t* cells = a.cells.data();
        if (n < W || overlap(in, cells, n * sizeof(T))) return false;
        std::size_t k = 0;
        if (a.reduced_pos == 0) {
            std::memcpy(cells, in, n * sizeof(T));
            return true;
        }
        for (; k + 4 * W <= n; k += 4 * W) {
            const std::size_t o = k * sizeof(T);
#pragma GCC unroll 4
            for (std::size_t v = 0; v < 4; ++v) {
                const std::size_t ov = o + v * sizeof(V);
                store_acc(cells + ov, load_acc<V>(cells + ov) + load_acc<V>(in + ov));
            }
        }
        for (; k + W <= n; k += W) {
            const std::size_t o = k * sizeof(T);
            store_acc(cells + o, load_acc<V>(cells + o) + load_acc<V>(in + o));
        }
        for (; k < n; ++k) {
            T c, x;
            std::memcpy(&c, cells + k * sizeof(T), sizeof(T));
            std::memcpy(&x, in + k * sizeof(T), sizeof(T));
            c = c + x;
            std::memcpy(cells + k * sizeof(T), &c, sizeof(T));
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
        for (std::size_t b = 16; b < full; b += 16) {
            const uint8_t* p = in + b * sizeof(T);
#pragma GCC unroll 8
            for (std::size_t v = 0; v < NV; ++v) lane[v] += load_acc<V>(p + v * sizeof(V));
        }
        // The merge tree, lane i with lane i + step for step 8, 4, 2, 1:
        // whole vectors while the step spans vectors, then within one.
        T l[16];
        for (std::size_t step = 8; step >= W; step /= 2) {
            for (std::size_t v = 0; v < step / W; ++v) lane[v] += lane[v + step / W];
        }
        std::memcpy(l, lane, sizeof(V));
        for (std::size_t step = W / 2; step >= 1; step /= 2) {
            for (std::size_t i = 0; i < step; ++i) l[i] = l[i] + l[i + step];
        }
        T acc = l[0];
        for (std::size_t k = full; k < n; ++k) {
            T x;
            std::memcpy(&x, in + k * sizeof(T), sizeof(T));
            acc = acc + x;
        }
        uint8_t* cell = a.cells.data();
        if (a.reduced_pos != 0) {
            T c;
            std::memcpy(&c, cell, sizeof(T));
            acc = c + acc;
        }
        std::memcpy(cell, &acc, sizeof(T));
        return true;
    }
};

}  // namespace reduce_simd

template <>
struct ContigFolds<SumKernel, float> : reduce_simd::AddContigFolds<SumKernel, float> {};
template <>
struct ContigFolds<SumKernel, double> : reduce_simd::AddContigFolds<SumKernel, double> {};
template <>
struct ContigFolds<MeanKernel, float> : reduce_simd::AddContigFolds<MeanKernel, float> {};
template <>
struct ContigFolds<MeanKernel, double> : reduce_simd::AddContigFolds<MeanKernel, double> {};

}  // namespace quv
