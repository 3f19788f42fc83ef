/*
 * Tests NdIterUnordered<N>, which walks N operands that share one shape and reports the result as
 * runs: per-operand start offsets, a run length, and per-operand strides within the run. The make
 * helper builds an iterator through new_with. The runs helper records every callback so that walk
 * and walk_inlined can be compared run for run. The tests check the merged shape, merged strides
 * and aligned/contiguous flags against fixed tables. They also cover the way sorting operands
 * choose the axis order, C-order visiting of outer axes, exact element multiplicity over random
 * layouts, and the panic text of misuse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "base/error.h"
#include "nd/nd_iter_unordered.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

using Words = std::vector<std::size_t>;

// One walk callback, stored as given; the defaulted equality lets whole run sequences be compared
// with EXPECT_EQ.
template <std::size_t N>
struct RunRec {
    std::array<std::size_t, N> offsets;
    std::size_t len;
    std::array<std::size_t, N> strides;
    friend bool operator==(const RunRec&, const RunRec&) = default;
};

// The spans point into the caller's stride vectors and are handed straight to new_with. Each
// strides[k] must have one entry per axis of shape, or new_with panics as MisuseFailures checks.
template <std::size_t N>
NdIterUnordered<N> make(const Words& shape, const std::array<Words, N>& strides, std::array<NdLayout, N> layouts,
                        std::array<bool, N> sort_by) {
    std::array<std::span<const std::size_t>, N> spans;
    for (std::size_t k = 0; k < N; ++k) spans[k] = strides[k];
    return NdIterUnordered<N>::new_with(shape, spans, layouts, sort_by);
}

// Runs come back in visiting order. The inlined flag selects walk_inlined, so tests can require
// that both walk forms produce identical sequences.
template <std::size_t N>
std::vector<RunRec<N>> runs(const NdIterUnordered<N>& it, bool inlined = false) {
    std::vector<RunRec<N>> out;
    auto f = [&](const std::array<std::size_t, N>& o, std::size_t len, const std::array<std::size_t, N>& s) {
        out.push_back({o, len, s});
    };
    if (inlined)
        it.walk_inlined(f);
    else
        it.walk(f);
    return out;
}

// Converts the iterator's WordVec to a std::vector so EXPECT_EQ can compare and print it.
Words words(const WordVec& v) { return Words(v.begin(), v.end()); }

// merged_shape and merged_strides are the expected values after merging. calls is the expected
// number of runs. For "c order", the shape {2,3,4} with strides {48,16,4} and itemsize 4 chains
// (4*4=16, 16*3=48), so it collapses to one run of 24 elements.
struct OneOperandCase {
    const char* name;
    Words shape, strides;
    NdLayout layout;
    bool sort_by;
    Words merged_shape, merged_strides;
    bool aligned, contiguous;
    std::size_t calls;
};

TEST(NdIterUnordered, OneOperandMergesAndCanonicalForms) {
    // "transposed" sorts the stride-16 axis outward, giving {3,4} with strides {16,4}, which then
    // chains into {12}. Without sorting, the innermost stride is 16, not the itemsize, so there
    // are 4 runs of 3. "broadcast" cannot merge a 0 stride with 4 and gives 5 runs. "misaligned
    // stride" uses itemsize 6 with alignment 4. In the nine-axis case the extent-1 axis is dropped
    // and the remaining eight chain without sorting.
    const OneOperandCase cases[] = {
        {"no dimensions", {}, {}, {4, 4}, true, {1}, {4}, true, true, 1},
        {"all ones", {1, 1, 1}, {7, 3, 5}, {4, 4}, true, {1}, {4}, true, true, 1},
        {"zero extent", {3, 0, 5}, {7, 3, 5}, {4, 4}, true, {0}, {4}, true, true, 0},
        {"c order", {2, 3, 4}, {48, 16, 4}, {4, 4}, true, {24}, {4}, true, true, 1},
        {"transposed", {4, 3}, {4, 16}, {4, 4}, true, {12}, {4}, true, true, 1},
        {"transposed unsorted", {4, 3}, {4, 16}, {4, 4}, false, {4, 3}, {4, 16}, true, false, 4},
        {"broadcast", {5, 4}, {0, 4}, {4, 4}, true, {5, 4}, {0, 4}, true, true, 5},
        {"misaligned stride", {3, 2}, {12, 6}, {6, 4}, true, {6}, {6}, false, true, 1},
        {"single kept dimension", {1, 7, 1}, {99, 8, 1}, {8, 8}, true, {7}, {8}, true, true, 1},
        {"nine dims, one of extent 1", {2, 2, 2, 2, 1, 2, 2, 2, 2}, {256, 128, 64, 32, 1, 16, 8, 4, 2}, {2, 2}, false,
         {256}, {2}, true, true, 1},
    };
    for (const OneOperandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same operand layout is used for the single operand of every case.
        auto it = make<1>(c.shape, {c.strides}, {c.layout}, {c.sort_by});
        EXPECT_EQ(words(it.shape), c.merged_shape);
        EXPECT_EQ(words(it.strides[0]), c.merged_strides);
        EXPECT_EQ(it.aligned[0], c.aligned);
        EXPECT_EQ(it.contiguous[0], c.contiguous);
        EXPECT_EQ(runs(it).size(), c.calls);
        // Both walk forms must report identical runs, not just the same elements.
        EXPECT_EQ(runs(it), runs(it, true));
    }
}

// With no axes, each operand gets one run of length 1 at offset 0, and its stride is the operand's
// itemsize (4 and 2).
TEST(NdIterUnordered, SingleElementAndBroadcastRuns) {
    auto one = make<2>({}, {Words{}, Words{}}, {NdLayout{4, 4}, NdLayout{2, 2}}, {true, true});
    EXPECT_EQ(runs(one), (std::vector<RunRec<2>>{{{0, 0}, 1, {4, 2}}}));

    auto bcast = make<1>({5, 4}, {Words{0, 4}}, {NdLayout{4, 4}}, {true});
    // The outer stride is 0, so each of the five runs restarts at offset 0.
    for (const RunRec<1>& r : runs(bcast)) EXPECT_EQ(r, (RunRec<1>{{0}, 4, {4}}));
}

TEST(NdIterUnordered, TwoOperandsFirstDecidesOrder) {
    // The output's dimensions would merge but the input's do not.
    auto it = make<2>({3, 4}, {Words{4, 12}, Words{16, 4}}, {NdLayout{4, 4}, NdLayout{4, 4}}, {true, true});
    // Operand 0's strides {4,12} put the stride-12 axis outermost, so the shape is swapped to
    // {4,3}. Operand 1 then has strides {4,16}, which do not chain (16*3 != 4), so no merge
    // happens.
    EXPECT_EQ(words(it.shape), (Words{4, 3}));
    EXPECT_EQ(words(it.strides[0]), (Words{12, 4}));
    EXPECT_EQ(words(it.strides[1]), (Words{4, 16}));
    EXPECT_TRUE(it.contiguous[0]);
    // Operand 1's innermost stride is 16, not its itemsize of 4.
    EXPECT_FALSE(it.contiguous[1]);

    // Equal strides in the first operand: the second orders the two.
    auto tie = make<2>({3, 5}, {Words{8, 8}, Words{4, 12}}, {NdLayout{1, 1}, NdLayout{1, 1}}, {true, true});
    // Operand 0 has two equal strides of 8 and expresses no preference, so operand 1's {4,12}
    // decides: its stride-12 axis goes outermost.
    EXPECT_EQ(words(tie.strides[1]), (Words{12, 4}));
    // Equal (or zero) in the second too: input order stays.
    auto keep = make<2>({3, 5}, {Words{8, 8}, Words{12, 12}}, {NdLayout{1, 1}, NdLayout{1, 1}}, {true, true});
    EXPECT_EQ(words(keep.strides[0]), (Words{8, 8}));
    EXPECT_EQ(words(keep.shape), (Words{3, 5}));
    auto keep0 = make<2>({3, 5}, {Words{8, 8}, Words{0, 0}}, {NdLayout{1, 1}, NdLayout{1, 1}}, {true, true});
    EXPECT_EQ(words(keep0.shape), (Words{3, 5}));
    // An unflagged operand takes no part in the order.
    auto unflagged = make<2>({3, 5}, {Words{8, 8}, Words{4, 12}}, {NdLayout{1, 1}, NdLayout{1, 1}}, {true, false});
    // Operand 1 has sort_by false, so its strides stay in input order even though they would
    // decide the tie.
    EXPECT_EQ(words(unflagged.strides[1]), (Words{4, 12}));
}

// Runs of a walk with 1, 2, 3 and 5 outer dimensions come in the C order of
// the merged shape, in both walk forms.
TEST(NdIterUnordered, OuterDimensionsVisitedInCOrder) {
    // Both operands use sort_by false and rising strides, so the merged shape keeps every input
    // axis in input order.
    for (std::size_t ndim : {2, 3, 4, 6}) {
        SCOPED_TRACE(ndim);
        Words shape, s0, s1;
        for (std::size_t d = 0; d < ndim; ++d) {
            // Extents alternate 2 and 3, so every axis exceeds 1 and none is dropped.
            shape.push_back(2 + d % 2);
            s0.push_back(1000 * (d + 1));  // never merges: strides rise inwards
            s1.push_back(7 * (d + 1));
        }
        auto it = make<2>(shape, {s0, s1}, {NdLayout{1, 1}, NdLayout{1, 1}}, {false, false});
        ASSERT_EQ(it.shape.size(), ndim);
        std::vector<RunRec<2>> want;
        // The innermost axis forms each run, so the expected runs enumerate only the remaining
        // outer axes.
        const std::size_t outer = ndim - 1;
        std::vector<std::size_t> idx(outer, 0);
        while (true) {
            std::array<std::size_t, 2> o{0, 0};
            for (std::size_t d = 0; d < outer; ++d) {
                o[0] += idx[d] * s0[d];
                o[1] += idx[d] * s1[d];
            }
            // Each expected run covers the full last axis with that axis's strides.
            want.push_back({o, shape.back(), {s0.back(), s1.back()}});
            std::size_t d = outer;
            while (d > 0 && ++idx[d - 1] == shape[d - 1]) idx[--d] = 0;
            if (d == 0) break;
        }
        EXPECT_EQ(runs(it), want);
        EXPECT_EQ(runs(it, true), want);
    }
}

// Every element (every tuple of per-operand offsets, counted with its
// multiplicity) is visited exactly once, over random shapes of 0 to 8 axes,
// permuted, with negative, zero and mergeable strides.
template <std::size_t N>
void random_walks(uint64_t seed) {
    // A fixed seed per instantiation makes a failing round reproducible from its printed number.
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 400; ++round) {
        const std::size_t ndim = rng() % 9;
        Words shape(ndim);
        // Extents are mostly 1 to 3, and one axis in ten is forced to 1 so that extent-1 dropping
        // is exercised.
        for (auto& e : shape) e = rng() % 10 == 0 ? 1 : 1 + rng() % 3;
        // Roughly one layout in twenty gets a zero extent, which must produce no elements at all.
        if (rng() % 20 == 0 && ndim > 0) shape[rng() % ndim] = 0;
        std::array<Words, N> strides;
        std::array<NdLayout, N> layouts;
        std::array<bool, N> sort_by;
        for (std::size_t k = 0; k < N; ++k) {
            // The itemsize is 1, 2, 4 or 8, and the alignment equals it.
            layouts[k].itemsize = static_cast<uint16_t>(1u << (rng() % 4));
            layouts[k].alignment = layouts[k].itemsize;
            // About three operands in four take part in the ordering.
            sort_by[k] = rng() % 4 != 0;
            // A C-order layout of the shape over a random axis permutation,
            // then some axes negated or broadcast.
            std::vector<std::size_t> perm(ndim);
            std::iota(perm.begin(), perm.end(), 0);
            std::shuffle(perm.begin(), perm.end(), rng);
            strides[k].assign(ndim, 0);
            // A step of twice the itemsize leaves gaps, so such an operand can never be
            // contiguous.
            std::size_t step = layouts[k].itemsize * (rng() % 3 == 0 ? 2 : 1);
            // Strides are assigned from the innermost permuted axis outward, so each one is step
            // times the extents of the axes after it in the permutation. The max with 1 keeps a
            // zero extent from zeroing the outer strides.
            for (std::size_t p = ndim; p-- > 0;) {
                strides[k][perm[p]] = step;
                step *= std::max<std::size_t>(shape[perm[p]], 1);
            }
            for (auto& s : strides[k]) {
                const auto r = rng() % 8;
                if (r == 0) s = 0;
                // Negation wraps in std::size_t. Offsets are then sums modulo 2^64, and want and
                // got are computed the same way, so they stay comparable.
                if (r == 1) s = std::size_t{0} - s;
            }
        }
        auto it = make<N>(shape, strides, layouts, sort_by);

        // Counting maps are used instead of sets because zero strides make the same offset tuple
        // recur, and each recurrence must be visited.
        std::map<std::array<std::size_t, N>, int> want, got;
        std::size_t total = 1;
        for (auto e : shape) total *= e;
        // Decodes each flat index with the last axis varying fastest. When total is 0 nothing is
        // added and want stays empty.
        for (std::size_t flat = 0; flat < total; ++flat) {
            std::array<std::size_t, N> o{};
            std::size_t rest = flat;
            for (std::size_t d = ndim; d-- > 0;) {
                const std::size_t i = rest % shape[d];
                rest /= shape[d];
                for (std::size_t k = 0; k < N; ++k) o[k] += i * strides[k][d];
            }
            ++want[o];
        }
        auto f = [&](const std::array<std::size_t, N>& o, std::size_t len, const std::array<std::size_t, N>& s) {
            // A run of length 0 is never reported.
            ASSERT_GE(len, 1u);
            for (std::size_t i = 0; i < len; ++i) {
                std::array<std::size_t, N> e;
                for (std::size_t k = 0; k < N; ++k) e[k] = o[k] + i * s[k];
                ++got[e];
            }
        };
        it.walk(f);
        ASSERT_EQ(got, want) << "round " << round;
        got.clear();
        it.walk_inlined(f);
        ASSERT_EQ(got, want) << "round " << round;

        // Structural invariants of the merged walk.
        ASSERT_GE(it.shape.size(), 1u);
        for (std::size_t k = 0; k < N; ++k) {
            ASSERT_EQ(it.strides[k].size(), it.shape.size());
            // An empty iteration reports every operand as both aligned and contiguous.
            if (total == 0) {
                EXPECT_TRUE(it.aligned[k] && it.contiguous[k]);
            } else {
                bool aligned = true;
                // Otherwise an operand is aligned exactly when every merged stride is a multiple
                // of its alignment, and contiguous exactly when the innermost merged stride equals
                // its itemsize.
                for (auto s : it.strides[k]) aligned &= s % layouts[k].alignment == 0;
                EXPECT_EQ(it.aligned[k], aligned);
                EXPECT_EQ(it.contiguous[k], it.strides[k].back() == layouts[k].itemsize);
            }
        }
        // Once more than one axis survives merging, no extent-1 or zero-extent axis remains.
        if (it.shape.size() > 1) {
            for (auto e : it.shape) EXPECT_GT(e, 1u);
        }
    }
}

TEST(NdIterUnordered, RandomWalksVisitEveryElementOnce) {
    // One, two and three operands each get their own seed.
    random_walks<1>(1);
    random_walks<2>(2);
    random_walks<3>(3);
}

TEST(NdIterUnordered, MisuseFailures) {
    // One stride for a two-axis shape fails the length assertion, with the counts shown as left
    // and right.
    EXPECT_EQ(panic_message([] { (void)make<1>({2, 3}, {Words{4}}, {NdLayout{4, 4}}, {true}); }),
              "assertion `left == right` failed\n  left: 1\n right: 2");
    // Nine axes of extent 2 with equal strides exceed the iterator's capacity and panic with the
    // shown assertion.
    EXPECT_EQ(panic_message([] {
                  (void)make<1>(Words(9, 2), {Words(9, 4)}, {NdLayout{4, 4}}, {true});
              }),
              "assertion failed: self.len() < Self::CAPACITY");
    EXPECT_EQ(panic_message([] {
                  const Words shape{2, 2, 2, 2};
                  const std::array<WordVec, 1> strides{WordVec{8, 4, 2, 1}};
                  auto f = [](const std::array<std::size_t, 1>&, std::size_t, const std::array<std::size_t, 1>&) {};
                  // Calling the walk implementation directly with a dimension type whose dimension
                  // count does not match the one derived from the shape panics with the shown
                  // message.
                  nd_iter_unordered_nd_walk_impl<1, Dim<2>>(shape, shape.size(), strides, f);
              }),
              "ndim 3 does not match expected 2 for this dimension type");
}

}  // namespace
}  // namespace quv
