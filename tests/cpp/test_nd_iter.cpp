/*
 * Checks that NdIter visits each position of a box [begin, end) in C order, for both the
 * dynamic-rank DimDyn and fixed-rank Dim<N>, by comparing it with a plain odometer count. The
 * iterator's extensions are checked too: stride offsets carried along with the position, several
 * offset streams at once, the offset and size of each block a region touches, and a global index
 * into a larger C-order array. The two block extensions are also stacked, which makes each item a
 * pair. The last test checks that bad arguments panic, with the exact message where there is one.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/dimension.h"
#include "base/error.h"
#include "nd/iter/block.h"
#include "nd/iter/nd.h"
#include "nd/iter/strides.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

// Takes the iterator by value and records every index that for_each passes, so two walks can be
// compared as plain nested vectors.
template <class D>
std::vector<std::vector<uint64_t>> positions(NdIter<D> it) {
    std::vector<std::vector<uint64_t>> out;
    it.for_each([&](const D& index, auto) { out.emplace_back(index.begin(), index.end()); });
    return out;
}

// All positions of [begin, end) in C order, by counting like an odometer.
std::vector<std::vector<uint64_t>> c_order(const std::vector<uint64_t>& begin, const std::vector<uint64_t>& end) {
    // Any dimension with begin == end makes the box empty, so it returns before the first push.
    std::vector<std::vector<uint64_t>> out;
    for (std::size_t d = 0; d < begin.size(); ++d)
        if (begin[d] == end[d]) return out;
    std::vector<uint64_t> p = begin;
    while (true) {
        out.push_back(p);
        std::size_t d = p.size();
        while (d > 0) {
            --d;
            if (++p[d] < end[d]) break;
            p[d] = begin[d];
            if (d == 0) return out;
        }
        // With zero dimensions the inner loop never runs, so the single empty position is pushed
        // once and the count stops here.
        if (p.empty()) return out;
    }
}

TEST(NdIter, VisitsTheBoxInCOrder) {
    using P = std::vector<std::vector<uint64_t>>;
    EXPECT_EQ(positions(NdIter<DimDyn>::new_with_begin({1, 2}, {3, 4}, {})), (P{{1, 2}, {1, 3}, {2, 2}, {2, 3}}));
    EXPECT_EQ(positions(NdIter<Dim<2>>::new_with_begin({1, 2}, {3, 4}, {})), (P{{1, 2}, {1, 3}, {2, 2}, {2, 3}}));
    // A zero-dimensional box has exactly one position, the empty index, just as c_order gives.
    EXPECT_EQ(positions(NdIter<DimDyn>::new_with_begin({}, {}, {})), (P{{}}));
    // Dimensions 0 and 2 have begin == end, so nothing is visited even though dimension 1 has four
    // values.
    EXPECT_EQ(positions(NdIter<DimDyn>::new_with_begin({0, 4, 0}, {3, 4, 2}, {})), P{});
    EXPECT_EQ(positions(NdIter<Dim<1>>::new_with_begin({7}, {7}, {})), P{});
}

TEST(NdIter, RandomBoxesMatchAPlainCOrderCount) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 300; ++round) {
        // ndim can be 0 and an extent rng() % 4 can be 0, so the zero-dimensional case and empty
        // boxes are both drawn.
        const std::size_t ndim = rng() % 6;
        DimDyn begin, end;
        std::vector<uint64_t> b, e;
        for (std::size_t d = 0; d < ndim; ++d) {
            b.push_back(rng() % 5);
            e.push_back(b.back() + rng() % 4);
            begin.push_back(b.back());
            end.push_back(e.back());
        }
        EXPECT_EQ(positions(NdIter<DimDyn>::new_with_begin(begin, end, {})), c_order(b, e));
    }
}

// Extents whose product wraps to 0 in u64 still hold positions; only a zero
// extent makes the box empty.
TEST(NdIter, EmptinessComesFromAZeroExtentNotAWrappedProduct) {
    // 2^32 * 2^32 = 2^64, which wraps to 0 in uint64_t, yet each extent is nonzero, so the box is
    // not empty.
    const uint64_t big = uint64_t{1} << 32;
    auto it = NdIter<DimDyn>::new_with_begin({0, 0}, {big, big}, {});
    ASSERT_FALSE(it.done());
    it.advance();
    ASSERT_FALSE(it.done());
    // Advancing from {0, 0} moves only the last dimension, giving {0, 1}.
    EXPECT_EQ(it.index(), (DimDyn{0, 1}));

    auto it4 = NdIter<Dim<4>>::new_with_begin({0, 0, 0, 0}, {big, big, 1, 3}, {});
    EXPECT_FALSE(it4.done());
}

TEST(NdIter, StridesOffsetFollowsThePosition) {
    NdIterExtStridesOffset<DimDyn, uint64_t> ext;
    ext.strides = {40, 4};
    std::vector<uint64_t> offsets;
    NdIter<DimDyn, decltype(ext)>::new_with_begin({0, 0}, {2, 2}, ext).for_each([&](const DimDyn&, uint64_t o) {
        offsets.push_back(o);
    });
    // Offset i*40 + j*4 over the 2 by 2 box: (0,0)=0, (0,1)=4, (1,0)=40, (1,1)=44.
    EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 4, 40, 44}));
}

TEST(NdIter, MultiOffsetsWithNegativeAndZeroStrides) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 100; ++round) {
        const std::size_t ndim = 1 + rng() % 5;
        NdIterExtStridesOffsetMulti<DimDyn, 2> ext;
        DimDyn end;
        std::vector<int64_t> s0, s1;
        for (std::size_t d = 0; d < ndim; ++d) {
            end.push_back(1 + rng() % 4);
            // Negative strides are stored as wrapped size_t values, and item() is cast back to
            // int64_t for the check, so the wrapping sums must equal the signed ones. s1 draws 0,
            // 8 or 16, which covers zero strides.
            s0.push_back(static_cast<int64_t>(rng() % 21) - 10);
            s1.push_back(static_cast<int64_t>(rng() % 3) * 8);
            ext.strides[0].push_back(static_cast<std::size_t>(s0.back()));
            ext.strides[1].push_back(static_cast<std::size_t>(s1.back()));
        }
        auto it = NdIter<DimDyn, decltype(ext)>::new_with_begin(DimDyn::filled(ndim, 0), end, ext);
        for (; !it.done(); it.advance()) {
            int64_t o0 = 0, o1 = 0;
            for (std::size_t d = 0; d < ndim; ++d) {
                o0 += static_cast<int64_t>(it.index()[d]) * s0[d];
                o1 += static_cast<int64_t>(it.index()[d]) * s1[d];
            }
            ASSERT_EQ(static_cast<int64_t>(it.item()[0]), o0);
            ASSERT_EQ(static_cast<int64_t>(it.item()[1]), o1);
        }
    }
}

struct BlockCase {
    std::vector<uint64_t> begin, end, block;
    BlockDimRecord record0;
    // Each pair is the offset inside a block and the size of the part of the region that falls in
    // that block, one pair per block visited.
    std::vector<std::pair<std::vector<uint64_t>, std::vector<uint64_t>>> items;  // (offset, size)
};

TEST(NdIterBlock, RecordsAndItems) {
    const BlockCase cases[] = {
        {{5}, {23}, {8}, {0, 5, 3, 2, 0, 7}, {{{5}, {3}}, {{0}, {8}}, {{0}, {7}}}},
        {{16}, {24}, {8}, {2, 0, 8, 3, 0, 0}, {{{0}, {8}}}},
        {{9}, {12}, {8}, {1, 1, 3, 1, 1, 3}, {{{1}, {3}}}},
        {{0, 6}, {4, 20}, {4, 8}, {0, 0, 4, 1, 0, 0}, {{{0, 6}, {4, 2}}, {{0, 0}, {4, 8}}, {{0, 0}, {4, 4}}}},
    };
    for (const BlockCase& c : cases) {
        DimDyn bb, be;
        for (std::size_t d = 0; d < c.begin.size(); ++d) {
            // The block grid runs from floor(begin / block) to ceil(end / block), so it covers
            // every block the region touches. For [5, 23) with block 8 it is [0, 3), giving offset
            // 5 size 3, then 0 and 8, then 0 and 7.
            bb.push_back(c.begin[d] / c.block[d]);
            be.push_back((c.end[d] + c.block[d] - 1) / c.block[d]);
        }
        auto it = with_block_offset_size_ext(NdIterBuilder<DimDyn>(bb, be), c.begin, c.end, c.block).build();
        EXPECT_EQ(it.ext().records[0], c.record0);
        std::vector<std::pair<std::vector<uint64_t>, std::vector<uint64_t>>> items;
        it.for_each([&](const DimDyn&, auto item) {
            items.emplace_back(std::vector<uint64_t>(item.offset.begin(), item.offset.end()),
                               std::vector<uint64_t>(item.size.begin(), item.size.end()));
        });
        EXPECT_EQ(items, c.items) << "region " << c.begin[0] << ".." << c.end[0];
    }
}

// Against the direct intersection of the region with each block, over
// random grids that need steps and rewinds in every dimension.
TEST(NdIterBlock, RandomRegionsMatchTheBlockIntersections) {
    std::mt19937_64 rng(3);
    for (int round = 0; round < 300; ++round) {
        const std::size_t ndim = 1 + rng() % 3;
        std::vector<uint64_t> b, e, s;
        DimDyn bb, be;
        for (std::size_t d = 0; d < ndim; ++d) {
            s.push_back(1 + rng() % 6);
            b.push_back(rng() % 20);
            e.push_back(b.back() + rng() % 20);
            bb.push_back(b.back() / s.back());
            be.push_back((e.back() + s.back() - 1) / s.back());
        }
        auto it = with_block_offset_size_ext(NdIterBuilder<DimDyn>(bb, be), b, e, s).build();
        std::size_t count = 0;
        uint64_t covered = 0;
        for (; !it.done(); it.advance(), ++count) {
            uint64_t volume = 1;
            for (std::size_t d = 0; d < ndim; ++d) {
                // A block's part of the region is [max(region begin, block start), min(region end,
                // block end)). Its offset is measured from the block start.
                const uint64_t lo = std::max(b[d], it.index()[d] * s[d]);
                const uint64_t hi = std::min(e[d], (it.index()[d] + 1) * s[d]);
                ASSERT_EQ(it.item().offset[d], lo - it.index()[d] * s[d]);
                ASSERT_EQ(it.item().size[d], hi - lo);
                volume *= hi - lo;
            }
            covered += volume;
        }
        uint64_t region = 1;
        for (std::size_t d = 0; d < ndim; ++d) region *= e[d] - b[d];
        // The volumes of all parts summed equal the region's volume, so the blocks cover the
        // region with no gap or overlap. An empty region gives an empty grid and 0 on both sides.
        EXPECT_EQ(covered, region);
    }
}

TEST(NdIterBlock, LogicalGlobalIndex) {
    auto it = with_logical_global_index_ext(NdIterBuilder<DimDyn>({1, 2, 3}, {2, 4, 6}), DimDyn{4, 5, 6}).build();
    // C-order strides of shape {4, 5, 6}: 5*6 = 30, then 6, then 1.
    EXPECT_EQ(it.ext().strides, (InlineVec<uint64_t, 8>{30, 6, 1}));
    std::vector<uint64_t> got;
    it.for_each([&](const DimDyn&, uint64_t o) { got.push_back(o); });
    // The first position {1, 2, 3} maps to 30 + 12 + 3 = 45. The last dimension runs 3..5 before
    // the middle one steps to 3, which gives 51.
    EXPECT_EQ(got, (std::vector<uint64_t>{45, 46, 47, 51, 52, 53}));
}

// The pair form: a global index over the block grid and the block parts.
TEST(NdIterBlock, PairOfGlobalIndexAndBlockParts) {
    const Dim<4> rb{0, 0, 3, 1}, re{2, 1, 9, 2}, bs{1, 1, 4, 1};
    NdIterBuilder<Dim<4>> builder(Dim<4>{0, 0, 0, 1}, Dim<4>{2, 1, 3, 2});
    auto it = with_block_offset_size_ext(with_logical_global_index_ext(std::move(builder), Dim<4>{2, 1, 3, 4}), rb,
                                         re, bs)
                  .build();
    std::vector<uint64_t> global, size2;
    it.for_each([&](const Dim<4>&, auto item) {
        global.push_back(item.first);
        size2.push_back(item.second.size[2]);
    });
    // Global strides for shape {2, 1, 3, 4} are {12, 12, 4, 1}. Positions (i, 0, k, 1) give i*12 +
    // k*4 + 1, which is 1, 5, 9, then 13, 17, 21.
    EXPECT_EQ(global, (std::vector<uint64_t>{1, 5, 9, 13, 17, 21}));
    // In dimension 2 the region [3, 9) in blocks of 4 touches [0,4), [4,8) and [8,12), which
    // contribute 1, 4 and 1 items.
    EXPECT_EQ(size2, (std::vector<uint64_t>{1, 4, 1, 1, 4, 1}));

    auto dyn = with_block_offset_size_ext(
                   with_logical_global_index_ext(NdIterBuilder<DimDyn>({1}, {3}), DimDyn{5}), DimDyn{5},
                   DimDyn{14}, DimDyn{4})
                   .build();
    std::vector<std::pair<uint64_t, uint64_t>> items;
    dyn.for_each([&](const DimDyn&, auto item) { items.emplace_back(item.first, item.second.size[0]); });
    // Only grid blocks 1 and 2 are walked. Their parts of [5, 14) are [5, 8) of size 3 and [8, 12)
    // of size 4.
    EXPECT_EQ(items, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 3}, {2, 4}}));
}

TEST(NdIterBlock, MisuseFailures) {
    // A region whose begin 5 exceeds its end 4 fails the per-dimension assertion, in both the
    // dynamic and the fixed-rank form.
    EXPECT_EQ(panic_message([] {
                  (void)with_block_offset_size_ext(NdIterBuilder<DimDyn>({0}, {1}), DimDyn{5}, DimDyn{4}, DimDyn{8});
              }),
              "assertion failed: begin[dim] <= end[dim]");
    EXPECT_EQ(panic_message([] {
                  (void)with_block_offset_size_ext(NdIterBuilder<Dim<4>>({0, 0, 0, 0}, {1, 1, 1, 1}),
                                                   Dim<4>{0, 0, 0, 5}, Dim<4>{1, 1, 1, 4}, Dim<4>{0, 1, 1, 1});
              }),
              "assertion failed: begin[dim] <= end[dim]");
    // A block size of zero panics on the division that builds the grid.
    EXPECT_EQ(panic_message([] {
                  (void)with_block_offset_size_ext(NdIterBuilder<DimDyn>({0}, {1}), DimDyn{0}, DimDyn{4}, DimDyn{0});
              }),
              "attempt to divide by zero");
    // For the cases below only the fact that something panics is checked: mismatched ranks, a
    // begin past its end, a stride list shorter than the box, and a global shape of the wrong
    // rank.
    EXPECT_NE(panic_message([] {
                  (void)with_block_offset_size_ext(NdIterBuilder<DimDyn>({0}, {1}), DimDyn{0}, DimDyn{4, 4},
                                                   DimDyn{1});
              }),
              "<no panic>");
    EXPECT_NE(panic_message([] { (void)NdIter<DimDyn>::new_with_begin({3, 1}, {2, 4}, {}); }), "<no panic>");
    EXPECT_NE(panic_message([] { (void)NdIter<DimDyn>::new_with_begin({0, 1}, {2}, {}); }), "<no panic>");
    EXPECT_NE(panic_message([] {
                  NdIterExtStridesOffset<DimDyn, uint64_t> ext;
                  ext.strides = {1};
                  (void)NdIter<DimDyn, decltype(ext)>::new_with_begin({0, 1}, {2, 2}, ext);
              }),
              "<no panic>");
    EXPECT_NE(panic_message([] {
                  (void)with_logical_global_index_ext(NdIterBuilder<DimDyn>({0}, {1}), DimDyn{4, 5});
              }),
              "<no panic>");
}

}  // namespace
}  // namespace quv
