// Variance and standard deviation over any set of reduced axes: the one-pass
// accumulator (running mean, sum of squared deviations, count), its update
// element by element, the pairwise merge of two partial accumulators, and the
// finish with a delta degrees of freedom.
//
// This header also holds the two run folds through which the reduction
// engine applies any kernel to the runs of a tile (`FoldRunArgs`,
// `fold_run_across_cells_inner_loop`, `fold_run_into_one_cell_inner_loop`);
// the variance and arg-reduction kernels are written against them.
//
// Everything is computed in binary64 whatever the element type, one rounding
// per operation in the order written (the build forbids contraction into fused
// multiply-adds); only the finish rounds to the output type. The grouping of
// the run folds is fixed, so one node read with one tiling gives the same bits
// every time.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "base/complex.h"
#include "base/f16.h"

namespace quv {

// ---- Run folds ---------------------------------------------------------------
//
// A kernel K provides, for every element type T it accepts:
//   - `K::Acc<T>`: the accumulator (a cell, or a lane), a trivially copyable record;
//   - `K::Out<T>`: the output element type;
//   - `K::TAKES_POSITION`: whether init and fold receive the element's reduced position;
//   - `K::init<T>(x[, pos]) -> Acc<T>`, `K::fold<T>(Acc<T>&, x[, pos])`,
//     `K::merge(Acc<T>& earlier, const Acc<T>& later)` (the result replaces `earlier`);
//   - `k.finalize<T>(const Acc<T>&, uint64_t n) -> Out<T>` and, when `K::HAS_EMPTY_OUTPUT`,
//     `k.empty_output<T>() -> Out<T>`.
// The element x is the stored value as loaded from memory (`StoredElement<T>`:
// one byte for bool, since any non-zero byte is true and a C++ bool may only
// hold 0 or 1).

template <class T>
using StoredElement = std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>;

// One run of a tile, as the engine describes it to a run fold. One record
// type for every kernel, so that the kernels that share their folds
// (standard deviation those of variance) share the very instances.
struct FoldRunArgs {
    const void* kernel;               // the node's kernel value, passed through; no run fold reads it
    std::span<const std::byte> input; // from the run's first element to the end of the tile's input
    std::span<std::byte> cells;       // from the run's first cell to the end of the tile's cells
    std::size_t len;                  // elements in the run, at least 1
    // Byte step between consecutive elements, byte step between their cells
    // (0 when the run folds into one cell), step of the reduced position
    // (0 when the run goes across cells).
    std::array<std::ptrdiff_t, 3> strides;
    uint64_t reduced_pos;             // reduced position of the run's first element
};

namespace fold_detail {

template <class V>
inline V load(const std::byte* p) noexcept {
    V v;
    std::memcpy(&v, p, sizeof(V));
    return v;
}

template <class V>
inline void store(std::byte* p, const V& v) noexcept {
    std::memcpy(p, &v, sizeof(V));
}

// Reduced position of element k of a one-cell run: the step product wraps in
// the machine word, the sum is taken in 64 bits.
inline uint64_t position_of(uint64_t base, std::size_t k, std::ptrdiff_t step) noexcept {
    return base + static_cast<uint64_t>(k * static_cast<std::size_t>(step));
}

template <class T, class K>
inline typename K::template Acc<T> init(StoredElement<T> x, uint64_t pos) noexcept {
    if constexpr (K::TAKES_POSITION) {
        return K::template init<T>(x, pos);
    } else {
        (void)pos;
        return K::template init<T>(x);
    }
}

template <class T, class K>
inline void fold(typename K::template Acc<T>& acc, StoredElement<T> x, uint64_t pos) noexcept {
    if constexpr (K::TAKES_POSITION) {
        K::template fold<T>(acc, x, pos);
    } else {
        (void)pos;
        K::template fold<T>(acc, x);
    }
}

// The run's accumulator into its cell: the run holding the cell's reduced
// position 0 writes the cell without reading it (its bytes may be anything);
// every later run merges into it, the cell being the earlier operand.
template <class Acc, class K>
inline void into_cell(std::byte* cell, const Acc& acc, uint64_t reduced_pos) noexcept {
    if (reduced_pos == 0) {
        store(cell, acc);
    } else {
        Acc c = load<Acc>(cell);
        K::merge(c, acc);
        store(cell, c);
    }
}

// A kernel may fold two cells at once, `K::fold_pair<T>(cell_a, cell_b, xa,
// xb)` on the cells' memory, with the results of two folds; the contiguous
// across-cells loop then takes two cells per step.
template <class K, class T>
concept HasFoldPair = requires(std::byte* cell, StoredElement<T> x) { K::template fold_pair<T>(cell, cell, x, x); };

// A kernel may give its sixteen lanes a layout of its own, `K::Lanes16<T>`,
// with `seed(block)` (lane j = init of element j), `fold(block)` (lane j
// folds element j) over blocks of 16 stored elements, and `merged()` (the
// lane tree, returning lane 0). Otherwise the lanes are 16 accumulators.
template <class K, class T>
struct Lanes16Of {
    using type = void;
};
template <class K, class T>
    requires requires { typename K::template Lanes16<T>; }
struct Lanes16Of<K, T> {
    using type = typename K::template Lanes16<T>;
};

}  // namespace fold_detail

// Element k of the run goes to cell k. At reduced position 0 each cell is
// initialised from its element, otherwise the element is folded into it.
// CONTIG: the input steps by the element size and the cells by the
// accumulator size, whatever the strides say.
template <class T, class K, bool CONTIG>
void fold_run_across_cells_inner_loop(const FoldRunArgs& args) noexcept {
    using Acc = typename K::template Acc<T>;
    using X = StoredElement<T>;
    const std::ptrdiff_t in_step = CONTIG ? static_cast<std::ptrdiff_t>(sizeof(X)) : args.strides[0];
    const std::ptrdiff_t cell_step = CONTIG ? static_cast<std::ptrdiff_t>(sizeof(Acc)) : args.strides[1];
    const std::byte* in = args.input.data();
    std::byte* cells = args.cells.data();
    const uint64_t pos = args.reduced_pos;
    const std::size_t len = args.len;  // a local: the cell stores may alias the record
    // Addresses are formed per element: a pointer stepped past the last
    // element of a negative-stride run would leave the buffer.
    if (pos == 0) {
        for (std::size_t k = 0; k < len; ++k) {
            const auto i = static_cast<std::ptrdiff_t>(k);
            const X x = fold_detail::load<X>(in + i * in_step);
            fold_detail::store(cells + i * cell_step, fold_detail::init<T, K>(x, 0));
        }
    } else {
        std::size_t k = 0;
        if constexpr (CONTIG && fold_detail::HasFoldPair<K, T>) {
            // Two cells per step, unless writing a cell could change an
            // element not read yet.
            const auto in_begin = reinterpret_cast<std::uintptr_t>(in);
            const auto cells_begin = reinterpret_cast<std::uintptr_t>(cells);
            const bool apart = in_begin + len * sizeof(X) <= cells_begin ||
                               cells_begin + len * sizeof(Acc) <= in_begin;
            if (apart) {
                for (; k + 2 <= len; k += 2) {
                    std::byte* cell = cells + k * sizeof(Acc);
                    K::template fold_pair<T>(cell, cell + sizeof(Acc), fold_detail::load<X>(in + k * sizeof(X)),
                                             fold_detail::load<X>(in + (k + 1) * sizeof(X)));
                }
            }
        }
        for (; k < len; ++k) {
            const auto i = static_cast<std::ptrdiff_t>(k);
            std::byte* cell = cells + i * cell_step;
            Acc acc = fold_detail::load<Acc>(cell);
            fold_detail::fold<T, K>(acc, fold_detail::load<X>(in + i * in_step), pos);
            fold_detail::store(cell, acc);
        }
    }
}

// Every element of the run goes to the one cell at `cells`. With one lane the
// elements are folded in order; with sixteen (len >= 16) lane j takes
// elements j, j + 16, ... of the full blocks of 16, the lanes are merged as
// a fixed tree (lane i + s into lane i for s = 8, 4, 2, 1) and the last
// len mod 16 elements are folded into the result in order. The tree decides
// the last bits of a floating accumulator, so it is followed exactly.
template <class T, class K, std::size_t LANES, bool CONTIG>
void fold_run_into_one_cell_inner_loop(const FoldRunArgs& args) noexcept {
    static_assert(LANES == 1 || LANES == 16, "a one-cell run folds through 1 or 16 lanes");
    using Acc = typename K::template Acc<T>;
    using X = StoredElement<T>;
    const std::ptrdiff_t in_step = CONTIG ? static_cast<std::ptrdiff_t>(sizeof(X)) : args.strides[0];
    const std::ptrdiff_t pos_step = args.strides[2];
    const uint64_t base = args.reduced_pos;
    const std::byte* in = args.input.data();
    const std::size_t len = args.len;
    auto element = [&](std::size_t k) { return fold_detail::load<X>(in + static_cast<std::ptrdiff_t>(k) * in_step); };
    auto position = [&](std::size_t k) { return fold_detail::position_of(base, k, pos_step); };

    if constexpr (LANES == 1) {
        Acc acc = fold_detail::init<T, K>(element(0), position(0));
        for (std::size_t k = 1; k < len; ++k) fold_detail::fold<T, K>(acc, element(k), position(k));
        fold_detail::into_cell<Acc, K>(args.cells.data(), acc, base);
    } else {
        const std::size_t full = len - len % 16;
        Acc acc;
        using Lanes = typename fold_detail::Lanes16Of<K, T>::type;
        if constexpr (!std::is_void_v<Lanes>) {
            // The kernel keeps the sixteen lanes in a layout of its own (in
            // vector registers); each lane still sees exactly its own elements
            // in order, and the tree merges as below.
            X block[16];
            auto gather = [&](std::size_t b) {
#pragma GCC unroll 16
                for (std::size_t j = 0; j < 16; ++j) block[j] = element(b + j);
            };
            Lanes lanes;
            gather(0);
            lanes.seed(block);
            for (std::size_t b = 16; b < full; b += 16) {
                gather(b);
                lanes.fold(block);
            }
            acc = lanes.merged();
        } else {
            std::array<Acc, 16> lanes;
            for (std::size_t j = 0; j < 16; ++j) lanes[j] = fold_detail::init<T, K>(element(j), position(j));
            for (std::size_t b = 16; b < full; b += 16) {
                for (std::size_t j = 0; j < 16; ++j) fold_detail::fold<T, K>(lanes[j], element(b + j), position(b + j));
            }
            for (std::size_t step = 8; step >= 1; step /= 2) {
                for (std::size_t i = 0; i < step; ++i) K::merge(lanes[i], lanes[i + step]);
            }
            acc = lanes[0];
        }
        for (std::size_t k = full; k < len; ++k) fold_detail::fold<T, K>(acc, element(k), position(k));
        fold_detail::into_cell<Acc, K>(args.cells.data(), acc, base);
    }
}

// ---- Variance and standard deviation --------------------------------------

// The accumulator of one cell: the running mean (real, or complex for complex
// input), the sum of squared deviations from it (squared moduli for complex
// input), and the number of elements folded. A count of 0 is the empty state.
template <class Mean>
struct BasicVarianceState {
    Mean mean;
    double m2;
    uint64_t count;
};
using VarianceState = BasicVarianceState<double>;
using ComplexVarianceState = BasicVarianceState<Complex<double>>;
static_assert(sizeof(VarianceState) == 24 && sizeof(ComplexVarianceState) == 32);
static_assert(std::is_trivially_copyable_v<VarianceState> && std::is_trivially_copyable_v<ComplexVarianceState>);

namespace var_detail {

template <class T>
inline constexpr bool is_complex_v = std::is_same_v<T, Complex<float>> || std::is_same_v<T, Complex<double>>;

// The output element of a variance over T: f64 for bool and the integers,
// the type itself for the floating types, the part type for complex.
template <class T>
struct VarOut {
    using type = double;
};
template <>
struct VarOut<f16> {
    using type = f16;
};
template <>
struct VarOut<float> {
    using type = float;
};
template <>
struct VarOut<Complex<float>> {
    using type = float;
};

// An element as the arithmetic sees it: one f64, or two for complex input.
// Integers round to nearest (exact up to 2^53); f16 and f32 widen exactly;
// a bool byte is 1.0 when it is not zero.
template <class T>
inline double to_f64(StoredElement<T> x) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        return x != 0 ? 1.0 : 0.0;
    } else if constexpr (std::is_same_v<T, f16>) {
        return static_cast<double>(f16_to_f32(x));
    } else {
        return static_cast<double>(x);
    }
}

inline constexpr uint64_t F64_QUIET_NAN = 0x7FF8000000000000u;
inline constexpr uint32_t F32_QUIET_NAN = 0x7FC00000u;

// The update rules on one value, or on a pair of lanes at once (V = double or
// a two-lane f64 vector): the same operations in the same order, and every
// lane of a vector operation rounds as the scalar operation would, so both
// give the same bits.
template <class V>
inline void init_values(V x, V& mean, V& m2) noexcept {
    mean = x + 0.0;
    m2 = ((x - mean) * x) + 0.0;
}

template <class V, class N>
inline void fold_values(V x, N n, V& mean, V& m2) noexcept {
    const V d = x - mean;
    mean = (d / n) + mean;
    m2 = m2 + ((x - mean) * d);
}

// a takes b; na, nb and nc are the counts of a, b and both, as f64.
template <class V>
inline void merge_values(V& a_mean, V& a_m2, V b_mean, V b_m2, double na, double nb, double nc) noexcept {
    const V d = b_mean - a_mean;
    a_mean = a_mean + (d * (nb / nc));
    a_m2 = (b_m2 + a_m2) + ((d * d) * ((na * nb) / nc));
}

using F64x2 = double __attribute__((vector_size(16)));

// Sixteen lanes of a real variance as eight pairs (pair j holds lanes 2j and
// 2j + 1). All lanes fold one element per block, so they share one count,
// and the lane tree's steps 8, 4 and 2 merge pair j + step / 2 into pair j.
template <class T>
struct RealLanes16 {
    F64x2 mean[8];
    F64x2 m2[8];
    uint64_t count;

    static F64x2 pair(const StoredElement<T> (&x)[16], std::size_t j) noexcept {
        return F64x2{to_f64<T>(x[2 * j]), to_f64<T>(x[2 * j + 1])};
    }

    void seed(const StoredElement<T> (&x)[16]) noexcept {
        for (std::size_t j = 0; j < 8; ++j) init_values(pair(x, j), mean[j], m2[j]);
        count = 1;
    }

    void fold(const StoredElement<T> (&x)[16]) noexcept {
        const uint64_t c = count + 1;
        const double n = static_cast<double>(c);
#pragma GCC unroll 8
        for (std::size_t j = 0; j < 8; ++j) fold_values(pair(x, j), n, mean[j], m2[j]);
        count = c;
    }

    VarianceState merged() noexcept {
        uint64_t c = count;
        for (std::size_t half = 4; half >= 1; half /= 2) {
            const double n = static_cast<double>(c);
            const double nc = static_cast<double>(c + c);
            for (std::size_t j = 0; j < half; ++j) merge_values(mean[j], m2[j], mean[j + half], m2[j + half], n, n, nc);
            c += c;
        }
        // The last step, lane 1 into lane 0, is within pair 0.
        double m = mean[0][0];
        double q = m2[0][0];
        const double n = static_cast<double>(c);
        merge_values(m, q, mean[0][1], m2[0][1], n, n, static_cast<double>(c + c));
        return VarianceState{m, q, c + c};
    }
};

// A complex element or mean as one two-lane vector (real part, imaginary
// part); the squared deviations of the parts are added to each other first,
// imaginary plus real, and only then to m2.
inline F64x2 complex_value(Complex<double> z) noexcept { return F64x2{z.re, z.im}; }
inline F64x2 complex_value(Complex<float> z) noexcept {
    return F64x2{static_cast<double>(z.re), static_cast<double>(z.im)};
}

inline void complex_init(F64x2 x, F64x2& mean, double& m2) noexcept {
    mean = 0.0 + x;
    const F64x2 p = (x - mean) * x;
    m2 = 0.0 + (p[1] + p[0]);
}

inline void complex_fold(F64x2 x, double n, F64x2& mean, double& m2) noexcept {
    const F64x2 d = x - mean;
    mean = (d / n) + mean;
    const F64x2 q = (x - mean) * d;
    m2 = m2 + (q[1] + q[0]);
}

// The pairwise combination of an earlier state a and a later state b; the
// result replaces a. An empty operand leaves the other unchanged. With a
// complex mean, the mean moves by d times (r + 0i) as a full complex product,
// so an infinite or NaN part of d makes the other part NaN.
template <class Mean>
inline void merge_states(BasicVarianceState<Mean>& a, const BasicVarianceState<Mean>& b) noexcept {
    if (a.count == 0) {
        a = b;
        return;
    }
    if (b.count == 0) return;
    const uint64_t c = a.count + b.count;
    const double na = static_cast<double>(a.count);
    const double nb = static_cast<double>(b.count);
    const double nc = static_cast<double>(c);
    if constexpr (std::is_same_v<Mean, double>) {
        merge_values(a.mean, a.m2, b.mean, b.m2, na, nb, nc);
    } else {
        const double r = nb / nc;
        const double f = (na * nb) / nc;
        const double d_re = b.mean.re - a.mean.re;
        const double d_im = b.mean.im - a.mean.im;
        a.mean.re = ((r * d_re) - (d_im * 0.0)) + a.mean.re;
        a.mean.im = ((r * d_im) + (d_re * 0.0)) + a.mean.im;
        a.m2 = (b.m2 + a.m2) + (f * ((d_im * d_im) + (d_re * d_re)));
    }
    a.count = c;
}

// Sixteen lanes of a complex variance, each mean one vector; the lanes share
// one count. The lane tree runs on the states themselves.
template <class T>
struct ComplexLanes16 {
    F64x2 mean[16];
    double m2[16];
    uint64_t count;

    void seed(const T (&x)[16]) noexcept {
        for (std::size_t j = 0; j < 16; ++j) complex_init(complex_value(x[j]), mean[j], m2[j]);
        count = 1;
    }

    void fold(const T (&x)[16]) noexcept {
        const uint64_t c = count + 1;
        const double n = static_cast<double>(c);
#pragma GCC unroll 16
        for (std::size_t j = 0; j < 16; ++j) complex_fold(complex_value(x[j]), n, mean[j], m2[j]);
        count = c;
    }

    ComplexVarianceState merged() const noexcept {
        ComplexVarianceState lanes[16];
        for (std::size_t j = 0; j < 16; ++j) lanes[j] = ComplexVarianceState{{mean[j][0], mean[j][1]}, m2[j], count};
        for (std::size_t step = 8; step >= 1; step /= 2) {
            for (std::size_t i = 0; i < step; ++i) merge_states(lanes[i], lanes[i + step]);
        }
        return lanes[0];
    }
};

}  // namespace var_detail

// `VarianceKernel` and `StandardDeviationKernel` share the accumulator and
// every fold; they differ only in their finish. Both hold `ddof` exactly as the
// caller gave it: it enters only the finish, as the divisor n - ddof.
template <bool SQRT>
struct VarianceKernelBase {
    double ddof = 0.0;

    static constexpr bool TAKES_POSITION = false;
    static constexpr bool HAS_EMPTY_OUTPUT = true;

    template <class T>
    using Acc = std::conditional_t<var_detail::is_complex_v<T>, ComplexVarianceState, VarianceState>;
    template <class T>
    using Out = typename var_detail::VarOut<T>::type;
    // Sixteen-lane runs keep their lanes in vector form: real lanes two to
    // a vector, a complex lane's mean in one vector.
    template <class T>
    using Lanes16 = std::conditional_t<var_detail::is_complex_v<T>, var_detail::ComplexLanes16<T>,
                                       var_detail::RealLanes16<T>>;

    // The accumulator of x alone: the fold of x into the zero state, of which
    // only the additions of +0.0 remain (an element -0.0 gives a mean of
    // +0.0; an infinite or NaN element gives an m2 of NaN).
    template <class T>
    static inline Acc<T> init(StoredElement<T> x) noexcept {
        if constexpr (var_detail::is_complex_v<T>) {
            ComplexVarianceState s;
            var_detail::F64x2 mean;
            var_detail::complex_init(var_detail::complex_value(x), mean, s.m2);
            s.mean = Complex<double>{mean[0], mean[1]};
            s.count = 1;
            return s;
        } else {
            VarianceState s;
            var_detail::init_values(var_detail::to_f64<T>(x), s.mean, s.m2);
            s.count = 1;
            return s;
        }
    }

    // Welford's update: the deviation from the old mean (d) is formed once; the
    // new mean is d / n plus the old mean; m2 grows by the deviation from the
    // new mean times d.
    template <class T>
    static inline void fold(Acc<T>& s, StoredElement<T> x) noexcept {
        const uint64_t c = s.count + 1;
        const double n = static_cast<double>(c);
        if constexpr (var_detail::is_complex_v<T>) {
            var_detail::F64x2 mean{s.mean.re, s.mean.im};
            var_detail::complex_fold(var_detail::complex_value(x), n, mean, s.m2);
            s.mean = Complex<double>{mean[0], mean[1]};
        } else {
            var_detail::fold_values(var_detail::to_f64<T>(x), n, s.mean, s.m2);
        }
        s.count = c;
    }

    // The folds of xa into the state at cell_a and of xb into the state at
    // cell_b, as one two-lane computation. Works on the cells' memory field
    // by field, so that no whole record is stored and read back.
    template <class T>
        requires(!var_detail::is_complex_v<T>)
    static inline void fold_pair(std::byte* cell_a, std::byte* cell_b, StoredElement<T> xa,
                                 StoredElement<T> xb) noexcept {
        using var_detail::F64x2;
        using fold_detail::load;
        using fold_detail::store;
        constexpr std::size_t MEAN = offsetof(VarianceState, mean);
        constexpr std::size_t M2 = offsetof(VarianceState, m2);
        constexpr std::size_t COUNT = offsetof(VarianceState, count);
        const uint64_t ca = load<uint64_t>(cell_a + COUNT) + 1;
        const uint64_t cb = load<uint64_t>(cell_b + COUNT) + 1;
        F64x2 mean{load<double>(cell_a + MEAN), load<double>(cell_b + MEAN)};
        F64x2 m2{load<double>(cell_a + M2), load<double>(cell_b + M2)};
        var_detail::fold_values(F64x2{var_detail::to_f64<T>(xa), var_detail::to_f64<T>(xb)},
                                F64x2{static_cast<double>(ca), static_cast<double>(cb)}, mean, m2);
        store(cell_a + MEAN, mean[0]);
        store(cell_a + M2, m2[0]);
        store(cell_a + COUNT, ca);
        store(cell_b + MEAN, mean[1]);
        store(cell_b + M2, m2[1]);
        store(cell_b + COUNT, cb);
    }

    // The pairwise combination of an earlier state a and a later state b
    // (the cell and a run, or lane i and lane i + step); the result replaces a.
    template <class Mean>
    static inline void merge(BasicVarianceState<Mean>& a, const BasicVarianceState<Mean>& b) noexcept {
        var_detail::merge_states(a, b);
    }

    // The output of a cell that folded n elements: m2 / (n - ddof), NaN when
    // n - ddof is not above 0; only m2 is read.
    template <class T>
    inline Out<T> finalize(const Acc<T>& s, uint64_t n) const noexcept {
        return finish<T>(s.m2, n);
    }

    // The output of a reduction over no elements: the finish of the zero state.
    template <class T>
    inline Out<T> empty_output() const noexcept {
        return finish<T>(0.0, 0);
    }

  private:
    // The variance in f64, then rounded once to the output type; the standard
    // deviation is the square root taken in the output precision (f32 for f16
    // output) of the variance rounded to that precision. For f16 the root is
    // taken before the rounding to f16, so a standard deviation that f16 can
    // hold is not lost to a variance that it cannot (f16 [-300, 300] has a
    // variance of 90000, beyond f16, and a standard deviation of 300).
    template <class T>
    inline Out<T> finish(double m2, uint64_t n) const noexcept {
        using O = Out<T>;
        const double d = static_cast<double>(n) - ddof;
        const bool degenerate = d <= 0.0;  // false for a NaN d: the quotient is NaN then
        if constexpr (std::is_same_v<O, double>) {
            if (degenerate) return std::bit_cast<double>(var_detail::F64_QUIET_NAN);
            const double v = m2 / d;
            return SQRT ? std::sqrt(v) : v;
        } else {
            float v32;
            if (degenerate) {
                v32 = std::bit_cast<float>(var_detail::F32_QUIET_NAN);
            } else {
                v32 = static_cast<float>(m2 / d);
                if (SQRT) v32 = std::sqrt(v32);
            }
            if constexpr (std::is_same_v<O, float>) {
                return v32;
            } else {
                return f32_to_f16(v32);
            }
        }
    }
};

using VarianceKernel = VarianceKernelBase<false>;
using StandardDeviationKernel = VarianceKernelBase<true>;

}  // namespace quv
