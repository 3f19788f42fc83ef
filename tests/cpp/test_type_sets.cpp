/*
 * Compile-time checks pin the exact order of each element-type list, since dispatch tries rows in
 * list order, and check which types the membership traits accept. Two runtime tests then check
 * that the X-macros pass trailing arguments to every row and expand once per scalar kind, and that
 * visit_scalar_kind maps each kind code back to that same kind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "base/element_type.h"
#include "base/type_sets.h"

namespace quv {
namespace {

// The dispatch rows are tried in list order: the order is part of the sets.
static_assert(std::is_same_v<IntTypes,
                             TypeList<uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t, uint64_t, int64_t>>);
static_assert(std::is_same_v<InexactTypes, TypeList<f16, float, double, Complex<float>, Complex<double>>>);
// NumericTypes is IntTypes followed by InexactTypes, in that order.
static_assert(std::is_same_v<NumericTypes, TypeList<uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t, uint64_t,
                                                    int64_t, f16, float, double, Complex<float>, Complex<double>>>);
// RealTypes drops both complex types and puts bool last, after double.
static_assert(std::is_same_v<RealTypes, TypeList<uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t, uint64_t, int64_t,
                                                 f16, float, double, bool>>);
// ElementTypes is NumericTypes followed by bool: fourteen types.
static_assert(std::is_same_v<ElementTypes, TypeList<uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t, uint64_t,
                                                    int64_t, f16, float, double, Complex<float>, Complex<double>, bool>>);
// A concatenation keeps each list's order (bool-first rows are made so).
static_assert(std::is_same_v<type_list_cat_t<TypeList<bool>, IntTypes, TypeList<f16>>,
                             TypeList<bool, uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t, uint64_t, int64_t, f16>>);
static_assert(std::is_same_v<type_list_cat_t<FloatTypes>, FloatTypes>);
// AllElementTypes holds the same fourteen types but lists the signed widths before the unsigned
// ones.
static_assert(std::is_same_v<AllElementTypes, TypeList<int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t,
                                                       uint64_t, f16, float, double, Complex<float>, Complex<double>,
                                                       bool>>);

// Membership is of the element types only.
static_assert(is_int_element_v<int8_t> && is_int_element_v<uint64_t> && !is_int_element_v<bool>);
// char is integral in C++ but is not one of the element integers.
static_assert(!is_int_element_v<char> && !is_int_element_v<f16>);
static_assert(is_real_element_v<bool> && !is_real_element_v<Complex<float>>);
// f16 counts as a float element but not as a native one.
static_assert(is_native_float_element_v<double> && !is_native_float_element_v<f16> && is_float_element_v<f16>);

TEST(TypeSets, XMacroPassesExtraArgumentsAfterTheType) {
    std::vector<ScalarKind> kinds;
    std::vector<int> tags;
#define RECORD(T, TAG)                        \
    kinds.push_back(scalar_kind_of<T>);       \
    tags.push_back(TAG);
    // The trailing 7 reaches every row, so each of the three float types records it once.
    QUV_FLOAT_TYPES(RECORD, 7)
#undef RECORD
    EXPECT_EQ(kinds, (std::vector<ScalarKind>{ScalarKind::F16, ScalarKind::F32, ScalarKind::F64}));
    EXPECT_EQ(tags, (std::vector<int>{7, 7, 7}));

    std::size_t n = 0;
#define COUNT(T) ++n;
    // One expansion per element type, so the count must equal the number of scalar kinds.
    QUV_ELEMENT_TYPES(COUNT)
#undef COUNT
    EXPECT_EQ(n, SCALAR_KIND_COUNT);
}

TEST(TypeSets, VisitScalarKindMatchesTheCodeOrder) {
    for (std::size_t i = 0; i < SCALAR_KIND_COUNT; ++i) {
        const auto kind = static_cast<ScalarKind>(i);
        // The visitor gets a tag whose type member is the element type; mapping it back must give
        // the kind it was chosen from, for every code from 0 up.
        EXPECT_EQ(visit_scalar_kind(kind, [](auto t) { return scalar_kind_of<typename decltype(t)::type>; }), kind);
    }
}

}  // namespace
}  // namespace quv
