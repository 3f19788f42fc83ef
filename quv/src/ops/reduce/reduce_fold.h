// Folding the tiles of a reduction into per-cell accumulator states, and
// finishing the states into the output: the typed half of the reduction
// engine, instantiated per element type T and kernel K.
//
// The kernel contract. A kernel K is a small struct (zero-sized, or holding
// its parameter such as ddof) that provides, for every element type T it
// accepts:
//
//   K::NAME                                  the node's label ("Sum")
//   K::REFUSES_EMPTY_AXIS                    its node refuses an empty reduced axis
//   typename K::template Acc<T>              the accumulator (a cell, a lane)
//   typename K::template Out<T>              the output element
//   static Acc init<T>(T x)                  the accumulator of x alone
//   static Acc fold<T>(Acc a, T x)           a with x added
//   static Acc merge<T>(Acc a, Acc b)        both groups; a met first, b later
//   Out finalize<T>(const Acc& a, uint64_t n) const
//                                            the output of a cell of n elements
//   static constexpr bool HAS_EMPTY_OUTPUT   whether a reduction over no
//                                            element has a value, and then
//   Out empty_output<T>() const              that value
//   static constexpr bool FINALIZE_IS_IDENTITY<T> (a variable template)
//                                            Acc is the output bit for bit,
//                                            so states kept in the output need
//                                            no finishing
//
// Kernels that report positions (argmin, argmax) take the element's reduced
// position as well: init<T>(T x, uint64_t pos) and fold<T>(Acc a, T x,
// uint64_t pos). Elements reach the kernel as values of T: a bool element
// byte is true when it is non-zero. Accumulators are loaded and stored
// through memcpy, so their layout is the kernel's own.
//
// A kernel may also provide contiguous fast paths (see `ContigFolds`); they
// must give the same bits as the generic loops.
//
// Kernels that differ only in their finish (variance and standard
// deviation) share their run folds: such a kernel derives from the struct
// that holds Acc, init, fold and merge and names it `using Folds = ...;`.
// The run folds are then instantiated once, for that struct.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "base/error.h"
#include "eval/elementwise_pipeline.h"
#include "nd/nd_iter_unordered.h"
#include "ops/reduce/reduce_driver.h"

namespace quv {

// ---- Accumulator loads and stores (elements load through the engine's
// load_element: a bool is any non-zero byte) -------------------------------------

template <class A>
inline A load_acc(const uint8_t* p) noexcept {
    A v;
    std::memcpy(&v, p, sizeof(A));
    return v;
}

template <class A>
inline void store_acc(uint8_t* p, const A& v) noexcept {
    std::memcpy(p, &v, sizeof(A));
}

// ---- The run record -------------------------------------------------------------

// One run of a tile: `len` elements at equal byte steps. In a run across
// cells element k goes to cell k and every element has the position
// `reduced_pos`; in a run into one cell every element goes to the cell at
// `cells`, element k having the position reduced_pos + k * strides[2].
template <class K>
struct FoldRunArgs {
    const K* kernel = nullptr;
    // From the run's first element (cell) to the end of the tile's input
    // (of the state buffer).
    std::span<const uint8_t> input;
    std::span<uint8_t> cells;
    std::size_t len = 0;
    // Byte step between elements, byte step between their cells (0 into one
    // cell), step of the reduced position (0 across cells).
    std::array<std::ptrdiff_t, 3> strides{};
    uint64_t reduced_pos = 0;
};

template <class K>
using FoldRunFn = void (*)(const FoldRunArgs<K>&);

namespace reduce_detail {
template <class K>
struct FoldsOf {
    using type = K;
};
template <class K>
    requires requires { typename K::Folds; }
struct FoldsOf<K> {
    using type = typename K::Folds;
};
}  // namespace reduce_detail

// The kernel whose run folds K uses: K::Folds when it names one, else K.
template <class K>
using FoldKernelOf = typename reduce_detail::FoldsOf<K>::type;

template <class K, class T>
concept PositionalKernel = requires(T x, uint64_t p) { K::template init<T>(x, p); };

namespace reduce_detail {

template <class T, class K>
inline auto init_at(T x, uint64_t pos) {
    if constexpr (PositionalKernel<K, T>) {
        return K::template init<T>(x, pos);
    } else {
        (void)pos;
        return K::template init<T>(x);
    }
}

template <class T, class K, class A>
inline A fold_at(A a, T x, uint64_t pos) {
    if constexpr (PositionalKernel<K, T>) {
        return K::template fold<T>(a, x, pos);
    } else {
        (void)pos;
        return K::template fold<T>(a, x);
    }
}

}  // namespace reduce_detail

// Contiguous fast paths a kernel may offer for T, found by specialising this
// template with static members
//   static bool across_cells(const FoldRunArgs<K>&)     (return false to decline)
//   static bool into_one_cell16(const FoldRunArgs<K>&)
// and optionally, for sixteen-lane runs whose elements are strided,
//   static bool strided_into_one_cell16(const FoldRunArgs<K>&)
// Each must store exactly what the generic loop would.
template <class K, class T>
struct ContigFolds {
    static bool across_cells(const FoldRunArgs<K>&) noexcept { return false; }
    static bool into_one_cell16(const FoldRunArgs<K>&) noexcept { return false; }
};

// ---- Run folds ---------------------------------------------------------------------

// Element k of the run into cell k: initialised at reduced position 0, folded
// otherwise.
template <class T, class K, bool CONTIG>
void fold_run_across_cells_inner_loop(const FoldRunArgs<K>& a) {
    using Acc = typename K::template Acc<T>;
    if constexpr (CONTIG) {
        if (ContigFolds<K, T>::across_cells(a)) return;
    }
    const uint8_t* in = a.input.data();
    uint8_t* cells = a.cells.data();
    const std::ptrdiff_t is = CONTIG ? static_cast<std::ptrdiff_t>(sizeof(T)) : a.strides[0];
    const std::ptrdiff_t cs = CONTIG ? static_cast<std::ptrdiff_t>(sizeof(Acc)) : a.strides[1];
    const uint64_t pos = a.reduced_pos;
    const std::size_t n = a.len;
    if (pos == 0) {
        for (std::size_t k = 0; k < n; ++k) {
            const T x = elementwise::load_element<T>(in + static_cast<std::ptrdiff_t>(k) * is);
            store_acc(cells + static_cast<std::ptrdiff_t>(k) * cs, reduce_detail::init_at<T, K>(x, 0));
        }
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            uint8_t* c = cells + static_cast<std::ptrdiff_t>(k) * cs;
            const T x = elementwise::load_element<T>(in + static_cast<std::ptrdiff_t>(k) * is);
            store_acc(c, reduce_detail::fold_at<T, K>(load_acc<Acc>(c), x, pos));
        }
    }
}

// Every element of the run into the one cell at `cells`. With 1 lane the
// elements are folded in order; with 16 lanes (len >= 16) lane j takes
// elements j, j + 16, ... of the full blocks, the lanes merge pairwise
// (i with i + 8, then + 4, + 2, + 1) and the tail is folded in order. The
// run's accumulator then sets the cell (reduced position 0) or merges into
// it, the cell being the earlier operand.
template <class T, class K, std::size_t LANES, bool CONTIG>
void fold_run_into_one_cell_inner_loop(const FoldRunArgs<K>& a) {
    static_assert(LANES == 1 || LANES == 16);
    using Acc = typename K::template Acc<T>;
    using reduce_detail::fold_at;
    using reduce_detail::init_at;
    if constexpr (CONTIG && LANES == 16) {
        if (ContigFolds<K, T>::into_one_cell16(a)) return;
    } else if constexpr (LANES == 16 && requires { ContigFolds<K, T>::strided_into_one_cell16(a); }) {
        if (ContigFolds<K, T>::strided_into_one_cell16(a)) return;
    }
    const uint8_t* in = a.input.data();
    const std::ptrdiff_t is = CONTIG ? static_cast<std::ptrdiff_t>(sizeof(T)) : a.strides[0];
    const uint64_t pos0 = a.reduced_pos;
    const uint64_t pstep = static_cast<uint64_t>(a.strides[2]);
    const std::size_t n = a.len;
    auto x_at = [&](std::size_t k) { return elementwise::load_element<T>(in + static_cast<std::ptrdiff_t>(k) * is); };
    auto pos_at = [&](std::size_t k) { return pos0 + static_cast<uint64_t>(k) * pstep; };

    Acc acc;
    std::size_t k;
    if constexpr (LANES == 1) {
        acc = init_at<T, K>(x_at(0), pos_at(0));
        k = 1;
    } else {
        std::array<Acc, 16> lanes;
        for (std::size_t j = 0; j < 16; ++j) lanes[j] = init_at<T, K>(x_at(j), pos_at(j));
        const std::size_t full = n & ~static_cast<std::size_t>(15);
        for (std::size_t b = 16; b < full; b += 16) {
            for (std::size_t j = 0; j < 16; ++j) lanes[j] = fold_at<T, K>(lanes[j], x_at(b + j), pos_at(b + j));
        }
        for (std::size_t step = 8; step >= 1; step /= 2) {
            for (std::size_t i = 0; i < step; ++i) lanes[i] = K::template merge<T>(lanes[i], lanes[i + step]);
        }
        acc = lanes[0];
        k = full;
    }
    for (; k < n; ++k) acc = fold_at<T, K>(acc, x_at(k), pos_at(k));

    uint8_t* cell = a.cells.data();
    if (pos0 == 0) {
        store_acc(cell, acc);
    } else {
        store_acc(cell, K::template merge<T>(load_acc<Acc>(cell), acc));
    }
}

// ---- Tile folding ---------------------------------------------------------------------

// Folds one tile into its cells: the tile is walked as runs (input elements,
// cells and reduced positions merged where all three run on contiguously),
// one run fold chosen for the whole tile from the innermost run's geometry.
// Releases the tile's buffer.
template <class T, class Kernel>
void reduce_tile(const Kernel& node_kernel, ReduceTileArgs&& args) {
    using K = FoldKernelOf<Kernel>;
    const K& kernel = node_kernel;
    using Acc = typename K::template Acc<T>;
    const StridedBuf tile = std::move(args.tile);
    const std::span<const uint8_t> input = tile.data();
    const std::size_t n = args.tile_shape.size();
    InlineVec<std::size_t, NDIM_MAX> in_strides, cell_strides;
    for (std::size_t d = 0; d < n; ++d) {
        in_strides.push_back(static_cast<std::size_t>(tile.strides()[d]));
        cell_strides.push_back(static_cast<std::size_t>(args.cell_strides[d]));
    }
    const auto it = NdIterUnordered<3>::new_with(
        args.tile_shape.span(),
        {in_strides.span(), cell_strides.span(), std::span<const std::size_t>(args.reduced_strides.span())},
        {NdLayout{sizeof(T), alignof(T)}, NdLayout{sizeof(Acc), alignof(Acc)}, NdLayout{1, 1}}, {true, true, false});
    const std::size_t inner_len = it.shape.back();
    if (inner_len == 0) return;

    FoldRunFn<K> fold;
    const bool in_contig = it.contiguous[0];
    if (it.strides[1].back() != 0) {
        fold = in_contig && it.contiguous[1] ? &fold_run_across_cells_inner_loop<T, K, true>
                                             : &fold_run_across_cells_inner_loop<T, K, false>;
    } else if (inner_len >= 16) {
        fold = in_contig ? &fold_run_into_one_cell_inner_loop<T, K, 16, true>
                         : &fold_run_into_one_cell_inner_loop<T, K, 16, false>;
    } else {
        fold = in_contig ? &fold_run_into_one_cell_inner_loop<T, K, 1, true>
                         : &fold_run_into_one_cell_inner_loop<T, K, 1, false>;
    }

    const std::span<uint8_t> states = args.states;
    const uint64_t base_pos = args.reduced_pos;
    it.walk([&](const std::array<std::size_t, 3>& off, std::size_t len, const std::array<std::size_t, 3>& st) {
        FoldRunArgs<K> r;
        r.kernel = &kernel;
        // Offsets wrap for negative strides; the run's first element still
        // lies inside the buffers.
        r.input = std::span<const uint8_t>(input.data() + off[0], input.size() - off[0]);
        r.cells = std::span<uint8_t>(states.data() + off[1], states.size() - off[1]);
        r.len = len;
        r.strides = {static_cast<std::ptrdiff_t>(st[0]), static_cast<std::ptrdiff_t>(st[1]),
                     static_cast<std::ptrdiff_t>(st[2])};
        r.reduced_pos = base_pos + static_cast<uint64_t>(off[2]);
        fold(r);
    });
}

// ---- Finalisation -------------------------------------------------------------------------

// Turns every state of the region into its output element, or, when the
// reduction covered no element, writes the kernel's empty value everywhere.
template <class T, class K>
void finalize_states(const K& kernel, FinalizeStateArgs&& args) {
    using Acc = typename K::template Acc<T>;
    using Out = typename K::template Out<T>;
    const std::size_t n = args.shape.size();
    InlineVec<std::size_t, NDIM_MAX> out_strides, state_strides;
    for (std::size_t d = 0; d < n; ++d) {
        out_strides.push_back(static_cast<std::size_t>(args.out_strides[d]));
        state_strides.push_back(static_cast<std::size_t>(args.state_strides[d]));
    }
    uint8_t* out = args.out;
    if (args.reduced_count == 0) {
        const auto it = NdIterUnordered<1>::new_with(args.shape.span(), {out_strides.span()},
                                                     {NdLayout{sizeof(Out), alignof(Out)}}, {true});
        it.walk([&](const std::array<std::size_t, 1>& off, std::size_t len, const std::array<std::size_t, 1>& st) {
            if constexpr (K::HAS_EMPTY_OUTPUT) {
                const Out v = kernel.template empty_output<T>();
                for (std::size_t j = 0; j < len; ++j) store_acc(out + off[0] + j * st[0], v);
            } else {
                (void)off, (void)st;
                if (len != 0) panic("a reduction without an empty value was finished over no element");
            }
        });
        return;
    }
    if constexpr (K::template FINALIZE_IS_IDENTITY<T>) {
        if (args.states == out) return;
    }
    const uint8_t* states = args.states;
    const uint64_t count = args.reduced_count;
    const auto it = NdIterUnordered<2>::new_with(
        args.shape.span(), {out_strides.span(), state_strides.span()},
        {NdLayout{sizeof(Out), alignof(Out)}, NdLayout{sizeof(Acc), alignof(Acc)}}, {true, true});
    it.walk([&](const std::array<std::size_t, 2>& off, std::size_t len, const std::array<std::size_t, 2>& st) {
        for (std::size_t j = 0; j < len; ++j) {
            // Read before written: the state may lie under its output element.
            const Acc a = load_acc<Acc>(states + off[1] + j * st[1]);
            store_acc(out + off[0] + j * st[0], kernel.template finalize<T>(a, count));
        }
    });
}

}  // namespace quv
