// The region memo of one evaluation: which nodes it keeps, that what it
// serves is bit for bit what computing gives (over tilings that ask a
// region again, any budget), and that it spares the recomputation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "eval/export.h"
#include "ops/arith/arith.h"
#include "ops/common/into_type.h"
#include "ops/reduce/reduction.h"
#include "ops/shape/broadcast.h"
#include "ops/shape/concatenate.h"
#include "ops/shape/insert_axis.h"
#include "storage/any.h"
#include "storage/array.h"
#include "storage/compact.h"
#include "storage/region_memo.h"
#include "storage/scalar.h"

#include "loop_forms_support.h"
#include "test_support.h"

namespace quv {
namespace {

using F = IntoType<float>;
using Shape = std::vector<uint64_t>;

template <class N>
ArrayStorageAny any_of(N node) {
    return ArrayStorageAny(std::make_shared<const N>(std::move(node)));
}

ArrayStorageAny sub(const ArrayStorageAny& a, const ArrayStorageAny& b) {
    return any_of(Sub<F, F>::create(F::create(a), F::create(b)));
}
ArrayStorageAny add(const ArrayStorageAny& a, const ArrayStorageAny& b) {
    return any_of(Add<F, F>::create(F::create(a), F::create(b)));
}
ArrayStorageAny mul(const ArrayStorageAny& a, const ArrayStorageAny& b) {
    return any_of(Mul<F, F>::create(F::create(a), F::create(b)));
}
ArrayStorageAny div(const ArrayStorageAny& a, const ArrayStorageAny& b) {
    return any_of(Div<F, F>::create(F::create(a), F::create(b)));
}

template <template <class> class R>
ArrayStorageAny reduce(const ArrayStorageAny& a, std::vector<std::size_t> axes) {
    return any_of(R<F>::create(F::create(a), axes));
}

// `r` with axes inserted at `gaps` (before its axes of those numbers: the
// keepdims form), repeated to `shape`.
ArrayStorageAny spread(const ArrayStorageAny& r, std::vector<std::size_t> gaps, const Shape& shape) {
    return any_of(Broadcast<ArrayStorageAny>::create(any_of(InsertAxis::create(r, gaps)), shape));
}

const Shape SHAPE{12, 10, 16};
constexpr uint64_t NUMEL = 12 * 10 * 16;

// A compact f32 leaf of SHAPE with small blocks and a small read budget, so
// that every evaluation runs in many tiles, and a count of the elements read
// from it (through a node of the leaf's kind, which the memo never keeps).
struct Input {
    std::shared_ptr<uint64_t> elements = std::make_shared<uint64_t>(0);
    uint64_t& reads = *elements;
    ArrayStorageAny leaf;
    ArrayStorageAny counted;

    Input() : leaf(make_leaf()), counted(any_of(loop_forms::CountingLeaf(leaf, std::make_shared<int>(0), elements))) {}

    static ArrayStorageAny make_leaf() {
        auto mem = std::make_shared<std::vector<float>>(NUMEL);
        std::mt19937 rng(7);
        std::normal_distribution<float> dist(3.0f, 2.0f);
        for (float& v : *mem) v = dist(rng);
        ArrayParams params;
        params.block_shape({4, 4, 8}).read_size(64, 256);
        const Array<ArrayStorageAny> plain(
            Array<Plain>(test::plain_over(mem, SHAPE, test::c_order_byte_strides(SHAPE, 4), Dtype::of<float>(),
                                          params))
                .into_any());
        ReadContext ctx;
        return compact_with(plain, ctx, params).into_any().into_storage();
    }
};

RangeDyn whole(std::span<const uint64_t> shape) {
    RangeDyn r;
    for (uint64_t e : shape) r.push_back(Range{0, e});
    return r;
}

std::size_t byte_size(const ArrayStorageAny& a) {
    std::size_t n = a.cached_dtype().itemsize();
    for (uint64_t e : a.cached_shape()) n *= e;
    return n;
}

// The bytes of the whole of `root`, read tile by tile as an export reads
// it, with a region memo of `budget` bytes (none: without one).
std::vector<uint8_t> evaluate(const ArrayStorageAny& root, std::optional<std::size_t> budget) {
    std::vector<uint8_t> bytes(byte_size(root));
    const RangeDyn region = whole(root.cached_shape().span());
    std::vector<std::size_t> extents(root.cached_shape().begin(), root.cached_shape().end());
    StridedBuf dst = StridedBuf::view_mut(bytes.data(), bytes.size(),
                                          c_order_strides(extents, root.cached_dtype().itemsize()));
    ReadContext ctx;
    std::optional<RegionMemoScope> scope;
    if (budget) scope.emplace(ctx, root, *budget);
    read_region_into(root, region.span(), dst, ctx);
    return bytes;
}

struct Case {
    const char* name;
    std::function<ArrayStorageAny(const ArrayStorageAny&)> build;
    // Reads of the input with the default budget, in whole inputs.
    uint64_t passes;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table{
        {"normalize by the mean and the standard deviation of axis 0",
         [](const ArrayStorageAny& a) {
             return div(sub(a, spread(reduce<Mean>(a, {0}), {0}, SHAPE)),
                        spread(reduce<StandardDeviation>(a, {0}), {0}, SHAPE));
         },
         3},
        {"a middle-axis sum in its keepdims form",
         [](const ArrayStorageAny& a) { return sub(a, spread(reduce<Sum>(a, {1}), {1}, SHAPE)); }, 2},
        {"several reductions of one input over two axes",
         [](const ArrayStorageAny& a) {
             return add(mul(spread(reduce<Max>(a, {0, 2}), {0, 1}, SHAPE),
                            spread(reduce<Min>(a, {0, 2}), {0, 1}, SHAPE)),
                        sub(spread(reduce<Variance>(a, {0, 2}), {0, 1}, SHAPE), a));
         },
         4},
        {"a reduction of a reduction",
         [](const ArrayStorageAny& a) {
             return sub(a, spread(reduce<Mean>(reduce<Sum>(a, {0}), {0}), {0, 0}, SHAPE));
         },
         2},
        {"a reduction of a shared sub-expression, at the root",
         [](const ArrayStorageAny& a) {
             const ArrayStorageAny centred = sub(a, spread(reduce<Mean>(a, {0}), {0}, SHAPE));
             return reduce<Sum>(mul(centred, centred), {0});
         },
         2},
        {"a chain that updates an array from itself",
         [](const ArrayStorageAny& a) {
             const ArrayStorageAny half = any_of(Scalar<float>::create(0.5f, SHAPE, {}));
             ArrayStorageAny x = a;
             for (int k = 0; k < 12; ++k) x = sub(x, mul(x, half));
             return x;
         },
         2},
        {"one reduction joined twice, read into the join's memory",
         [](const ArrayStorageAny& a) {
             const ArrayStorageAny m = reduce<Max>(a, {0});
             JoinedInputs parts{Array<ArrayStorageAny>(m), Array<ArrayStorageAny>(m)};
             return any_of(Concatenate::create(std::move(parts), 1));
         },
         1},
    };
    return table;
}

TEST(RegionMemo, ServesTheBitsThatComputingGives) {
    for (const Case& c : cases()) {
        Input in;
        const ArrayStorageAny root = c.build(in.counted);
        const std::vector<uint8_t> computed = evaluate(root, std::nullopt);
        const uint64_t reads_without = in.reads;
        // The tiles do ask some region again.
        EXPECT_GT(reads_without, c.passes * NUMEL) << c.name;
        for (const std::size_t budget :
             {RegionMemoScope::region_memo_budget(), std::size_t{4096}, std::size_t{100}, std::size_t{0}}) {
            in.reads = 0;
            EXPECT_EQ(evaluate(root, budget), computed) << c.name << ", budget " << budget;
            // Past the budget regions are computed again, never more often
            // than without the memo.
            EXPECT_LE(in.reads, reads_without) << c.name << ", budget " << budget;
            if (budget == RegionMemoScope::region_memo_budget()) {
                EXPECT_EQ(in.reads, c.passes * NUMEL) << c.name;
            }
        }
    }
}

TEST(RegionMemo, TheExportKeepsRegionsForItsLength) {
    Input in;
    const ArrayStorageAny root = cases()[0].build(in.counted);
    const std::vector<uint8_t> computed = evaluate(root, std::nullopt);
    in.reads = 0;
    std::vector<uint8_t> bytes(byte_size(root));
    StridedBuf dst =
        StridedBuf::view_mut(bytes.data(), bytes.size(), c_order_strides(std::vector<std::size_t>{12, 10, 16}, 4));
    ReadContext ctx;
    const RangeDyn region = whole(SHAPE);
    export_region(root, region.span(), dst, ctx, {}, false);
    EXPECT_EQ(bytes, computed);
    EXPECT_EQ(in.reads, 3 * NUMEL);
    // Nothing outlives the export.
    const std::vector<const ArrayStorage*> nodes = region_memo_nodes(root);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_FALSE(ctx.region_memo().keeps(nodes[0]));
    EXPECT_EQ(ctx.region_memo().entries(), 0u);
    EXPECT_EQ(ctx.region_memo().kept_bytes(), 0u);
}

TEST(RegionMemo, CompactionKeepsRegionsForItsLength) {
    Input in;
    const ArrayStorageAny root = cases()[0].build(in.counted);
    const std::vector<uint8_t> computed = evaluate(root, std::nullopt);
    in.reads = 0;
    ReadContext ctx;
    ArrayParams params;
    params.block_shape({3, 5, 4}).read_size(64, 256);
    const Array<ArrayStorageAny> compacted = compact_with(Array<ArrayStorageAny>(root), ctx, params).into_any();
    EXPECT_EQ(in.reads, 3 * NUMEL);
    EXPECT_EQ(ctx.region_memo().entries(), 0u);
    EXPECT_EQ(evaluate(compacted.storage(), std::nullopt), computed);
}

TEST(RegionMemo, KeepsSharedComputingNodesAndReductionsBelowTheRoot) {
    Input in;
    const ArrayStorageAny& a = in.counted;
    const ArrayStorageAny mean = reduce<Mean>(a, {0});
    const ArrayStorageAny centred = sub(a, spread(mean, {0}, SHAPE));
    const ArrayStorageAny squared = mul(centred, centred);
    const ArrayStorageAny root = reduce<Sum>(squared, {0});
    // The mean (a reduction) and the centred values (used twice); not the
    // root reduction, nor the input that three nodes read (a compressed
    // leaf's kind: the block memo's), nor nodes read once.
    std::vector<const ArrayStorage*> want{&mean.storage(), &centred.storage()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(region_memo_nodes(root), want);

    // A view of caller memory used twice hands over views: nothing to keep.
    auto mem = std::make_shared<std::vector<float>>(NUMEL, 1.0f);
    const ArrayStorageAny plain = Array<Plain>(test::plain_over(mem, SHAPE, test::c_order_byte_strides(SHAPE, 4),
                                                                Dtype::of<float>()))
                                      .into_any()
                                      .into_storage();
    const ArrayStorageAny view = any_of(InsertAxis::create(plain, 0));
    EXPECT_TRUE(region_memo_nodes(add(view, view)).empty());
    EXPECT_TRUE(region_memo_nodes(plain).empty());
}

TEST(RegionMemo, ScopesRestoreTheOuterMemo) {
    Input in;
    const ArrayStorageAny outer_root = cases()[0].build(in.counted);
    ReadContext ctx;
    const RegionMemoScope outer(ctx, outer_root);
    const std::vector<const ArrayStorage*> nodes = region_memo_nodes(outer_root);
    ASSERT_FALSE(nodes.empty());
    {
        const RegionMemoScope inner(ctx, in.counted);
        EXPECT_FALSE(ctx.region_memo().keeps(nodes[0]));
    }
    EXPECT_TRUE(ctx.region_memo().keeps(nodes[0]));
}

}  // namespace
}  // namespace quv
