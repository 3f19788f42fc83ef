// Variance and standard deviation over any set of reduced axes: the one-pass
// accumulator (running mean, sum of squared deviations, count), its update
// element by element, the pairwise merge of two partial accumulators, the
// finish with a delta degrees of freedom, and the contiguous fast paths that
// the run folds of ops/reduce/reduce_fold.h take for them.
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
#include <string_view>
#include <type_traits>

#include "base/complex.h"
#include "base/f16.h"
#include "eval/elementwise_pipeline.h"
#include "ops/reduce/reduce_fold.h"

namespace quv {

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
// a bool (any non-zero byte, as the run folds load it) is 1.0.
template <class T>
inline double to_f64(T x) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        return x ? 1.0 : 0.0;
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

    static F64x2 pair(const T (&x)[16], std::size_t j) noexcept {
        return F64x2{to_f64<T>(x[2 * j]), to_f64<T>(x[2 * j + 1])};
    }

    void seed(const T (&x)[16]) noexcept {
        for (std::size_t j = 0; j < 8; ++j) init_values(pair(x, j), mean[j], m2[j]);
        count = 1;
    }

    void fold(const T (&x)[16]) noexcept {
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

// The accumulator and the folds that `VarianceKernel` and
// `StandardDeviationKernel` share: the run folds are instantiated once for
// this struct and serve both kernels.
struct VarianceFolds {
    template <class T>
    using Acc = std::conditional_t<var_detail::is_complex_v<T>, ComplexVarianceState, VarianceState>;
    // Sixteen-lane runs keep their lanes in vector form: real lanes two to
    // a vector, a complex lane's mean in one vector.
    template <class T>
    using Lanes16 = std::conditional_t<var_detail::is_complex_v<T>, var_detail::ComplexLanes16<T>,
                                       var_detail::RealLanes16<T>>;

    // The accumulator of x alone: the fold of x into the zero state, of which
    // only the additions of +0.0 remain (an element -0.0 gives a mean of
    // +0.0; an infinite or NaN element gives an m2 of NaN).
    template <class T>
    static inline Acc<T> init(T x) noexcept {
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
    static inline Acc<T> fold(Acc<T> s, T x) noexcept {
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
        return s;
    }

    // The folds of xa into the state at cell_a and of xb into the state at
    // cell_b, as one two-lane computation. Works on the cells' memory field
    // by field, so that no whole record is stored and read back.
    template <class T>
        requires(!var_detail::is_complex_v<T>)
    static inline void fold_pair(uint8_t* cell_a, uint8_t* cell_b, T xa, T xb) noexcept {
        using var_detail::F64x2;
        constexpr std::size_t MEAN = offsetof(VarianceState, mean);
        constexpr std::size_t M2 = offsetof(VarianceState, m2);
        constexpr std::size_t COUNT = offsetof(VarianceState, count);
        const uint64_t ca = load_acc<uint64_t>(cell_a + COUNT) + 1;
        const uint64_t cb = load_acc<uint64_t>(cell_b + COUNT) + 1;
        F64x2 mean{load_acc<double>(cell_a + MEAN), load_acc<double>(cell_b + MEAN)};
        F64x2 m2{load_acc<double>(cell_a + M2), load_acc<double>(cell_b + M2)};
        var_detail::fold_values(F64x2{var_detail::to_f64<T>(xa), var_detail::to_f64<T>(xb)},
                                F64x2{static_cast<double>(ca), static_cast<double>(cb)}, mean, m2);
        store_acc(cell_a + MEAN, mean[0]);
        store_acc(cell_a + M2, m2[0]);
        store_acc(cell_a + COUNT, ca);
        store_acc(cell_b + MEAN, mean[1]);
        store_acc(cell_b + M2, m2[1]);
        store_acc(cell_b + COUNT, cb);
    }

    // The pairwise combination of an earlier state a and a later state b
    // (the cell and a run, or lane i and lane i + step).
    template <class T>
    static inline Acc<T> merge(Acc<T> a, const Acc<T>& b) noexcept {
        var_detail::merge_states(a, b);
        return a;
    }
};

// `VarianceKernel` and `StandardDeviationKernel` share the accumulator and
// every fold; they differ only in their finish. Both hold `ddof` exactly as the
// caller gave it: it enters only the finish, as the divisor n - ddof.
template <bool SQRT>
struct VarianceKernelBase : VarianceFolds {
    using Folds = VarianceFolds;

    static constexpr std::string_view NAME = SQRT ? "StandardDeviation" : "Variance";
    static constexpr bool REFUSES_EMPTY_AXIS = true;
    static constexpr bool HAS_EMPTY_OUTPUT = true;

    template <class T>
    using Out = typename var_detail::VarOut<T>::type;
    template <class T>
    static constexpr bool FINALIZE_IS_IDENTITY = false;

    double ddof = 0.0;

    constexpr VarianceKernelBase(double d = 0.0) noexcept : ddof(d) {}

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

// The fast paths of the variance folds. Sixteen-lane runs (contiguous or
// strided) keep their lanes in the kernel's vector layout; each lane still
// sees exactly its own elements in order and the lanes merge by the same
// tree, so the bits are those of sixteen separate accumulators. Contiguous
// runs across cells fold two cells per step as one two-lane computation,
// when the input and the cells lie apart (else writing a cell could change
// an element not read yet).
template <class T>
struct ContigFolds<VarianceFolds, T> {
    using K = VarianceFolds;
    using Acc = K::Acc<T>;

    static bool across_cells(const FoldRunArgs<K>& a) noexcept {
        if constexpr (var_detail::is_complex_v<T>) {
            (void)a;
            return false;
        } else {
            // Position 0 initialises every cell: the generic loop.
            if (a.reduced_pos == 0) return false;
            const std::size_t len = a.len;
            const uint8_t* in = a.input.data();
            uint8_t* cells = a.cells.data();
            const auto in_begin = reinterpret_cast<std::uintptr_t>(in);
            const auto cells_begin = reinterpret_cast<std::uintptr_t>(cells);
            const bool apart =
                in_begin + len * sizeof(T) <= cells_begin || cells_begin + len * sizeof(Acc) <= in_begin;
            if (!apart) return false;
            std::size_t k = 0;
            for (; k + 2 <= len; k += 2) {
                uint8_t* cell = cells + k * sizeof(Acc);
                K::fold_pair<T>(cell, cell + sizeof(Acc), elementwise::load_element<T>(in + k * sizeof(T)),
                                elementwise::load_element<T>(in + (k + 1) * sizeof(T)));
            }
            for (; k < len; ++k) {
                uint8_t* cell = cells + k * sizeof(Acc);
                store_acc(cell, K::fold<T>(load_acc<Acc>(cell), elementwise::load_element<T>(in + k * sizeof(T))));
            }
            return true;
        }
    }

    static bool into_one_cell16(const FoldRunArgs<K>& a) noexcept { return lanes16(a, sizeof(T)); }
    static bool strided_into_one_cell16(const FoldRunArgs<K>& a) noexcept { return lanes16(a, a.strides[0]); }

    // Elements `step` bytes apart.
    static bool lanes16(const FoldRunArgs<K>& a, std::ptrdiff_t step) noexcept {
        const std::size_t len = a.len;
        const std::size_t full = len - len % 16;
        const uint8_t* in = a.input.data();
        auto element = [&](std::size_t k) {
            return elementwise::load_element<T>(in + static_cast<std::ptrdiff_t>(k) * step);
        };
        T block[16];
        auto gather = [&](std::size_t b) {
#pragma GCC unroll 16
            for (std::size_t j = 0; j < 16; ++j) block[j] = element(b + j);
        };
        K::Lanes16<T> lanes;
        gather(0);
        lanes.seed(block);
        for (std::size_t b = 16; b < full; b += 16) {
            gather(b);
            lanes.fold(block);
        }
        Acc acc = lanes.merged();
        for (std::size_t k = full; k < len; ++k) acc = K::fold<T>(acc, element(k));
        uint8_t* cell = a.cells.data();
        store_acc(cell, a.reduced_pos == 0 ? acc : K::merge<T>(load_acc<Acc>(cell), acc));
        return true;
    }
};

}  // namespace quv
