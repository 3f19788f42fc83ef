/*
 * Tests the dimension helpers. These build dynamic shapes from slices under the limit of eight
 * dimensions, turn a slice into a fixed or dynamic dimension type, check per-axis index ranges
 * against a shape, and compute a shape's byte count with overflow detection. Recoverable refusals
 * are caught with error_of, which returns the thrown error, and broken invariants with
 * panic_message, which returns the panic text. Each case therefore pins down both the error kind
 * and the exact message.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/dimension.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

// The largest u64, used to push extents and range ends to the point of overflow.
constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

// Nine extents are one more than the limit of eight shown in the message. Eight is the largest
// count accepted, and an empty slice gives a zero-dimensional shape that prints as [].
TEST(CheckNdim, NineExtentsAreTooManyEightAreAccepted) {
    const std::vector<uint64_t> nine(9, 1);
    auto err = error_of([&] { dim_dyn_from_slice(nine); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind(), ErrorKind::TooManyDimensions);
    EXPECT_EQ(err->message(), "Too many dimensions: 9 (max=8)");

    const std::vector<uint64_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
    DimDyn d = dim_dyn_from_slice(eight);
    EXPECT_EQ(d.debug(), "[1, 2, 3, 4, 5, 6, 7, 8]");
    EXPECT_EQ(dim_dyn_from_slice({}).debug(), "[]");
}

// assert_dim panics, rather than returning an error, when the slice length differs from the fixed
// rank of Dim<N>. For DimDyn any length up to eight fits, and nine panics with the same text that
// dim_dyn_from_slice reports as an error.
TEST(AssertDim, WrongLengthPanics) {
    const std::vector<uint64_t> two = {4, 5};
    EXPECT_EQ(panic_message([&] { assert_dim<Dim<3>>(two); }),
              "ndim 2 does not match expected 3 for this dimension type");
    EXPECT_EQ(panic_message([&] { assert_dim<Dim<1>>(two); }),
              "ndim 2 does not match expected 1 for this dimension type");
    EXPECT_EQ((assert_dim<Dim<2>>(two)), (Dim<2>{4, 5}));

    const std::vector<uint64_t> nine(9, 1);
    EXPECT_EQ(panic_message([&] { assert_dim<DimDyn>(nine); }), "Too many dimensions: 9 (max=8)");
    EXPECT_EQ(assert_dim<DimDyn>(two), (DimDyn{4, 5}));
}

// Each case gives one Range per axis of the 10 x 5 shape. The cases require begin <= end <= extent
// on every axis. So {10, 10} and {5, 5} are empty but valid, while {2, 6} ends one past the size 5
// of axis 1.
TEST(CheckGetRange, RangesAgainstAShape) {
    const DimDyn shape{10, 5};
    struct Case {
        std::vector<Range> ranges;
        const char* message;  // nullptr: accepted
    };
    const Case cases[] = {
        {{{0, 10}, {5, 5}}, nullptr},
        {{{10, 10}, {0, 0}}, nullptr},  // empty ranges at the extent
        {{{0, 10}, {2, 6}}, "Index range 2..6 out of bounds for shape dimension 1 with size 5"},
        // Reversed: both bounds inside the extent, still refused.
        {{{7, 3}, {0, 5}}, "Index range 7..3 out of bounds for shape dimension 0 with size 10"},
        // Two bad dimensions: only the first is reported.
        {{{0, 11}, {0, 6}}, "Index range 0..11 out of bounds for shape dimension 0 with size 10"},
        {{{0, U64_MAX}, {0, 1}},
         "Index range 0..18446744073709551615 out of bounds for shape dimension 0 with size 10"},
        {{{0, 10}}, "Index has different number of dimensions 1 than shape 2"},
        {{{0, 1}, {0, 1}, {0, 1}}, "Index has different number of dimensions 3 than shape 2"},
    };
    // The trace labels a failure with the number of ranges in the case, which narrows down the
    // failing row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ranges.size());
        auto err = error_of([&] { check_get_range(shape, c.ranges); });
        if (c.message == nullptr) {
            // The streamed message is evaluated only when the expectation fails, that is, only
            // when err holds an error, so the dereference is reached only then.
            EXPECT_FALSE(err) << err->message();
        } else {
            ASSERT_TRUE(err);
            EXPECT_EQ(err->kind(), ErrorKind::InvalidIndex);
            EXPECT_EQ(err->message(), c.message);
        }
    }
}

// A fixed-rank Dim<3> checked against a dynamic list of two ranges fails the rank check. It
// reports the same InvalidIndex kind that a dynamic shape gives.
TEST(CheckGetRange, ThreeDimensionalShapeReadWithTwoRanges) {
    const Dim<3> shape{2, 3, 4};
    RangeDyn ranges{{0, 1}, {0, 1}};
    auto err = error_of([&] { check_get_range(shape, ranges); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind(), ErrorKind::InvalidIndex);
    EXPECT_EQ(err->message(), "Index has different number of dimensions 2 than shape 3");

    // A zero-dimensional shape takes zero ranges.
    EXPECT_NO_THROW(check_get_range(DimDyn{}, RangeDyn{}));
}

// The result is the product of the extents times the itemsize: 2 * 3 * 4 * 8 = 192. An empty shape
// has product 1, so the result is just the itemsize 16. A zero extent gives 0 even beside U64_MAX,
// and U64_MAX * 1 fits exactly.
TEST(CheckShapeOverflow, ProductAndItemsize) {
    EXPECT_EQ(check_shape_overflow(DimDyn{2, 3, 4}, 8), 192u);
    EXPECT_EQ(check_shape_overflow(DimDyn{}, 16), 16u);
    EXPECT_EQ(check_shape_overflow(DimDyn{0, U64_MAX}, 8), 0u);
    EXPECT_EQ(check_shape_overflow(DimDyn{U64_MAX}, 1), U64_MAX);

    struct Case {
        DimDyn shape;
        uint16_t itemsize;
        const char* message;
    };
    // 2^32 * 2^32 = 2^64 overflows with the extents alone. 2^62 fits as an element count, but 2^62
    // * 4 = 2^64 bytes does not. Both report the same message, which prints the itemsize and the
    // shape.
    const Case cases[] = {
        // The extents alone overflow.
        {{1ull << 32, 1ull << 32}, 1, "shape has overflowed u64 product with itemsize 1: [4294967296, 4294967296]"},
        // The extents fit, the byte count does not.
        {{1ull << 62}, 4, "shape has overflowed u64 product with itemsize 4: [4611686018427387904]"},
    };
    for (const Case& c : cases) {
        auto err = error_of([&] { check_shape_overflow(c.shape, c.itemsize); });
        ASSERT_TRUE(err);
        EXPECT_EQ(err->kind(), ErrorKind::InvalidShapeOperation);
        EXPECT_EQ(err->message(), c.message);
    }
}

// Building a DimDyn directly from a span of nine extents panics on the inline capacity of eight.
// dim_dyn_from_slice instead raises the TooManyDimensions error for the same input.
TEST(InlineVec, DebugFormsAndOverflow) {
    EXPECT_EQ((DimDyn{2, 3, 4}).debug(), "[2, 3, 4]");
    EXPECT_EQ((InlineVec<uint32_t, 8>{}).debug(), "[]");
    const std::vector<uint64_t> nine(9, 1);
    EXPECT_EQ(panic_message([&] { DimDyn{std::span<const uint64_t>(nine)}; }), "inline vector capacity exceeded");
}

}  // namespace
}  // namespace quv
