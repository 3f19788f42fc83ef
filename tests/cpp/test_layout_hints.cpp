#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "storage/layout_hints.h"
#include "storage/array_spec.h"

namespace quv {
namespace {

std::vector<uint64_t> scaled(std::vector<uint64_t> shape, std::vector<uint64_t> limits, std::vector<uint64_t> arr,
                             uint64_t min_elems, uint64_t max_elems, std::vector<uint8_t> dims) {
    scale_read_shape(shape, limits, arr, min_elems, max_elems, dims);
    return shape;
}

// ---- combine_block_layout ------------------------------------------------------

TEST(CombineBlockLayout, DisagreeingExtentsFreeADimension) {
    const BlockShape a{64, 128}, b{64, 256};
    const BlockLayoutInput in[] = {{a.span(), DimBitmap{0b11, 2}}, {b.span(), DimBitmap{0b00, 2}}};
    const BlockLayout out = combine_block_layout(in);
    EXPECT_EQ(out.block_shape, (BlockShape{64, 256}));
    EXPECT_EQ(out.block_shape_fixed_dims, (DimBitmap{0b01, 2}));
}

TEST(CombineBlockLayout, OneFixingInputFixesAnAgreedDimension) {
    const BlockShape a{8, 8}, b{8, 8};
    const BlockLayoutInput in[] = {{a.span(), DimBitmap{0b00, 2}}, {b.span(), DimBitmap{0b10, 2}}};
    const BlockLayout out = combine_block_layout(in);
    EXPECT_EQ(out.block_shape, (BlockShape{8, 8}));
    EXPECT_EQ(out.block_shape_fixed_dims, (DimBitmap{0b10, 2}));
}

TEST(CombineBlockLayout, SingleInputAndDynamicSpecs) {
    ArraySpecDynamic d;
    d.block_shape = {3, 5, 7};
    d.block_shape_fixed_dims = DimBitmap{0b101, 3};
    const BlockLayoutInput one[] = {d};
    const BlockLayout out = combine_block_layout(one);
    EXPECT_EQ(out.block_shape, d.block_shape);
    EXPECT_EQ(out.block_shape_fixed_dims, d.block_shape_fixed_dims);

    // Extra entries beyond the first input's dimensions are ignored.
    const BlockShape longer{3, 9, 7, 11};
    const BlockLayoutInput two[] = {d, {longer.span(), DimBitmap{0b1111, 4}}};
    const BlockLayout both = combine_block_layout(two);
    EXPECT_EQ(both.block_shape, (BlockShape{3, 9, 7}));
    EXPECT_EQ(both.block_shape_fixed_dims, (DimBitmap{0b101, 3}));

    const BlockShape empty{};
    const BlockLayoutInput zero[] = {{empty.span(), DimBitmap::none(0)}};
    EXPECT_EQ(combine_block_layout(zero).block_shape_fixed_dims, DimBitmap::none(0));
}

// ---- hints -----------------------------------------------------------------------

TEST(CombineHints, ElementwiseSumsAndTakesTheCostliestOrder) {
    const ScaleOrder first{1, 0}, second{0, 1};
    const ReadHintInput a[] = {{8.0f, first.span()}, {1.0f, second.span()}};
    ReadShapeHint h = combine_elementwise_hints(a);
    EXPECT_EQ(h.read_cost, 10.0f);
    EXPECT_EQ(h.read_shape_scale_order, first);

    const ReadHintInput b[] = {{1.0f, first.span()}, {8.0f, second.span()}};
    h = combine_elementwise_hints(b);
    EXPECT_EQ(h.read_cost, 10.0f);
    EXPECT_EQ(h.read_shape_scale_order, second);
}

// The sum runs in double and is rounded to f32 once: summing in f32 would
// lose the small costs against the large one.
TEST(CombineHints, ElementwiseSumIsRoundedOnce) {
    const ScaleOrder o{0};
    const ReadHintInput in[] = {{16777216.0f, o.span()}, {0.5f, o.span()}, {0.5f, o.span()}};
    // 1 + 2^24 + 1 = 2^24 + 2, exact in f32; f32 steps would give 2^24 + 1 -> 2^24.
    EXPECT_EQ(combine_elementwise_hints(in).read_cost, 16777218.0f);
}

TEST(CombineHints, SelectTakesTheLargestCost) {
    const ScaleOrder first{1, 0}, second{0, 1};
    const ReadHintInput a[] = {{8.0f, first.span()}, {3.0f, second.span()}};
    EXPECT_EQ(combine_select_hints(a).read_cost, 9.0f);
    const ReadHintInput tie[] = {{2.0f, first.span()}, {2.0f, second.span()}};
    const ReadShapeHint h = combine_select_hints(tie);
    EXPECT_EQ(h.read_cost, 3.0f);
    EXPECT_EQ(h.read_shape_scale_order, first);
    // Negative costs count as 0; a NaN is skipped.
    const ReadHintInput neg[] = {{-4.0f, first.span()}, {std::nanf(""), second.span()}};
    EXPECT_EQ(combine_select_hints(neg).read_cost, 1.0f);
}

TEST(CombineHints, MaxCostOrderTiesAndNaN) {
    const ScaleOrder o0{0}, o1{1}, o2{2};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float c0, c1, c2;
        ScaleOrder want;
    } cases[] = {
        {1, 1, 1, o0},        // ties go to the earliest
        {1, 2, 2, o1},        // a later equal cost does not replace
        {1, nan, 3, o2},      // a NaN never wins
        {nan, 5, 7, o0},      // and a NaN first is never beaten
        {-1, -0.5f, -2, o1},
    };
    for (const auto& c : cases) {
        const ReadHintInput in[] = {{c.c0, o0.span()}, {c.c1, o1.span()}, {c.c2, o2.span()}};
        EXPECT_EQ(max_cost_read_shape_scale_order(in), c.want) << c.c0 << " " << c.c1 << " " << c.c2;
    }
}

// ---- scale_read_shape --------------------------------------------------------------

TEST(ScaleReadShape, WorkedExamples) {
    const struct {
        const char* name;
        std::vector<uint64_t> shape, limits, arr;
        uint64_t min, max;
        std::vector<uint8_t> dims;
        std::vector<uint64_t> want;
    } cases[] = {
        // 4096 elements: neither too many nor too few.
        {"within budget", {64, 64}, {1000, 1000}, {1000, 1000}, 2048, 16384, {1, 0}, {64, 64}},
        // Caps 4096, 2048 and 1024 cut nothing, 512 gives [512, 512], then 256, 128, 64.
        {"shrink", {1000, 1000}, {1000, 1000}, {1000, 1000}, 1, 4096, {1, 0}, {64, 64}},
        // 8192 elements stay: 8192 / 2 is not greater than 4096.
        {"no shrink at twice max", {128, 64}, {1000, 1000}, {1000, 1000}, 1, 4096, {1, 0}, {128, 64}},
        // Dimension 0 grows by 8192 / 4000 = 2; dimension 1, at its limit, snaps to the array.
        {"grow and snap", {4, 1000}, {10, 1000}, {5000, 3000}, 8192, 16384, {1, 0}, {8, 3000}},
        // A zero entry becomes 1, a zero limit counts as 1 (and does not snap).
        {"zeros", {0, 5}, {0, 10}, {0, 10}, 100, 100, {1, 0}, {1, 10}},
        // Unlisted dimensions keep their extent but count in the products.
        {"unlisted", {50, 1000}, {50, 1000}, {50, 1000}, 1, 4096, {1}, {50, 128}},
        {"no dims", {7, 9}, {1, 1}, {1, 1}, 1, 1, {}, {7, 9}},
        // max_elems below 2: the cap is 1.
        {"cap one", {5, 5}, {5, 5}, {9, 9}, 0, 0, {0, 1}, {1, 1}},
        // Grow in dims order: the first listed dimension takes the budget.
        {"grow order", {1, 1}, {100, 100}, {100, 100}, 1000, 100000, {0, 1}, {100, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scaled(c.shape, c.limits, c.arr, c.min, c.max, c.dims), c.want);
    }
}

// Eight long dimensions: the first cap's product passes u64. It must count as
// too many elements, not wrap into a small number that stops the shrinking.
TEST(ScaleReadShape, HugeProductsDoNotWrap) {
    const std::vector<uint64_t> big(8, uint64_t{1} << 40);
    const std::vector<uint8_t> dims{7, 6, 5, 4, 3, 2, 1, 0};
    const std::vector<uint64_t> out = scaled(big, big, big, 1, 256, dims);
    uint64_t product = 1;
    for (uint64_t e : out) product *= e;
    EXPECT_LE(product, 2 * 256 + 1);
    EXPECT_EQ(out, std::vector<uint64_t>(8, 2));

    // A limit near the top of u64 with a growth factor that would overflow.
    EXPECT_EQ(scaled({3}, {UINT64_MAX}, {UINT64_MAX}, UINT64_MAX, UINT64_MAX, {0}), (std::vector<uint64_t>{UINT64_MAX}));
}

TEST(ReadShapeScaleDims, ScalesTheBlockShapeInnermostFirst) {
    EXPECT_EQ(read_shape_heuristic(3), (ScaleOrder{2, 1, 0}));
    EXPECT_TRUE(read_shape_heuristic(0).empty());

    ArraySpecStatic stat;
    stat.read_size = {8192 * 4, 16384 * 4};
    ArraySpecDynamic dyn;
    dyn.block_shape = {4, 1000};
    // The scale order is not consulted.
    dyn.read_shape_scale_order = {0, 1};
    const ArraySpec spec{&stat, &dyn, 1};
    const DimDyn out =
        spec.read_shape_scale_dims(std::vector<uint64_t>{10, 1000}, std::vector<uint64_t>{5000, 3000}, 8192, 16384);
    EXPECT_EQ(out, (DimDyn{8, 3000}));

    // Fewer region dimensions than block extents: only the first ones are used.
    const DimDyn first = spec.read_shape_scale_dims(std::vector<uint64_t>{2}, std::vector<uint64_t>{9}, 1, 1);
    EXPECT_EQ(first, (DimDyn{1}));
}

}  // namespace
}  // namespace quv
