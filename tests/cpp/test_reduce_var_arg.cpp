// Variance, standard deviation, argmin and argmax kernels through the run
// folds: the worked examples of the folds and merges, the finish with ddof,
// ties and NaNs, and every accepted element type against a plain scalar
// reference under many tilings (a small stand-in for the engine's walk cuts
// each line into runs the way tiles would).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ops/reduce/arg_kernels.h"
#include "ops/reduce/var_kernels.h"

namespace quv {
namespace {

// The run-fold record and routine of a kernel: those of the kernel whose
// folds it uses (variance and standard deviation share theirs).
template <class K>
using Args = FoldRunArgs<FoldKernelOf<K>>;
template <class K>
using FoldFn = FoldRunFn<FoldKernelOf<K>>;

// An element as stored: one byte for bool, so that tests can hold any byte.
template <class T>
using X = std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>;

template <class T>
inline constexpr bool is_complex_v = std::is_same_v<T, Complex<float>> || std::is_same_v<T, Complex<double>>;

// Chooses the one-cell fold instantiation by run length: runs of at least 16 elements take the
// 16-lane form and shorter runs take the 1-lane form. The contiguity flag selects between the two
// template variants.
template <class T, class K, class F = FoldKernelOf<K>>
FoldFn<K> one_cell_fold(std::size_t len, bool contig) {
    if (len >= 16) {
        return contig ? &fold_run_into_one_cell_inner_loop<T, F, 16, true>
                      : &fold_run_into_one_cell_inner_loop<T, F, 16, false>;
    }
    return contig ? &fold_run_into_one_cell_inner_loop<T, F, 1, true>
                  : &fold_run_into_one_cell_inner_loop<T, F, 1, false>;
}

// Chooses the across-cells fold variant by contiguity alone. Run length plays no part here.
template <class T, class K, class F = FoldKernelOf<K>>
FoldFn<K> across_fold(bool contig) {
    return contig ? &fold_run_across_cells_inner_loop<T, F, true> : &fold_run_across_cells_inner_loop<T, F, false>;
}

// Builds a stored-element vector from doubles. f16 goes through f64_to_f16, and bool becomes a
// byte holding the value, so a test can write bytes such as 2 or 0xFF as true values.
template <class T>
std::vector<X<T>> of(std::initializer_list<double> v) {
    std::vector<X<T>> out;
    for (double d : v) {
        if constexpr (std::is_same_v<T, f16>) {
            out.push_back(f64_to_f16(d));
        } else if constexpr (std::is_same_v<T, bool>) {
            out.push_back(static_cast<uint8_t>(d));
        } else {
            out.push_back(static_cast<T>(d));
        }
    }
    return out;
}

// Draws one stored element. Integers, bools and floats each follow their own mix, so ties,
// full-range values and (when `specials` is set) NaN, infinities and -0.0 all appear.
template <class T>
X<T> random_element(std::mt19937& rng, bool specials) {
    if constexpr (std::is_same_v<T, bool>) {
        const uint32_t r = rng() % 4;
        // r of 0 or 2 gives 0, r of 1 gives 1, and r of 3 gives a byte from 1 to 255. So about a
        // quarter of the bools are true bytes other than 1, which the kernels must still read as
        // true.
        return static_cast<uint8_t>(r == 0 ? 0 : r == 1 ? 1 : r == 2 ? 0 : 1 + rng() % 255);
    } else if constexpr (std::is_integral_v<T>) {
        // Full range half the time, a few small values (many ties) otherwise.
        if (rng() % 2) return static_cast<T>((uint64_t{rng()} << 32) | rng());
        // Values 0 to 4 make long runs of equal elements, which exercises the first-index tie rule
        // of argmin and argmax.
        return static_cast<T>(rng() % 5);
    } else {
        double v = std::uniform_real_distribution<double>(-100, 100)(rng);
        if (rng() % 3 == 0) v = std::round(v / 25);  // ties
        if (specials) {
            // Each special has a 1-in-40 chance. NaN, +inf, -inf and -0.0 together replace about a
            // tenth of the values.
            const uint32_t r = rng() % 40;
            if (r == 0) v = NAN;
            if (r == 1) v = INFINITY;
            if (r == 2) v = -INFINITY;
            if (r == 3) v = -0.0;
        }
        if constexpr (std::is_same_v<T, f16>) {
            return f64_to_f16(v);
        } else if constexpr (is_complex_v<T>) {
            using P = decltype(T::re);
            // P is the component type. The real part comes from v (including any special), while
            // the imaginary part is a fresh finite draw.
            return T{static_cast<P>(v), static_cast<P>(std::uniform_real_distribution<double>(-100, 100)(rng))};
        } else {
            return static_cast<T>(v);
        }
    }
}

// One run into one cell, lanes by length as the engine picks them. The
// strided form reads the same elements from a buffer laid out backwards.
template <class T, class K, class Acc = typename K::template Acc<T>>
void fold_one_cell(const std::vector<X<T>>& xs, Acc& cell, uint64_t pos, std::ptrdiff_t pos_step = 1,
                   bool contig = true, std::size_t lanes = 0) {
    // The copy keeps the caller's vector intact. For the strided form the copy is reversed in
    // place.
    const std::size_t n = xs.size();
    std::vector<X<T>> buf = xs;
    const uint8_t* input = reinterpret_cast<const uint8_t*>(buf.data());
    std::ptrdiff_t stride = sizeof(X<T>);
    // Reversing the buffer, starting at its last element and stepping by minus one element means
    // the kernel still meets xs[0], xs[1], and so on in order. Only the memory direction changes,
    // so both forms must give the same cell.
    if (!contig) {
        std::reverse(buf.begin(), buf.end());
        input = reinterpret_cast<const uint8_t*>(buf.data() + (n - 1));
        stride = -static_cast<std::ptrdiff_t>(sizeof(X<T>));
    }
    // The record is laid out as: no context, the input span, one cell span, the element count,
    // then {input stride, cell stride 0, position step}, then the run's starting position. A cell
    // stride of 0 keeps every element on the same cell.
    Args<K> a{nullptr, {input, sizeof(X<T>)}, {reinterpret_cast<uint8_t*>(&cell), sizeof(Acc)}, n,
                  {stride, 0, pos_step}, pos};
    // lanes 0 lets the run length decide, as the engine would. 16 or 1 forces a form, so a test
    // can compare the two groupings on the same data.
    FoldFn<K> f = one_cell_fold<T, K>(lanes == 0 ? n : (lanes == 16 ? 16 : 1), contig);
    f(a);
}

template <class T>
VarianceState var_run(const std::vector<X<T>>& xs, std::size_t lanes = 0, bool contig = true) {
    VarianceState s;
    // The fill pattern stands for stale cell contents. A fold at position 0 must replace them
    // entirely, so any leftover byte would change the returned state.
    std::memset(&s, 0xA5, sizeof(s));
    fold_one_cell<T, VarianceKernel>(xs, s, 0, 1, contig, lanes);
    return s;
}

// ---- Variance: fold and merge examples -------------------------------------

template <class T>
class VarIntegerFold : public ::testing::Test {};
using VarFoldTypes = ::testing::Types<int16_t, uint16_t, uint32_t, int64_t, uint64_t>;
TYPED_TEST_SUITE(VarIntegerFold, VarFoldTypes);

// The 16-lane fold and the 1-lane fold group the additions differently. The test pins down both
// results exactly, so a change to either fold's order shows up as a changed bit.
TYPED_TEST(VarIntegerFold, SixteenLanesAndOneLaneGroupDifferently) {
    using T = TypeParam;
    // The sum is 58 and the mean is 58/16 = 3.625. The sum of squares is 338, so m2 = 338 - 16 *
    // 3.625^2 = 127.75.
    const auto xs = of<T>({6, 4, 2, 6, 2, 1, 2, 9, 9, 7, 2, 2, 0, 0, 3, 3});
    for (bool contig : {true, false}) {
        const VarianceState tree = var_run<T>(xs, 16, contig);
        EXPECT_EQ(tree.mean, 3.625);
        EXPECT_EQ(tree.m2, 127.75);
        EXPECT_EQ(tree.count, 16u);
        const VarianceState seq = var_run<T>(xs, 1, contig);
        EXPECT_EQ(seq.mean, 3.625);
        // The one-lane sequence rounds to one ulp above the exact m2, while the 16-lane tree lands
        // on it exactly.
        EXPECT_EQ(seq.m2, std::nextafter(127.75, 1000.0));
        EXPECT_EQ(seq.count, 16u);
    }
    // For 1 through 16 the mean is 8.5, and m2 = n(n^2 - 1)/12 = 16 * 255/12 = 340.
    const VarianceState ramp = var_run<T>(of<T>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(ramp.mean, 8.5);
    EXPECT_EQ(ramp.m2, 340.0);
    EXPECT_EQ(ramp.count, 16u);
}

TYPED_TEST(VarIntegerFold, RunIntoCellAtZeroAndLaterPositions) {
    using T = TypeParam;
    const auto run = of<T>({1, 2, 3});
    // The run {1, 2, 3} alone has mean 2 and m2 2, whatever the cell held before.
    VarianceState cell{123.0, 456.0, 3};
    fold_one_cell<T, VarianceKernel>(run, cell, 0);  // position 0 replaces whatever the cell holds
    EXPECT_EQ(cell.mean, 2.0);
    EXPECT_EQ(cell.m2, 2.0);
    EXPECT_EQ(cell.count, 3u);

    // Merging the run with a cell of three elements of mean 10 and m2 2: the new mean is (30 +
    // 6)/6 = 6. The new m2 is 2 + 2 + 8^2 * 3 * 3/6 = 100.
    cell = VarianceState{10.0, 2.0, 3};
    fold_one_cell<T, VarianceKernel>(run, cell, 4);
    EXPECT_EQ(cell.mean, 6.0);
    EXPECT_EQ(cell.m2, 100.0);
    EXPECT_EQ(cell.count, 6u);

    // A cell count above 2^32 checks that counts are 64-bit. The mean becomes ((2^32 + 5) * 10 +
    // 6)/(2^32 + 8), slightly under 10.
    cell = VarianceState{10.0, 2.0, (uint64_t{1} << 32) + 5};
    fold_one_cell<T, VarianceKernel>(run, cell, uint64_t{1} << 32);  // low 32 bits 0: still a merge
    EXPECT_EQ(cell.count, (uint64_t{1} << 32) + 8);
    EXPECT_EQ(cell.mean, 9.999999994412065);
    EXPECT_EQ(cell.m2, 195.99999986588955);

    // A count of 0 marks the cell empty even at a nonzero position, so its stale mean and m2 must
    // not enter the merge.
    cell = VarianceState{77.0, 88.0, 0};  // an empty cell takes the run unchanged
    fold_one_cell<T, VarianceKernel>(run, cell, 9);
    EXPECT_EQ(cell.mean, 2.0);
    EXPECT_EQ(cell.m2, 2.0);
    EXPECT_EQ(cell.count, 3u);
}

// Integers beyond 2^53 are rounded to double before they enter the fold. So equal rounded values
// give an m2 of exactly zero, rather than a small value from mixing exact and rounded terms.
TEST(VarFold, LargeIntegersRoundBeforeFolding) {
    const uint64_t two53 = uint64_t{1} << 53;
    for (std::size_t n : {3u, 20u}) {
        // 2^53 + 1 rounds to 2^53 under round-to-nearest-even, so every element is the same
        // double.
        const VarianceState a = var_run<int64_t>(std::vector<int64_t>(n, static_cast<int64_t>(two53 + 1)));
        EXPECT_EQ(a.mean, 9007199254740992.0);
        EXPECT_TRUE(a.m2 == 0.0 && !std::signbit(a.m2));
        // UINT64_MAX rounds up to 2^64, which is the expected mean.
        const VarianceState b = var_run<uint64_t>(std::vector<uint64_t>(n, ~uint64_t{0}));
        EXPECT_EQ(b.mean, 18446744073709551616.0);
        EXPECT_EQ(b.m2, 0.0);
    }
    // 2^53 and 2^53 + 1 both become 2^53, so the variance of the pair is 0 even though the
    // integers differ.
    EXPECT_EQ(var_run<uint64_t>({two53, two53 + 1}).m2, 0.0);
    EXPECT_EQ(var_run<int64_t>({static_cast<int64_t>(two53), static_cast<int64_t>(two53 + 1)}).m2, 0.0);
}

// merge treats a count-0 operand as absent on either side, so its mean and m2 (here 99) leave the
// other operand unchanged.
TEST(VarFold, MergeWithEmptyOperands) {
    VarianceState a{0.0, 0.0, 0};
    const VarianceState b{5.0, 3.0, 2};
    a = VarianceKernel::merge<double>(a, b);
    EXPECT_EQ(a.mean, 5.0);
    EXPECT_EQ(a.m2, 3.0);
    EXPECT_EQ(a.count, 2u);
    a = VarianceKernel::merge<double>(a, VarianceState{99.0, 99.0, 0});
    EXPECT_EQ(a.mean, 5.0);
    EXPECT_EQ(a.count, 2u);
}

// init turns -0.0 into +0.0 for the mean and m2. An infinite element gives m2 NaN, so any variance
// over it comes out NaN.
TEST(VarFold, InitTurnsNegativeZeroAndFlagsNonFinite) {
    const VarianceState z = VarianceKernel::init<double>(-0.0);
    EXPECT_FALSE(std::signbit(z.mean));
    EXPECT_FALSE(std::signbit(z.m2));
    const VarianceState inf = VarianceKernel::init<double>(INFINITY);
    EXPECT_EQ(inf.mean, INFINITY);
    EXPECT_TRUE(std::isnan(inf.m2));
    const ComplexVarianceState c = VarianceKernel::init<Complex<double>>({-0.0, -0.0});
    EXPECT_FALSE(std::signbit(c.mean.re));
    EXPECT_FALSE(std::signbit(c.mean.im));
    EXPECT_FALSE(std::signbit(c.m2));
}

// Run lengths around the lane thresholds: the contiguous and strided forms
// agree to the bit, and both stay close to the exact variance.
TEST(VarFold, RunLengthsAroundTheLaneThreshold) {
    // The fixed seed makes failures repeatable. The lengths sit around the 16-lane boundary and
    // its multiples, where the fold switches form or leaves a tail.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-1e3, 1e3);
    for (std::size_t n : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 100u}) {
        std::vector<double> xs(n);
        for (double& x : xs) x = dist(rng);
        const VarianceState c = var_run<double>(xs, 0, true);
        const VarianceState s = var_run<double>(xs, 0, false);
        // The contiguous and strided forms of the same run must agree in every byte of the state,
        // not just approximately.
        EXPECT_EQ(std::memcmp(&c, &s, sizeof c), 0) << n;
        // The reference is a two-pass mean and m2 in long double, checked against m2 with a
        // relative tolerance of 1e-12 plus a small absolute floor.
        long double mean = 0;
        for (double x : xs) mean += x;
        mean /= n;
        long double m2 = 0;
        for (double x : xs) m2 += (x - mean) * (x - mean);
        EXPECT_EQ(c.count, n);
        EXPECT_NEAR(c.m2, static_cast<double>(m2), 1e-12 * static_cast<double>(m2) + 1e-9) << n;
    }
}

// The variance kernel without its contiguous fast paths (they belong to the
// shared variance folds, which this kernel does not name): the run folds
// then keep sixteen separate accumulators and fold one cell at a time, the
// plain form of the same computation.
struct LaneByLaneVariance : VarianceKernel {
    using Folds = LaneByLaneVariance;
};

template <class T>
class VarPairedLanes : public ::testing::Test {};
using VarTypes = ::testing::Types<bool, uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t, uint64_t, int64_t, f16,
                                  float, double, Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(VarPairedLanes, VarTypes);

// Checks that the paired-lane fast paths of VarianceKernel store exactly the bits of the plain
// sixteen separate lanes. This is done for fresh cells (position 0) and for merges into a
// non-empty cell.
TYPED_TEST(VarPairedLanes, SameBitsAsSixteenSeparateLanes) {
    using T = TypeParam;
    std::mt19937 rng(21);
    // The lengths start at 16 so the 16-lane form is chosen, and include lengths just around
    // multiples of 16 for the tails.
    for (std::size_t n : {16u, 17u, 31u, 32u, 33u, 48u, 63u, 64u, 65u, 200u}) {
        std::vector<X<T>> xs(n);
        for (auto& x : xs) {
            const uint64_t r = (uint64_t{rng()} << 32) | rng();
            if constexpr (is_complex_v<T>) {
                x = random_element<T>(rng, false);
            } else if constexpr (std::is_same_v<T, f16>) {
                x.bits = static_cast<uint16_t>(r & 0xBBFF);  // finite values
            } else if constexpr (std::is_same_v<T, float>) {
                // Float and double inputs are scaled integers, which keeps them finite with a wide
                // spread of magnitudes.
                x = static_cast<float>(static_cast<int32_t>(r)) * 1e-3f;
            } else if constexpr (std::is_same_v<T, double>) {
                x = static_cast<double>(static_cast<int64_t>(r)) * 1e-9;
            } else {
                x = static_cast<X<T>>(r);  // every bit pattern (bool: any byte)
            }
        }
        using Acc = typename VarianceKernel::template Acc<T>;
        for (bool contig : {true, false}) {
            Acc paired{}, separate{};
            fold_one_cell<T, VarianceKernel>(xs, paired, 0, 1, contig);
            fold_one_cell<T, LaneByLaneVariance>(xs, separate, 0, 1, contig);
            EXPECT_EQ(std::memcmp(&paired, &separate, sizeof paired), 0) << n;
            // And merged into a cell that already holds elements.
            Acc c1{}, c2{};
            if constexpr (is_complex_v<T>) {
                // Complex cells hold a complex mean. The starting state, with count 7 and mean 3.5
                // (plus -1i for complex), is the same for both kernels.
                c1 = c2 = Acc{{3.5, -1.0}, 12.25, 7};
            } else {
                c1 = c2 = Acc{3.5, 12.25, 7};
            }
            // Position 7 is nonzero and the cell's count is 7, so the run merges into the cell
            // instead of replacing it.
            fold_one_cell<T, VarianceKernel>(xs, c1, 7, 1, contig);
            fold_one_cell<T, LaneByLaneVariance>(xs, c2, 7, 1, contig);
            EXPECT_EQ(std::memcmp(&c1, &c2, sizeof c1), 0) << n;
        }
    }
}

// Folds two rows across n cells at positions 0 and 1. The first row initialises each cell and the
// second merges into it. The paired and separate kernels must leave byte-identical cells, specials
// included.
TYPED_TEST(VarPairedLanes, AcrossCellsTwoAtATimeSameBits) {
    using T = TypeParam;
    std::mt19937 rng(22);
    for (std::size_t n : {1u, 2u, 3u, 8u, 33u}) {
        std::vector<X<T>> row0(n), row1(n);
        for (auto& x : row0) x = random_element<T>(rng, true);
        for (auto& x : row1) x = random_element<T>(rng, true);
        std::vector<typename VarianceKernel::template Acc<T>> paired(n), separate(n);
        auto fold_rows = [&]<class K>(K, auto& cells) {
            for (const auto* row : {&row0, &row1}) {
                // The input stride is one element, the cell stride is one accumulator, and the
                // position step is 0. Every element of a row carries the row's position.
                Args<K> a{nullptr, {reinterpret_cast<const uint8_t*>(row->data()), n * sizeof(X<T>)},
                          {reinterpret_cast<uint8_t*>(cells.data()), n * sizeof(paired[0])}, n,
                          {sizeof(X<T>), sizeof(paired[0]), 0}, row == &row0 ? 0u : 1u};
                fold_run_across_cells_inner_loop<T, FoldKernelOf<K>, true>(a);
            }
        };
        fold_rows(VarianceKernel{}, paired);
        fold_rows(LaneByLaneVariance{}, separate);
        EXPECT_EQ(std::memcmp(paired.data(), separate.data(), n * sizeof(paired[0])), 0) << n;
    }
}

// Input bytes that lie inside the cells: each cell is folded before the next
// element is read, as one cell at a time would.
TEST(VarFold, AcrossCellsOverlappingInput) {
    // The spans and strides treat each cell as 24 bytes. Element k is read at byte 24 + 8k and
    // folded into cell k at byte 24k.
    std::vector<VarianceState> a(6), b(6);
    auto fold_overlapping = [&]<class K>(K, std::vector<VarianceState>& cells) {
        // Cell i starts with mean i, m2 1 and count 2 + i, so every cell is non-empty and position
        // 3 merges.
        for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = VarianceState{double(i), 1.0, 2 + i};
        auto* bytes = reinterpret_cast<uint8_t*>(cells.data());
        // Elements 1 to 3 lie inside cells 1 and 2. Element 2 reads bytes that the fold of element
        // 1 into cell 1 has just rewritten, so only a strict fold-then-read order reproduces the
        // lane-by-lane bytes.
        Args<K> args{nullptr, {bytes + 24, 120}, {bytes, 144}, 4, {8, 24, 0}, 3};
        fold_run_across_cells_inner_loop<double, FoldKernelOf<K>, true>(args);
    };
    fold_overlapping(VarianceKernel{}, a);
    fold_overlapping(LaneByLaneVariance{}, b);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(VarianceState)), 0);
}

// ---- Variance: finish -----------------------------------------------------

template <class K, class T>
auto finish_of(const std::vector<X<T>>& xs, double ddof) {
    // The accumulator starts filled with a pattern and is folded at position 0, so finalize only
    // sees what the fold wrote.
    const auto s = [&] {
        typename K::template Acc<T> acc;
        std::memset(static_cast<void*>(&acc), 0x5A, sizeof acc);
        fold_one_cell<T, VarianceKernel>(xs, acc, 0);
        return acc;
    }();
    // finalize takes the element count separately from the state, and the kernel is built with the
    // ddof to apply.
    return K{ddof}.template finalize<T>(s, xs.size());
}

template <class T>
auto var_fin(const std::vector<X<T>>& xs, double ddof) {
    return finish_of<VarianceKernel, T>(xs, ddof);
}
template <class T>
auto std_fin(const std::vector<X<T>>& xs, double ddof) {
    return finish_of<StandardDeviationKernel, T>(xs, ddof);
}

template <class T>
double var_of(const std::vector<X<T>>& xs, double ddof = 0.0) {
    return static_cast<double>(var_fin<T>(xs, ddof));
}
template <class T>
double std_of(const std::vector<X<T>>& xs, double ddof = 0.0) {
    return static_cast<double>(std_fin<T>(xs, ddof));
}

// For {2, 4, 4, 4, 5, 5, 7, 9} the mean is 5 and m2 is 32. With ddof 0 the variance is 32/8 = 4
// and the deviation is 2; with ddof 1 the variance is 32/7.
TEST(VarFinish, WorkedExamplesAndDdof) {
    const auto xs = of<double>({2, 4, 4, 4, 5, 5, 7, 9});
    EXPECT_EQ(var_of<double>(xs), 4.0);
    EXPECT_EQ(std_of<double>(xs), 2.0);
    EXPECT_EQ(var_of<double>(xs, 1.0), 32.0 / 7.0);
    // For {1, 2, 3}, m2 is 2. ddof -1 divides by 4 to give 0.5, ddof 2.5 divides by 0.5 to give 4,
    // and ddof -inf divides by infinity to give 0. A NaN ddof gives NaN.
    EXPECT_EQ(var_of<double>(of<double>({1, 2, 3}), -1.0), 0.5);
    EXPECT_EQ(var_of<double>(of<double>({1, 2, 3}), 2.5), 4.0);  // m2 2 over 0.5
    EXPECT_EQ(var_of<double>(of<double>({1, 2, 3}), -INFINITY), 0.0);
    EXPECT_TRUE(std::isnan(var_of<double>(of<double>({1, 2, 3}), NAN)));

    const auto fxs = of<float>({2, 4, 4, 4, 5, 5, 7, 9});
    // For float input the finish rounds to float, and the deviation is the float root of that
    // float variance.
    EXPECT_EQ(var_fin<float>(fxs, 1.0), static_cast<float>(32.0 / 7.0));
    EXPECT_EQ(std_fin<float>(fxs, 1.0), std::sqrt(static_cast<float>(32.0 / 7.0)));
}

// The divisor is n - ddof. When it is at most zero the result is the canonical quiet NaN of each
// output type, for variance and deviation alike.
TEST(VarFinish, DegenerateDivisorGivesTheCanonicalNaN) {
    // One element per cell: +0.0 below ddof 1, NaN from ddof 1 on.
    for (double ddof : {0.0, 0.5, -3.0}) {
        const double v = var_of<double>(of<double>({7.5}), ddof);
        EXPECT_TRUE(v == 0.0 && !std::signbit(v));
    }
    for (double ddof : {1.0, 2.0, static_cast<double>(INFINITY)}) {
        // One element has m2 0, and with ddof 1 or more the divisor is 0 or below. Positive
        // infinity as ddof is included.
        EXPECT_EQ(std::bit_cast<uint64_t>(var_of<double>(of<double>({7.5}), ddof)), 0x7FF8000000000000u);
        EXPECT_EQ(std::bit_cast<uint64_t>(std_of<double>(of<double>({7.5}), ddof)), 0x7FF8000000000000u);
        EXPECT_EQ(std::bit_cast<uint32_t>(var_fin<float>(of<float>({1}), ddof)), 0x7FC00000u);
        // Complex float input gives a float output, so the NaN bits are those of a float.
        EXPECT_EQ(std::bit_cast<uint32_t>(std_fin<Complex<float>>({{1, 2}}, ddof)),
                  0x7FC00000u);
        EXPECT_EQ(var_fin<f16>(of<f16>({1}), ddof).bits, 0x7E00);
        EXPECT_EQ(std_fin<f16>(of<f16>({1}), ddof).bits, 0x7E00);
    }
}

TEST(VarFinish, EmptyOutput) {
    // empty_output is the result for a cell with no elements, where the divisor is 0 - ddof. ddof
    // 0 and positive ddof give the canonical NaN of the output type, and a NaN ddof gives NaN.
    EXPECT_EQ(std::bit_cast<uint64_t>(VarianceKernel{0.0}.empty_output<int32_t>()), 0x7FF8000000000000u);
    EXPECT_EQ(std::bit_cast<uint64_t>(StandardDeviationKernel{0.0}.empty_output<double>()), 0x7FF8000000000000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(VarianceKernel{2.0}.empty_output<Complex<float>>()), 0x7FC00000u);
    EXPECT_EQ(VarianceKernel{0.0}.empty_output<f16>().bits, 0x7E00);
    EXPECT_TRUE(std::isnan(VarianceKernel{NAN}.empty_output<double>()));
    // A negative ddof makes the divisor positive over an m2 of 0, so the result is +0.0 with a
    // clear sign bit in every output type.
    const double neg = VarianceKernel{-1.0}.empty_output<bool>();
    EXPECT_TRUE(neg == 0.0 && !std::signbit(neg));
    EXPECT_EQ(std::bit_cast<uint32_t>(StandardDeviationKernel{-1.0}.empty_output<float>()), 0u);
    EXPECT_EQ(StandardDeviationKernel{-1.0}.empty_output<f16>().bits, 0x0000);
}

TEST(VarFinish, IntegerExtremesAndBools) {
    // For {0, 255} the mean is 127.5, so the variance is 127.5^2 = 16256.25 with no integer
    // overflow in the deviations.
    EXPECT_EQ(var_of<uint8_t>({0, 255}), 16256.25);
    EXPECT_EQ(std_of<uint8_t>({0, 255}), 127.5);
    EXPECT_EQ(var_of<int8_t>({0, -1}), 0.25);
    EXPECT_EQ(std_of<int8_t>({0, -1}), 0.5);
    EXPECT_EQ(var_of<int8_t>({-128, 127}), 16256.25);
    EXPECT_EQ(std_of<int8_t>({-128, 127}), 127.5);
    EXPECT_EQ(std_of<int16_t>({-32768, 32767}), 32767.5);
    EXPECT_EQ(var_of<int16_t>({-32768, 32767}), 32767.5 * 32767.5);
    EXPECT_EQ(std_of<uint16_t>({0, 65535}), 32767.5);
    // For {0, 2^32 - 1} the deviation is 2^31 - 0.5. Its square, 2^62 - 2^31 + 0.25, rounds in
    // double to 2^62 - 2^31.
    const double v32 = std::ldexp(1.0, 62) - std::ldexp(1.0, 31);
    EXPECT_EQ(var_of<uint32_t>({0, 0xFFFFFFFFu}), v32);
    EXPECT_EQ(std_of<uint32_t>({0, 0xFFFFFFFFu}), std::ldexp(1.0, 31) - 0.5);
    EXPECT_EQ(var_of<int32_t>({INT32_MIN, INT32_MAX}), v32);
    // INT64_MAX rounds to 2^63, so the pair is treated as -2^63 and 2^63: the mean is 0, the
    // variance is 2^126 and the deviation is 2^63. UINT64_MAX gives the same via 0 and 2^64.
    EXPECT_EQ(var_of<int64_t>({INT64_MIN, INT64_MAX}), std::ldexp(1.0, 126));
    EXPECT_EQ(std_of<int64_t>({INT64_MIN, INT64_MAX}), std::ldexp(1.0, 63));
    EXPECT_EQ(var_of<uint64_t>({0, UINT64_MAX}), std::ldexp(1.0, 126));
    EXPECT_EQ(std_of<uint64_t>({0, UINT64_MAX}), std::ldexp(1.0, 63));
    EXPECT_EQ(var_of<int32_t>({5, 5, 5, 5}), 0.0);

    EXPECT_EQ(var_of<bool>({1, 0, 1, 0}), 0.25);
    EXPECT_EQ(std_of<bool>({1, 0, 1, 0}), 0.5);
    // Any non-zero byte is true: 2 and 0xFF count as 1.0.
    EXPECT_EQ(var_of<bool>({2, 0, 0xFF, 0}), 0.25);
    // All four bytes are non-zero, so every element is 1 and the variance is 0.
    EXPECT_EQ(var_of<bool>({2, 1, 0x80, 3}), 0.0);
    // Eighteen elements fill the 16-lane form with a two-element tail. Non-one true bytes appear
    // both in the lanes and in the tail.
    const std::vector<uint8_t> many = {7, 0, 1, 0, 200, 0, 1, 0, 9, 0, 1, 0, 1, 0, 1, 0, 4, 0};  // 16 lanes + tail
    const std::vector<uint8_t> plain = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
    EXPECT_EQ(var_of<bool>(many), var_of<bool>(plain));
    EXPECT_EQ(var_of<bool>(many), 0.25);
}

TEST(VarFinish, ZerosAndNonFiniteElements) {
    // Twenty zeros of either sign give a variance of exactly +0.0, which relies on init clearing
    // the sign of -0.0.
    for (double z : {0.0, -0.0}) {
        const double v = var_of<double>(std::vector<double>(20, z));
        EXPECT_TRUE(v == 0.0 && !std::signbit(v));
    }
    // An infinite or NaN element, in either the real or the imaginary part, makes the variance
    // NaN.
    EXPECT_TRUE(std::isnan(var_of<double>(of<double>({1, INFINITY, 2}))));
    EXPECT_TRUE(std::isnan(var_of<float>(of<float>({1, 2, NAN}))));
    EXPECT_TRUE(std::isnan(var_of<Complex<double>>({{1, 0}, {2, INFINITY}})));
    // The mean is 0 but each squared deviation is 1e600, which overflows double to infinity.
    EXPECT_EQ(var_of<double>(of<double>({1e300, -1e300})), INFINITY);
}

TEST(VarFinish, HalfPrecision) {
    // The standard deviation is taken before the rounding to f16: the
    // variance 90000 overflows f16, the standard deviation 300 does not.
    EXPECT_EQ(var_fin<f16>(of<f16>({-300, 300}), 0.0).bits, 0x7C00);
    // The f16 deviation must equal 300 rounded to f16.
    EXPECT_EQ(std_fin<f16>(of<f16>({-300, 300}), 0.0).bits, f64_to_f16(300.0).bits);
    // Likewise a variance below the smallest f16 subnormal keeps its root:
    // 0 and 2^-14 have variance 2^-30 (f16 zero) and deviation 2^-15.
    const auto small = of<f16>({0.0, std::ldexp(1.0, -14)});
    EXPECT_EQ(var_fin<f16>(small, 0.0).bits, 0x0000);
    EXPECT_EQ(std_fin<f16>(small, 0.0).bits, f64_to_f16(std::ldexp(1.0, -15)).bits);
    // For the worked example in f16, the variance 4 rounds to f16 4 and the deviation is exactly
    // 2.
    EXPECT_EQ(var_fin<f16>(of<f16>({2, 4, 4, 4, 5, 5, 7, 9}), 0.0).bits, f64_to_f16(4.0).bits);
    EXPECT_EQ(std_fin<f16>(of<f16>({2, 4, 4, 4, 5, 5, 7, 9}), 0.0).bits, 0x4000);
    // The variance reaches f16 through f32, the deviation through the f32 root.
    const auto xs = of<f16>({0.1, 0.7, 3.3, 2.25, 1000, -7.5, 0.001});
    std::vector<double> wide;
    for (auto x : xs) wide.push_back(f16_to_f32(x));
    const double v = var_of<double>(wide);
    EXPECT_EQ(var_fin<f16>(xs, 0.0).bits, f32_to_f16(static_cast<float>(v)).bits);
    EXPECT_EQ(std_fin<f16>(xs, 0.0).bits,
              f32_to_f16(std::sqrt(static_cast<float>(v))).bits);
}

// Over 200 random float lines of 3 to 42 elements, the deviation must have the same bits as sqrtf
// of the variance that finalize returns.
TEST(VarFinish, SinglePrecisionRootIsOfTheRoundedVariance) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-10.f, 10.f);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<float> xs(3 + trial % 40);
        for (float& x : xs) x = dist(rng);
        const float v = var_fin<float>(xs, 0.0);
        EXPECT_EQ(std::bit_cast<uint32_t>(std_fin<float>(xs, 0.0)),
                  std::bit_cast<uint32_t>(std::sqrt(v)));
    }
}

TEST(VarFinish, ComplexInputs) {
    // For {1+i, 3+3i} the mean is 2+2i. Each deviation has squared modulus 2, so m2 is 4 and the
    // variance is 2. {1+i, -1-i} has mean 0 and the same variance.
    EXPECT_EQ(var_of<Complex<double>>({{1, 1}, {3, 3}}), 2.0);
    EXPECT_EQ(var_of<Complex<double>>({{1, 1}, {-1, -1}}), 2.0);
    EXPECT_EQ(var_fin<Complex<float>>({{1, 1}, {-1, -1}}, 0.0), 2.0f);
    // One complex element with ddof 1 hits the zero divisor and gives NaN. With ddof 0 it gives 0.
    EXPECT_TRUE(std::isnan(var_of<Complex<double>>({{1, 1}}, 1.0)));
    EXPECT_EQ(var_of<Complex<double>>({{1, 1}}, 0.0), 0.0);

    // The merge moves the mean by a full complex product: an infinite part of
    // the difference makes the other part NaN.
    ComplexVarianceState a{{0.0, 0.0}, 0.0, 1};
    a = VarianceKernel::merge<Complex<double>>(a, ComplexVarianceState{{INFINITY, 0.0}, 0.0, 1});
    EXPECT_EQ(a.mean.re, INFINITY);
    // The mean moves by a full complex product. The infinite real part of the difference meets the
    // zero imaginary part, which turns the imaginary mean into NaN.
    EXPECT_TRUE(std::isnan(a.mean.im));
    EXPECT_EQ(a.count, 2u);

    // Zero imaginary parts give the real kernel's bits; real and imaginary
    // parts exchanged give the same output; complex f32 std is the f32 root of
    // the f32 variance.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> dist(-50, 50);
    for (std::size_t n : {1u, 5u, 15u, 16u, 17u, 33u, 64u, 70u}) {
        std::vector<double> re(n);
        std::vector<Complex<double>> c(n), swapped(n), imag_only(n);
        std::vector<float> ref32(n);
        std::vector<Complex<float>> c32(n);
        for (std::size_t i = 0; i < n; ++i) {
            re[i] = dist(rng);
            // The imaginary parts alternate +0.0 and -0.0, so the test also checks that the sign
            // of a zero imaginary part cannot reach the result.
            const double im = i % 2 ? 0.0 : -0.0;
            c[i] = {re[i], im};
            swapped[i] = {dist(rng), dist(rng)};
            imag_only[i] = {0.0, re[i]};
            ref32[i] = static_cast<float>(re[i]);
            c32[i] = {ref32[i], 0.0f};
        }
        // With zero imaginary parts the complex variance must carry the real kernel's exact bits.
        // Moving the values into the imaginary part must give the same bits too.
        EXPECT_EQ(std::bit_cast<uint64_t>(var_of<Complex<double>>(c)), std::bit_cast<uint64_t>(var_of<double>(re)));
        EXPECT_EQ(std::bit_cast<uint64_t>(var_of<Complex<double>>(imag_only)),
                  std::bit_cast<uint64_t>(var_of<double>(re)));
        EXPECT_EQ(std::bit_cast<uint32_t>(var_fin<Complex<float>>(c32, 1.0)),
                  std::bit_cast<uint32_t>(var_fin<float>(ref32, 1.0)));
        std::vector<Complex<double>> exchanged(n);
        for (std::size_t i = 0; i < n; ++i) exchanged[i] = {swapped[i].im, swapped[i].re};
        // Exchanging real and imaginary parts only has to give an equal value, not the same bits.
        EXPECT_EQ(var_of<Complex<double>>(swapped), var_of<Complex<double>>(exchanged));
        const float v = var_fin<Complex<float>>(c32, 0.0);
        EXPECT_EQ(std::bit_cast<uint32_t>(std_fin<Complex<float>>(c32, 0.0)),
                  std::bit_cast<uint32_t>(std::sqrt(v)));
    }
}

// ---- Argmin and argmax: element and merge rules ----------------------------

template <class T, class K>
ArgState<T> arg_run(const std::vector<X<T>>& xs, ArgState<T> cell, uint64_t pos, std::ptrdiff_t pos_step = 1,
                    bool contig = true, std::size_t lanes = 0) {
    // Folds the run into the given starting cell with the arg kernel K and returns the updated
    // cell. The position and step give each element's index.
    fold_one_cell<T, K>(xs, cell, pos, pos_step, contig, lanes);
    return cell;
}

template <class T>
ArgState<T> argmax_run(const std::vector<X<T>>& xs, ArgState<T> cell, uint64_t pos, std::ptrdiff_t pos_step = 1,
                       bool contig = true, std::size_t lanes = 0) {
    return arg_run<T, ArgMaxKernel>(xs, cell, pos, pos_step, contig, lanes);
}
template <class T>
ArgState<T> argmin_run(const std::vector<X<T>>& xs, ArgState<T> cell, uint64_t pos, std::ptrdiff_t pos_step = 1,
                       bool contig = true, std::size_t lanes = 0) {
    return arg_run<T, ArgMinKernel>(xs, cell, pos, pos_step, contig, lanes);
}

// The run {3, 7, 7, 1} at position 10 with step 2 has indices 10, 12, 14 and 16, so its maximum 7
// sits first at 12. Each case below traces how that meets the starting cell, which holds index 5
// and value 7.
TEST(ArgFold, OneLaneWorkedExamples) {
    for (bool contig : {true, false}) {
        const auto run = of<int32_t>({3, 7, 7, 1});
        ArgState<int32_t> c = argmax_run<int32_t>(run, {5, 7}, 10, 2, contig);
        EXPECT_EQ(c.index, 5u);  // run's best (12, 7) ties, the smaller index stays
        c = argmax_run<int32_t>(run, {5, 7}, 1, 2, contig);
        // At position 1 with step 2 the run's maximum 7 is at index 3. That ties the cell's 7 at
        // index 5, and the smaller index wins.
        EXPECT_EQ(c.index, 3u);
        c = argmax_run<int32_t>(of<int32_t>({3, 7, 9, 1}), {5, 7}, 10, 2, contig);
        // The maximum 9 at index 14 beats the cell's 7, so both index and value are replaced.
        EXPECT_EQ(c.index, 14u);
        EXPECT_EQ(c.value, 9);
        // Position 0 overwrites whatever the cell holds.
        c = argmin_run<int32_t>(run, {99, -1000}, 0, 1, contig);
        EXPECT_EQ(c.index, 3u);
        EXPECT_EQ(c.value, 1);
        // A position step of 0 gives every element the run's position.
        c = argmin_run<int32_t>(run, {0, 0}, 0, 0, contig);
        EXPECT_EQ(c.index, 0u);
        EXPECT_EQ(c.value, 1);
    }
}

// A run starting at 2^32 - 3 places its maximum (element 5) at index 2^32 + 2, which needs all 64
// bits of the position. Lengths 6 and 20 take the 1-lane and 16-lane forms.
TEST(ArgFold, PositionsAreSixtyFourBit) {
    const uint64_t p = (uint64_t{1} << 32) - 3;
    std::vector<double> xs(20, 0.0);
    xs[5] = 1.0;
    for (std::size_t n : {6u, 20u}) {
        std::vector<double> run(xs.begin(), xs.begin() + n);
        const ArgState<double> c = argmax_run<double>(run, {0, -1.0}, p);
        EXPECT_EQ(c.index, (uint64_t{1} << 32) + 2);
    }
    // Position 2^32 is not 0: the run merges into its cell.
    const ArgState<double> kept = argmax_run<double>({1.0, 2.0}, {7, 5.0}, uint64_t{1} << 32);
    EXPECT_EQ(kept.index, 7u);
}

TEST(ArgFold, MergeRule) {
    // Argmax tie between index 5 and 3 at value 7: the smaller index, 3, wins whichever operand
    // holds it.
    ArgState<int32_t> e{5, 7};
    e = ArgMaxKernel::merge<int32_t>(e, ArgState<int32_t>{3, 7});
    EXPECT_EQ(e.index, 3u);
    e = {5, 7};
    e = ArgMaxKernel::merge<int32_t>(e, ArgState<int32_t>{9, 7});
    EXPECT_EQ(e.index, 5u);
    e = {5, 7};
    // For argmin the incoming 6 is below the cell's 7, so its index 9 replaces the cell's.
    e = ArgMinKernel::merge<int32_t>(e, ArgState<int32_t>{9, 6});
    EXPECT_EQ(e.index, 9u);

    // NaNs: a NaN outranks a number in either operand; of two NaNs the smaller
    // position wins, whichever operand holds it.
    ArgState<double> d{5, NAN};
    d = ArgMaxKernel::merge<double>(d, ArgState<double>{1, INFINITY});
    EXPECT_EQ(d.index, 5u);
    d = {5, 1.0};
    d = ArgMinKernel::merge<double>(d, ArgState<double>{9, NAN});
    EXPECT_EQ(d.index, 9u);
    d = {5, NAN};
    d = ArgMinKernel::merge<double>(d, ArgState<double>{9, NAN});
    EXPECT_EQ(d.index, 5u);
    d = {5, NAN};
    d = ArgMaxKernel::merge<double>(d, ArgState<double>{3, NAN});
    EXPECT_EQ(d.index, 3u);
    // Signed zeros are equal.
    d = {5, -0.0};
    d = ArgMaxKernel::merge<double>(d, ArgState<double>{2, 0.0});
    EXPECT_EQ(d.index, 2u);
}

// f16 order follows its bit patterns by sign and magnitude, not raw unsigned bits. Every NaN
// pattern, with either sign or payload, ranks above all numbers for both argmax and argmin.
TEST(ArgFold, HalfPrecisionOrderOnBitPatterns) {
    using H = f16;
    auto h = [](uint16_t b) { return H{b}; };
    // NaN patterns outrank everything; infinities are ordinary values.
    for (uint16_t pattern : {0x7C01, 0x7E00, 0xFE00, 0xFFFF}) {
        EXPECT_EQ(argmax_run<H>({h(0x7C00), h(pattern), h(0x3C00)}, {}, 0).index, 1u);
        EXPECT_EQ(argmin_run<H>({h(0xFC00), h(pattern), h(0x3C00)}, {}, 0).index, 1u);
    }
    // -inf and +inf compare as ordinary extreme values.
    EXPECT_EQ(argmax_run<H>({h(0xFC00), h(0x7C00)}, {}, 0).index, 1u);
    EXPECT_EQ(argmin_run<H>({h(0xFC00), h(0x7C00)}, {}, 0).index, 0u);
    // +0 and -0 tie, so the first position wins for both argmax and argmin.
    EXPECT_EQ(argmax_run<H>({h(0x8000), h(0x0000)}, {}, 0).index, 0u);
    EXPECT_EQ(argmin_run<H>({h(0x0000), h(0x8000)}, {}, 0).index, 0u);
    EXPECT_EQ(argmin_run<H>({h(0x0001), h(0x8000)}, {}, 0).index, 1u);  // -0 < smallest subnormal
    EXPECT_EQ(argmin_run<H>({h(0xBC00), h(0xC000)}, {}, 0).index, 1u);  // -2 < -1
    EXPECT_EQ(argmax_run<H>({h(0xBC00), h(0xC000)}, {}, 0).index, 0u);
    EXPECT_EQ(argmax_run<H>({h(0x3C00), h(0x4000), h(0x3E00)}, {}, 0).index, 1u);
}

// Ties go to the first position. The integer cases check signed extremes and unsigned comparison,
// where 0x80000000 is above 0x7FFFFFFF.
TEST(ArgFold, TiesIntegersAndBools) {
    EXPECT_EQ(argmax_run<int32_t>({5, 7, 7}, {}, 0).index, 1u);
    EXPECT_EQ(argmin_run<int32_t>({3, 1, 1}, {}, 0).index, 1u);
    EXPECT_EQ(argmin_run<int8_t>({0, -128, -128}, {}, 0).index, 1u);
    EXPECT_EQ(argmax_run<uint64_t>({0, UINT64_MAX}, {}, 0).index, 1u);
    EXPECT_EQ(argmin_run<int64_t>({INT64_MAX, INT64_MIN, 0}, {}, 0).index, 1u);
    EXPECT_EQ(argmax_run<uint32_t>({0x7FFFFFFFu, 0x80000000u}, {}, 0).index, 1u);

    EXPECT_EQ(argmax_run<bool>({0, 0}, {}, 0).index, 0u);
    EXPECT_EQ(argmin_run<bool>({1, 1}, {}, 0).index, 0u);
    EXPECT_EQ(argmax_run<bool>({0, 1, 1}, {}, 0).index, 1u);
    // Any non-zero byte is true, and all true bytes tie.
    EXPECT_EQ(argmax_run<bool>({0, 2, 1, 0xFF}, {}, 0).index, 1u);
    EXPECT_EQ(argmax_run<bool>({5, 0xFF, 1}, {}, 0).index, 0u);
    EXPECT_EQ(argmin_run<bool>({9, 4, 0, 0}, {}, 0).index, 2u);
    // The stored value of a true element is 1, not the input byte 0x80.
    const ArgState<bool> s = argmax_run<bool>({0, 0x80}, {}, 0);
    EXPECT_EQ(s.value, 1);
    // Across cells too: a byte of 2 replaces a false cell, then ties with a true one.
    std::vector<ArgState<bool>> cells(2);
    // Row 0 at position 0 sets the cells to false at 0 and true at 0. Row 1 at position 1 then
    // replaces cell 0 with the true byte 2. Cell 1 keeps index 0, because its true byte 3 ties
    // with the stored true value.
    const uint8_t row0[2] = {0, 1}, row1[2] = {2, 3};
    Args<ArgMaxKernel> a0{nullptr, {row0, 2},
                          {reinterpret_cast<uint8_t*>(cells.data()), 2 * sizeof(ArgState<bool>)}, 2,
                          {1, sizeof(ArgState<bool>), 0}, 0};
    across_fold<bool, ArgMaxKernel>(true)(a0);
    Args<ArgMaxKernel> a1 = a0;
    a1.input = {row1, 2};
    a1.reduced_pos = 1;
    // The second row uses the strided variant with the same one-byte stride, so both variants take
    // part in one reduction.
    across_fold<bool, ArgMaxKernel>(false)(a1);
    EXPECT_EQ(cells[0].index, 1u);
    EXPECT_EQ(cells[0].value, 1);
    EXPECT_EQ(cells[1].index, 0u);
}

// Several NaNs on one line: the first NaN, whatever folds take the line.
TEST(ArgFold, FirstNaNInEveryFold) {
    // Values (i * 7) mod 11 are finite with repeats, and the listed positions become NaN.
    auto with_nans = [](std::size_t n, const std::vector<std::size_t>& at) {
        std::vector<double> xs(n);
        for (std::size_t i = 0; i < n; ++i) xs[i] = static_cast<double>((i * 7) % 11);
        for (std::size_t i : at) xs[i] = NAN;
        return xs;
    };
    struct Case {
        std::size_t n;
        std::vector<std::size_t> nans;
        std::size_t first;
    };
    // Each case gives a length, its NaN positions and the expected first NaN. NaNs sit in the same
    // 16-lane group, in different groups, in the tail, and listed out of order.
    const Case cases[] = {
        {40, {3, 20}, 3}, {40, {3, 36}, 3}, {40, {3, 19}, 3}, {16, {1, 14}, 1}, {16, {0, 8, 15}, 0},
        {16, {8, 15}, 8}, {48, {17, 40, 2}, 2}, {33, {32}, 32}, {33, {31, 32}, 31}, {4, {1, 3}, 1},
        {3, {0, 2}, 0},
    };
    for (const Case& c : cases) {
        const auto xs = with_nans(c.n, c.nans);
        for (bool contig : {true, false}) {
            for (std::size_t lanes : {std::size_t{1}, std::size_t{16}}) {
                // Forcing 16 lanes on a run shorter than 16 is skipped, since the engine only
                // picks that form at length 16 or more.
                if (lanes == 16 && c.n < 16) continue;
                EXPECT_EQ((argmax_run<double>(xs, {}, 0, 1, contig, lanes).index), c.first) << c.n;
                EXPECT_EQ((argmin_run<double>(xs, {}, 0, 1, contig, lanes).index), c.first) << c.n;
            }
        }
    }
    // A NaN cell stays against a later NaN run and against any number.
    EXPECT_EQ((argmax_run<double>({1.0, NAN, 2.0, NAN}, {0, NAN}, 4).index), 0u);
    EXPECT_EQ((argmax_run<double>(std::vector<double>(20, INFINITY), {2, NAN}, 4).index), 2u);
    // A NaN run replaces a number cell, with its first NaN.
    const ArgState<double> c = argmax_run<double>({NAN, 5.0}, {0, 9.0}, 3);
    EXPECT_EQ(c.index, 3u);
    EXPECT_TRUE(std::isnan(c.value));
    // The run at position 4 has its first NaN at index 5, which replaces the number held in the
    // cell.
    EXPECT_EQ((argmax_run<double>({1.0, NAN, 2.0, NAN}, {0, 1.0}, 4).index), 5u);
}

TEST(ArgFold, AcrossCells) {
    using S = ArgState<float>;
    // Each cell starts with index 77 and value 1e9. An untouched cell keeps index 77, which shows
    // that it was not written.
    std::vector<S> cells(5, S{77, 1e9f});
    const float row[3] = {NAN, 2.0f, -1.0f};
    auto run = [&](const float* in, std::size_t len, std::ptrdiff_t in_stride, std::ptrdiff_t cell_stride,
                   uint8_t* first_cell, uint64_t pos, bool contig) {
        // The position step is 0, so every element of a row carries `pos`. The cell stride picks
        // which cells the row touches.
        Args<ArgMinKernel> a{nullptr, {reinterpret_cast<const uint8_t*>(in), len * sizeof(float)},
                      {first_cell, len * sizeof(S)}, len, {in_stride, cell_stride, 0}, pos};
        across_fold<float, ArgMinKernel>(contig)(a);
    };
    auto cell_bytes = [&](std::size_t i) { return reinterpret_cast<uint8_t*>(cells.data() + i); };
    // Length 0 leaves every cell alone.
    run(row, 0, 4, sizeof(S), cell_bytes(0), 0, true);
    EXPECT_EQ(cells[0].index, 77u);
    // Position 0 overwrites; a cell stride of two cells skips the cells between.
    run(row, 3, 4, 2 * sizeof(S), cell_bytes(0), 0, false);
    EXPECT_EQ(cells[0].index, 0u);
    EXPECT_TRUE(std::isnan(cells[0].value));
    EXPECT_EQ(cells[1].index, 77u);
    EXPECT_EQ(cells[2].value, 2.0f);
    EXPECT_EQ(cells[4].value, -1.0f);
    // Later positions: a NaN element replaces a number only; ties keep the cell.
    const float row2[3] = {NAN, 2.0f, NAN};
    // At position 6: cell 0's NaN ties the incoming NaN and keeps index 0, and cell 2's 2.0 ties
    // the incoming 2.0 and keeps 0. Cell 4's -1.0 gives way to the NaN at index 6.
    run(row2, 3, 4, 2 * sizeof(S), cell_bytes(0), 6, false);
    EXPECT_EQ(cells[0].index, 0u);
    EXPECT_EQ(cells[2].index, 0u);
    EXPECT_EQ(cells[4].index, 6u);
    // Negative strides walk downwards: element i still goes to cell i.
    const float row3[3] = {-5.0f, 0.0f, -9.0f};
    // Starting at the last input and the last used cell with negative strides, -9 goes to cell 4,
    // 0.0 to cell 2 and -5 to cell 0.
    run(row3 + 2, 3, -4, -2 * static_cast<std::ptrdiff_t>(sizeof(S)), cell_bytes(4), 8, false);
    EXPECT_EQ(cells[4].index, 6u);  // the NaN stays against -9
    EXPECT_EQ(cells[2].index, 8u);  // 0.0 is below 2.0
    EXPECT_EQ(cells[2].value, 0.0f);
    EXPECT_EQ(cells[0].index, 0u);
    // Position 2^32 is not 0: the cells take the element rule, not an overwrite.
    const float row4[3] = {100.0f, -50.0f, 1.0f};
    // The minimum -50 at position 2^32 beats cell 2's 0.0. Cells 0 and 4 hold NaNs and stay.
    run(row4, 3, 4, 2 * sizeof(S), cell_bytes(0), uint64_t{1} << 32, false);
    EXPECT_EQ(cells[0].index, 0u);
    EXPECT_EQ(cells[2].index, uint64_t{1} << 32);
    EXPECT_EQ(cells[4].index, 6u);
}

// ---- Every element type against a scalar reference, under many tilings ----

// A small stand-in for the engine's walk over a C-order (rows x cols) input:
// each line of the reduced axis is cut into runs of random lengths, folded in
// ascending position. Axis 1: one-cell runs per row. Axis 0: either
// across-cells runs per row, or one-cell runs down a column (strided).
enum class Walk { Rows, AcrossCells, DownColumns };

// Reduces a C-order rows x cols array into one cell per line and returns the cells. It cuts each
// line into randomly sized runs, folded in ascending position, so that many cut patterns must give
// what one pass would.
template <class T, class K>
std::vector<typename K::template Acc<T>> reduce(const std::vector<X<T>>& data, std::size_t rows, std::size_t cols,
                                                Walk walk, std::mt19937& rng) {
    using Acc = typename K::template Acc<T>;
    // Reducing along the rows gives one cell per row. Both column walks give one cell per column.
    const std::size_t ncells = walk == Walk::Rows ? rows : cols;
    std::vector<Acc> cells(ncells);
    std::memset(static_cast<void*>(cells.data()), 0xCD, ncells * sizeof(Acc));  // leftovers of an earlier read
    // cut returns a run length at least 1 and at most `left`, drawn from lengths around the lane
    // thresholds or the whole remainder. So every loop advances and ends.
    auto cut = [&](std::size_t left) {
        const std::size_t choices[] = {1, 3, 15, 16, 17, 31, 32, 33, 64, left};
        return std::min(left, choices[rng() % std::size(choices)]);
    };
    const uint8_t* base = reinterpret_cast<const uint8_t*>(data.data());
    uint8_t* cell_base = reinterpret_cast<uint8_t*>(cells.data());
    const std::ptrdiff_t es = sizeof(X<T>);
    if (walk == Walk::Rows) {
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c0 = 0; c0 < cols;) {
                const std::size_t len = cut(cols - c0);
                const bool contig = rng() % 2 == 0;
                // Each run of row r starts at column c0, which is also its position. The first run
                // of each row is at position 0 and so initialises the cell over the fill pattern.
                Args<K> a{nullptr, {base + (r * cols + c0) * es, (cols - c0) * es},
                              {cell_base + r * sizeof(Acc), sizeof(Acc)},
                              len, {es, 0, 1}, c0};
                one_cell_fold<T, K>(len, contig)(a);
                c0 += len;
            }
        }
    } else if (walk == Walk::AcrossCells) {
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c0 = 0; c0 < cols;) {
                const std::size_t len = cut(cols - c0);
                // An across-cells run covers columns c0 to c0 + len - 1 of row r, each into its
                // own column cell at position r. Row 0 initialises those cells and later rows
                // merge.
                Args<K> a{nullptr, {base + (r * cols + c0) * es, len * es},
                              {cell_base + c0 * sizeof(Acc), len * sizeof(Acc)},
                              len, {es, static_cast<std::ptrdiff_t>(sizeof(Acc)), 0}, r};
                across_fold<T, K>(rng() % 2 == 0)(a);
                c0 += len;
            }
        }
    } else {
        for (std::size_t c = 0; c < cols; ++c) {
            for (std::size_t r0 = 0; r0 < rows;) {
                const std::size_t len = cut(rows - r0);
                // A column run steps one row per element, a stride of cols elements, into the
                // column's single cell at positions r0, r0 + 1, and so on. The strided variant is
                // always used.
                Args<K> a{nullptr, {base + (r0 * cols + c) * es, (rows - r0) * cols * es},
                              {cell_base + c * sizeof(Acc), sizeof(Acc)},
                              len, {static_cast<std::ptrdiff_t>(cols) * es, 0, 1}, r0};
                one_cell_fold<T, K>(len, false)(a);
                r0 += len;
            }
        }
    }
    return cells;
}


// The element as the reference sees it, in long double, after the rounding to
// f64 that the kernels apply to wide integers.
template <class T>
std::pair<long double, long double> ref_value(X<T> x) {
    // Bools map to 0 or 1 by any non-zero byte and f16 widens through f32. Other real types go
    // through double, so wide integers get the same rounding the kernels apply.
    if constexpr (std::is_same_v<T, bool>) {
        return {x != 0 ? 1.0L : 0.0L, 0.0L};
    } else if constexpr (std::is_same_v<T, f16>) {
        return {static_cast<long double>(f16_to_f32(x)), 0.0L};
    } else if constexpr (is_complex_v<T>) {
        return {static_cast<long double>(x.re), static_cast<long double>(x.im)};
    } else {
        return {static_cast<long double>(static_cast<double>(x)), 0.0L};
    }
}

// Random (rows x cols) inputs reduced under each walk: f(data, cols, walk,
// cells, n) checks the cells, n elements each.
template <class T, class K, class F>
void for_random_reductions(uint32_t seed, int trials, bool specials, F&& check) {
    // Each trial draws 1 to 9 rows and 1 to 100 columns. Every walk reduces the same data, with
    // cut lengths taken from the shared generator.
    std::mt19937 rng(seed);
    for (int trial = 0; trial < trials; ++trial) {
        const std::size_t rows = 1 + rng() % 9, cols = 1 + rng() % 100;
        std::vector<X<T>> data(rows * cols);
        for (auto& x : data) x = random_element<T>(rng, specials);
        for (Walk walk : {Walk::Rows, Walk::AcrossCells, Walk::DownColumns}) {
            const auto cells = reduce<T, K>(data, rows, cols, walk, rng);
            // n is the line length: the column count when reducing rows, and the row count for
            // both column walks.
            check(trial, data, cols, walk, cells, walk == Walk::Rows ? cols : rows);
        }
    }
}

// Element k of the line of `cell`.
inline std::size_t line_index(Walk walk, std::size_t cols, std::size_t cell, std::size_t k) {
    // With the Rows walk a cell is a row and k steps along its columns. Otherwise a cell is a
    // column and k steps down its rows.
    return walk == Walk::Rows ? cell * cols + k : k * cols + cell;
}

template <class T>
class ReduceAllTypes : public ::testing::Test {};
TYPED_TEST_SUITE(ReduceAllTypes, VarTypes);

TYPED_TEST(ReduceAllTypes, VarianceAgainstTwoPassReference) {
    using T = TypeParam;
    using O = typename VarianceKernel::template Out<T>;
    for_random_reductions<T, VarianceKernel>(1234, 24, false, [&](int trial, const auto& data, std::size_t cols,
                                                                  Walk walk, const auto& cells, std::size_t n) {
        // The trials cycle through ddof 1, 0 and -0.5. ddof 1 on a one-row input gives a zero
        // divisor and so the NaN case.
        const double ddof = trial % 3 == 0 ? 1.0 : (trial % 3 == 1 ? 0.0 : -0.5);
        for (std::size_t cell = 0; cell < cells.size(); ++cell) {
            std::vector<std::pair<long double, long double>> line;
            for (std::size_t k = 0; k < n; ++k) line.push_back(ref_value<T>(data[line_index(walk, cols, cell, k)]));
            long double mr = 0, mi = 0;
            for (auto [re, im] : line) mr += re, mi += im;
            mr /= n;
            mi /= n;
            long double m2 = 0;
            // For complex elements m2 sums the squared moduli of the deviations, which matches the
            // complex examples above.
            for (auto [re, im] : line) m2 += (re - mr) * (re - mr) + (im - mi) * (im - mi);
            ASSERT_EQ(cells[cell].count, n);
            const long double d = static_cast<long double>(n) - ddof;
            // A divisor at most zero expects NaN from both kernels. Everything else is compared
            // with a relative tolerance chosen by output type.
            const long double ref_var = d <= 0 ? NAN : m2 / d;
            const O got_var = VarianceKernel{ddof}.finalize<T>(cells[cell], n);
            const O got_std = StandardDeviationKernel{ddof}.finalize<T>(cells[cell], n);
            double gv, gs, tol;
            if constexpr (std::is_same_v<O, f16>) {
                // f16 results are widened through f32 and compared loosely, since f16 holds only
                // about three decimal digits.
                gv = f16_to_f32(got_var), gs = f16_to_f32(got_std), tol = 2e-3;
            } else {
                gv = got_var, gs = got_std, tol = std::is_same_v<O, float> ? 2e-6 : 1e-10;
            }
            if (std::isnan(static_cast<double>(ref_var))) {
                EXPECT_TRUE(std::isnan(gv) && std::isnan(gs));
                continue;
            }
            const double rv = static_cast<double>(ref_var);
            const double rs = std::sqrt(rv);
            EXPECT_NEAR(gv, rv, tol * rv + 1e-300) << "cell " << cell << " n " << n;
            EXPECT_NEAR(gs, rs, tol * rs + 1e-300) << "cell " << cell << " n " << n;
        }
    });
}

template <class T>
class ArgAllTypes : public ::testing::Test {};
using ArgTypes = ::testing::Types<bool, uint8_t, int8_t, uint16_t, int16_t, int32_t, uint32_t, int64_t, uint64_t, f16,
                                  float, double>;
TYPED_TEST_SUITE(ArgAllTypes, ArgTypes);

// The reference: the first NaN of the line if it holds one, else the first
// position of its extreme, comparing values converted to long double.
template <class T>
std::size_t ref_arg(const std::vector<X<T>>& line, bool max) {
    // The NaN scan uses the widened value, so for types without NaN the first loop never returns.
    auto value = [](X<T> x) { return ref_value<T>(x).first; };
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (std::isnan(value(line[i]))) return i;
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        // The comparisons are strict, so a later equal value never displaces an earlier one. This
        // is the first-occurrence tie rule the kernels must match.
        if (max ? value(line[i]) > value(line[best]) : value(line[i]) < value(line[best])) best = i;
    }
    return best;
}

template <class T, class K>
void check_arg(bool max, bool specials) {
    // Seeds differ between max and min. Each cell's finalized index must equal the reference index
    // over its line, under every walk.
    for_random_reductions<T, K>(max ? 99 : 98, 30, specials, [&](int, const auto& data, std::size_t cols, Walk walk,
                                                                 const auto& cells, std::size_t n) {
        for (std::size_t cell = 0; cell < cells.size(); ++cell) {
            std::vector<X<T>> line;
            for (std::size_t k = 0; k < n; ++k) line.push_back(data[line_index(walk, cols, cell, k)]);
            EXPECT_EQ(K{}.template finalize<T>(cells[cell], n), ref_arg<T>(line, max)) << "cell " << cell;
        }
    });
}

// Each kernel is run both on finite data and on data with NaN, infinities and -0.0.
TYPED_TEST(ArgAllTypes, AgainstFirstOccurrenceReference) {
    check_arg<TypeParam, ArgMaxKernel>(true, false);
    check_arg<TypeParam, ArgMinKernel>(false, false);
    check_arg<TypeParam, ArgMaxKernel>(true, true);
    check_arg<TypeParam, ArgMinKernel>(false, true);
}

// The arg kernels without their contiguous fast paths (a kernel of their
// own, which no fast path names): the generic sixteen lanes.
template <bool MAX>
struct LaneByLaneArg : ArgKernelBase<MAX> {};

TYPED_TEST(ArgAllTypes, FastPathsStoreTheGenericState) {
    using T = TypeParam;
    std::mt19937 rng(31);
    for (std::size_t n : {16u, 17u, 31u, 32u, 33u, 64u, 100u, 257u}) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<X<T>> xs(n);
            const bool specials = trial % 2 == 1;
            for (auto& x : xs) x = random_element<T>(rng, specials);
            for (uint64_t pos : {uint64_t{0}, uint64_t{40}}) {
                // Seeding the starting cell with one of the run's own values makes ties with the
                // cell likely. Position 0 covers replacement and position 40 covers merging, both
                // with step 2.
                const ArgState<T> start{3, static_cast<T>(xs[rng() % n])};
                const auto fast_max = arg_run<T, ArgMaxKernel>(xs, start, pos, 2);
                const auto plain_max = arg_run<T, LaneByLaneArg<true>>(xs, start, pos, 2);
                const auto fast_min = arg_run<T, ArgMinKernel>(xs, start, pos, 2);
                const auto plain_min = arg_run<T, LaneByLaneArg<false>>(xs, start, pos, 2);
                EXPECT_EQ(fast_max.index, plain_max.index) << n;
                EXPECT_EQ(fast_min.index, plain_min.index) << n;
                // The values are compared as bytes, so the sign of zero and the NaN payload in the
                // state must match as well as the index.
                EXPECT_EQ(std::memcmp(&fast_max.value, &plain_max.value, sizeof(T)), 0) << n;
                EXPECT_EQ(std::memcmp(&fast_min.value, &plain_min.value, sizeof(T)), 0) << n;
            }
        }
    }
}

// The worked example of a small 2-d input, read along either axis.
TEST(ArgFold, SmallMatrix) {
    // As a 2 x 3 matrix the rows are {7, 2, 9} and {3, 8, 1}.
    const std::vector<int16_t> m = {7, 2, 9, 3, 8, 1};
    std::mt19937 rng(5);
    auto idx = [](const auto& cells) {
        std::vector<uint64_t> out;
        for (const auto& c : cells) out.push_back(c.index);
        return out;
    };
    // Argmax per row gives 9 at column 2 and 8 at column 1. Down the columns it gives 7 over 3, 8
    // over 2 and 9 over 1, so the rows are 0, 1 and 0.
    EXPECT_EQ(idx((reduce<int16_t, ArgMaxKernel>(m, 2, 3, Walk::Rows, rng))), (std::vector<uint64_t>{2, 1}));
    EXPECT_EQ(idx((reduce<int16_t, ArgMaxKernel>(m, 2, 3, Walk::AcrossCells, rng))), (std::vector<uint64_t>{0, 1, 0}));
    // Argmin per row gives 2 at column 1 and 1 at column 2. Down the columns it gives 3 in row 1,
    // 2 in row 0 and 1 in row 1.
    EXPECT_EQ(idx((reduce<int16_t, ArgMinKernel>(m, 2, 3, Walk::Rows, rng))), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(idx((reduce<int16_t, ArgMinKernel>(m, 2, 3, Walk::DownColumns, rng))), (std::vector<uint64_t>{1, 0, 1}));
}

}  // namespace
}  // namespace quv
