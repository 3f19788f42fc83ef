// The estimate of a read's work by which the module decides whether to let
// other threads run during it: decoded blocks counted whole, in-memory leaves
// by the region they hand over, unknown regions by the whole leaf.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "eval/read_work.h"
#include "ops/arith/arith.h"
#include "ops/reduce/reduction.h"
#include "ops/shape/broadcast.h"
#include "storage/any.h"
#include "storage/compact.h"
#include "storage/plain.h"
#include "storage/scalar.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

// A node of any number of inputs, as the joining nodes have; never read.
class Wide final : public ArrayStorage {
public:
    explicit Wide(std::vector<ArrayStorageAny> inputs) : inputs_(std::move(inputs)) {}
    StridedBuf read_data(std::span<const Range>, ReadContext&, StridedBuf*) const override {
        panic("not read in these tests");
    }
    std::span<const uint64_t> shape() const override { return inputs_[0].shape(); }
    const Dtype& dtype() const override { return inputs_[0].dtype(); }
    ArraySpec spec() const override { return inputs_[0].spec(); }
    ArrayStorageInfo info() const override {
        std::vector<const ArrayStorage*> in;
        for (const ArrayStorageAny& i : inputs_) in.push_back(&i);
        return ArrayStorageInfo("Wide", std::move(in));
    }

private:
    std::vector<ArrayStorageAny> inputs_;
};

ArrayStorageAny plain_f32(std::vector<uint64_t> shape) {
    auto mem = std::make_shared<std::vector<float>>(product(shape), 1.5f);
    const auto strides = c_order_byte_strides(shape, 4);
    return ArrayStorageAny(std::make_shared<const Plain>(plain_over(mem, shape, strides, Dtype::of<float>())));
}

ArrayStorageAny compact_f32(std::vector<uint64_t> shape, std::initializer_list<uint32_t> blocks) {
    ArrayParams params;
    params.block_shape(blocks);
    ReadContext ctx;
    return compact_with(Array<ArrayStorageAny>(plain_f32(std::move(shape))), ctx, std::move(params))
        .into_any()
        .into_storage();
}

TEST(ReadWork, CompactLeafCountsEveryOverlappedBlockWhole) {
    const ArrayStorageAny c = compact_f32({256, 256}, {64, 64});
    struct Case {
        std::vector<Range> region;
        uint64_t blocks;
    };
    const Case cases[] = {
        {{{0, 64}, {0, 64}}, 1},        // exactly one block
        {{{10, 20}, {10, 20}}, 1},      // inside one block
        {{{40, 80}, {40, 80}}, 4},      // a 40x40 region across a corner
        {{{63, 65}, {0, 256}}, 8},      // two rows of blocks
        {{{0, 256}, {0, 256}}, 16},     // everything
        {{{5, 5}, {0, 256}}, 0},        // empty
    };
    for (const Case& c_ : cases) {
        const ReadWork w = estimate_read_work(c, c_.region);
        EXPECT_EQ(w.leaf_bytes, c_.blocks * 64 * 64 * 4) << c_.region[0].begin << ".." << c_.region[0].end;
        EXPECT_TRUE(w.decodes);
        EXPECT_FALSE(w.maps_file);
    }
}

TEST(ReadWork, InMemoryLeavesCountTheRegionAndScalarsNothing) {
    const ArrayStorageAny a = plain_f32({100, 10});
    const std::vector<Range> region{{3, 7}, {0, 10}};
    ReadWork w = estimate_read_work(a, region);
    EXPECT_EQ(w.leaf_bytes, 4u * 10 * 4);
    EXPECT_FALSE(w.decodes);

    // An elementwise node over two leaves of its own shape reads the region of each.
    auto sum = Add<IntoType<float>, IntoType<float>>::create(IntoType<float>::create(plain_f32({100, 10})),
                                                             IntoType<float>::create(compact_f32({100, 10}, {8, 8})));
    const ArrayStorageAny node(std::make_shared<const decltype(sum)>(std::move(sum)));
    w = estimate_read_work(node, region);
    // Rows 3..7 overlap block rows 0..8; all ten columns block columns 0..16.
    EXPECT_EQ(w.leaf_bytes, 4u * 10 * 4 + 8u * 16 * 4);
    EXPECT_TRUE(w.decodes);

    const uint64_t shape[] = {100, 10};
    const ArrayStorageAny s(std::make_shared<const Scalar<float>>(Scalar<float>::create(2.0f, shape, ArrayParams())));
    EXPECT_EQ(estimate_read_work(s, region).leaf_bytes, 0u);
}

TEST(ReadWork, LeafOfAnotherShapeCountsWhole) {
    // A broadcast row: the graph alone does not say which part of the leaf a
    // region reads, so the estimate takes all of it (an upper bound).
    const uint64_t to[] = {1000, 64};
    auto b = Broadcast<ArrayStorageAny>::create(compact_f32({1, 64}, {1, 16}), to);
    const ArrayStorageAny node(std::make_shared<const decltype(b)>(std::move(b)));
    const std::vector<Range> region{{0, 1}, {0, 1}};
    EXPECT_EQ(estimate_read_work(node, region).leaf_bytes, 64u * 4);
}

TEST(ReadWork, ComputingNodeOfAnotherShapeCountsWhole) {
    // A sum over a broadcast scalar-like leaf: its leaf hands over 4 bytes,
    // but the sum computes every element of the broadcast for any region.
    const uint64_t to[] = {4096, 4};
    auto b = Broadcast<ArrayStorageAny>::create(plain_f32({1, 1}), to);
    const ArrayStorageAny spread(std::make_shared<const decltype(b)>(std::move(b)));
    auto s = Sum<IntoType<float>>::create(IntoType<float>::create(spread), std::vector<std::size_t>{0});
    const ArrayStorageAny sum(std::make_shared<const decltype(s)>(std::move(s)));
    const std::vector<Range> region{{0, 4}};
    EXPECT_EQ(estimate_read_work(sum, region).leaf_bytes, 4u + 4096u * 4 * 4);

    // Nodes of the root's shape are not counted: their region is the read's.
    const std::vector<Range> rows{{0, 2}, {0, 4}};
    EXPECT_EQ(estimate_read_work(spread, rows).leaf_bytes, 4u);
}

TEST(ReadWork, TellsWhetherARegionMayBeAskedForTwice) {
    const auto add = [](const ArrayStorageAny& a, const ArrayStorageAny& b) {
        auto sum = Add<IntoType<float>, IntoType<float>>::create(IntoType<float>::create(a), IntoType<float>::create(b));
        return ArrayStorageAny(std::make_shared<const decltype(sum)>(std::move(sum)));
    };
    const std::vector<Range> region{{0, 4}};
    // A tree of computing nodes over leaves (a leaf read twice is no repeat).
    const ArrayStorageAny leaf = plain_f32({4});
    const ArrayStorageAny tree = add(add(leaf, leaf), add(leaf, leaf));
    EXPECT_FALSE(estimate_read_work(tree, region).may_repeat_regions);
    // A computing node with two consumers.
    const ArrayStorageAny shared = add(leaf, leaf);
    EXPECT_TRUE(estimate_read_work(add(shared, shared), region).may_repeat_regions);
    EXPECT_TRUE(estimate_read_work(add(add(shared, leaf), add(leaf, shared)), region).may_repeat_regions);
    // A reduction, which several tiles may ask for one region.
    auto s = Sum<IntoType<float>>::create(IntoType<float>::create(plain_f32({8, 4})), std::vector<std::size_t>{0});
    const ArrayStorageAny sum(std::make_shared<const decltype(s)>(std::move(s)));
    EXPECT_TRUE(estimate_read_work(add(sum, leaf), region).may_repeat_regions);
}

TEST(ReadWork, GraphsTooLargeToWalkSaturate) {
    // More paths than the walk follows: the read counts as long.
    ArrayStorageAny node = plain_f32({4});
    for (int i = 0; i < 10; ++i) {
        auto sum = Add<IntoType<float>, IntoType<float>>::create(IntoType<float>::create(node),
                                                                 IntoType<float>::create(node));
        node = ArrayStorageAny(std::make_shared<const decltype(sum)>(std::move(sum)));
    }
    const std::vector<Range> region{{0, 1}};
    EXPECT_EQ(estimate_read_work(node, region).leaf_bytes, UINT64_MAX);
    EXPECT_TRUE(estimate_read_work(node, region).may_repeat_regions);

    // A node of more inputs than the walk keeps pending.
    std::vector<ArrayStorageAny> many(100, plain_f32({4}));
    const ArrayStorageAny wide(std::make_shared<const Wide>(many));
    EXPECT_EQ(estimate_read_work(wide, region).leaf_bytes, UINT64_MAX);
    // Few inputs: each counted.
    const ArrayStorageAny narrow(std::make_shared<const Wide>(std::vector<ArrayStorageAny>(3, plain_f32({4}))));
    EXPECT_EQ(estimate_read_work(narrow, region).leaf_bytes, 3u * 4);
}

}  // namespace
}  // namespace quv
