/*
 * Tests element types and dtypes. It checks the table of scalar kinds with their names, sizes and
 * alignments, and the two-way mapping between C++ element types and kinds. It checks the packed
 * and aligned layout rules that new_struct enforces, and sub-array shapes set through new_struct
 * or set_shape together with the itemsize they produce. It also checks structural equality, the
 * display and debug text, and the dtype checks that arrays apply. Refusals are caught with
 * error_of and compared by kind and exact message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/dtype.h"
#include "base/element_type.h"
#include "base/format.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

using Shape = std::vector<uint16_t>;

// Builds a struct field from its name, its byte offset inside the struct and its dtype.
DtypeField field(std::string name, uint16_t offset, Dtype dtype) {
    return DtypeField{std::move(name), offset, std::move(dtype)};
}

// Scalar dtypes shared by the layout, shape and equality cases below.
const Dtype U8 = Dtype::of<uint8_t>();
const Dtype U32 = Dtype::of<uint32_t>();
const Dtype F32 = Dtype::of<float>();

// ---- Element types -----------------------------------------------------

TEST(ScalarKind, TableOfCodesNamesAndLayouts) {
    // One row per scalar kind, listed in the order of the kind's numeric value; the loop checks
    // each row's kind against its row index.
    struct Row {
        ScalarKind kind;
        const char* debug;
        const char* display;
        uint16_t size, align;
    };
    const Row rows[] = {
        {ScalarKind::I8, "I8", "i8", 1, 1},
        {ScalarKind::I16, "I16", "i16", 2, 2},
        {ScalarKind::I32, "I32", "i32", 4, 4},
        {ScalarKind::I64, "I64", "i64", 8, 8},
        {ScalarKind::U8, "U8", "u8", 1, 1},
        {ScalarKind::U16, "U16", "u16", 2, 2},
        {ScalarKind::U32, "U32", "u32", 4, 4},
        {ScalarKind::U64, "U64", "u64", 8, 8},
        {ScalarKind::F16, "F16", "f16", 2, 2},
        {ScalarKind::F32, "F32", "f32", 4, 4},
        {ScalarKind::F64, "F64", "f64", 8, 8},
        {ScalarKind::ComplexF32, "ComplexF32", "Complex<f32>", 8, 4},
        {ScalarKind::ComplexF64, "ComplexF64", "Complex<f64>", 16, 8},
        {ScalarKind::Bool, "Bool", "bool", 1, 1},
    };
    // The table must hold one row per kind, so a kind without a row fails here before the per-row
    // checks run.
    ASSERT_EQ(std::size(rows), SCALAR_KIND_COUNT);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.debug);
        EXPECT_EQ(static_cast<std::size_t>(r.kind), i);
        EXPECT_EQ(scalar_kind_debug_name(r.kind), r.debug);
        EXPECT_EQ(scalar_kind_name(r.kind), r.display);
        EXPECT_EQ(scalar_kind_size(r.kind), r.size);
        EXPECT_EQ(scalar_kind_alignment(r.kind), r.align);
        // The static dtype of the kind prints as the display name.
        const Dtype d = dtype_of(r.kind);
        EXPECT_EQ(d.display(), r.display);
        EXPECT_EQ(d.itemsize(), r.size);
        EXPECT_EQ(d.alignment().value(), r.align);
        EXPECT_TRUE(d.shape().empty());
    }
    // The 14 kinds are numbered 0 to 13, so 13 is the last valid code and 14 the first invalid
    // one.
    EXPECT_TRUE(is_valid_scalar_kind(13));
    EXPECT_FALSE(is_valid_scalar_kind(14));
}

// for_each_type visits AllElementTypes in kind order, so index advances in step with the kind's
// numeric value. Each type is checked in both directions: type to kind through scalar_kind_of, and
// kind back to type through visit_scalar_kind.
TEST(ScalarKind, CppTypesMapToKindsBothWays) {
    std::size_t index = 0;
    for_each_type(AllElementTypes{}, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const ScalarKind kind = scalar_kind_of<T>;
        EXPECT_EQ(static_cast<std::size_t>(kind), index);
        // The C++ type has the natural size and alignment of its kind.
        EXPECT_EQ(sizeof(T), scalar_kind_size(kind));
        EXPECT_EQ(alignof(T), scalar_kind_alignment(kind));
        // The run-time visit lands on the same type.
        const bool same = visit_scalar_kind(kind, [](auto t) { return std::is_same_v<typename decltype(t)::type, T>; });
        EXPECT_TRUE(same);
        EXPECT_EQ(Dtype::of<T>(), dtype_of(kind));
        ++index;
    });
    // Every element type was visited once, and no more.
    EXPECT_EQ(index, AllElementTypes::size);
    // ElementTypeOf maps a kind to its C++ type at compile time; two kinds from the end of the
    // table are spot-checked.
    static_assert(std::is_same_v<ElementTypeOf<ScalarKind::ComplexF64>, Complex<double>>);
    static_assert(std::is_same_v<ElementTypeOf<ScalarKind::Bool>, bool>);
}

// ---- Struct layouts ----------------------------------------------------

TEST(NewStruct, LayoutRules) {
    // fields are given in declaration order, and itemsize and alignment go straight to new_struct.
    // aligned holds the expected aligned_layout flag, or -1 when new_struct must refuse.
    struct Case {
        const char* what;
        std::vector<DtypeField> fields;
        uint16_t itemsize;
        uint16_t alignment;
        int aligned;  // -1: refused, else the aligned flag
    };
    // The cases expect two accepted layouts. Packed has alignment 1, each field starting where the
    // previous one ends, and the itemsize at the last end: u8 at 0, u32 at 1, size 5. Aligned has
    // each offset a multiple of its field's alignment, the alignment equal to the largest field
    // alignment, and the size rounded up to it: u8 at 0, u32 at 4, size 8. Three u8 fields meet
    // both rules, and the aligned flag is then set.
    const Case cases[] = {
        {"packed u8,u32", {field("a", 0, U8), field("b", 1, U32)}, 5, 1, 0},
        {"aligned u8,u32", {field("a", 0, U8), field("b", 4, U32)}, 8, 4, 1},
        {"gap without alignment", {field("a", 0, U8), field("b", 4, U32)}, 8, 1, -1},
        {"u8 only: both rules", {field("a", 0, U8), field("b", 1, U8), field("c", 2, U8)}, 3, 1, 1},
        {"no fields, size 0", {}, 0, 1, 1},
        {"no fields, size 4", {}, 4, 1, -1},
        {"no fields, alignment 4", {}, 4, 4, -1},
        {"out of offset order", {field("b", 1, U32), field("a", 0, U8)}, 5, 1, -1},
        {"trailing padding present", {field("a", 0, U32), field("b", 4, U8)}, 8, 4, 1},
        {"trailing padding missing", {field("a", 0, U32), field("b", 4, U8)}, 5, 4, -1},
        {"overlap", {field("a", 0, U32), field("b", 2, U8)}, 4, 1, -1},
        {"alignment above the largest field", {field("a", 0, U32)}, 8, 8, -1},
        {"alignment not a power of two", {field("a", 0, U8)}, 3, 3, -1},
        {"alignment zero", {field("a", 0, U8)}, 1, 0, -1},
        // Running ends past 65535 break both rules instead of wrapping.
        {"end beyond u16",
         {field("a", 0, Dtype::of<uint8_t>()), field("b", 1, [] {
              // A u8 with shape [65535] is 65535 bytes long, so field b ends at 1 + 65535 = 65536,
              // one past the largest u16.
              Dtype d = Dtype::of<uint8_t>();
              d.set_shape(std::vector<uint16_t>{65535});
              return d;
          }())},
         0, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<Dtype> d;
        // d receives a value only when new_struct returns; on a refusal it stays empty and only
        // err is inspected.
        auto err = error_of([&] { d = Dtype::new_struct(c.fields, {}, c.itemsize, c.alignment); });
        if (c.aligned < 0) {
            ASSERT_TRUE(err);
            EXPECT_EQ(err->kind(), ErrorKind::InvalidArgument);
            EXPECT_EQ(err->message(), "field offsets are not in a valid packed or aligned layout");
        } else {
            ASSERT_FALSE(err) << err->message();
            // An accepted struct owns its fields, has no scalar kind, and keeps the itemsize it
            // was given.
            EXPECT_EQ(d->tag(), Dtype::Tag::OwnedFields);
            EXPECT_EQ(d->aligned_layout(), c.aligned == 1);
            EXPECT_EQ(d->itemsize(), c.itemsize);
            EXPECT_EQ(d->fields().size(), c.fields.size());
            EXPECT_FALSE(d->scalar_kind());
        }
    }
}

// The single field is a double, 8 bytes. The itemsize passed covers the whole sub-array and must
// be a multiple of the shape product: [2, 3] with 48 gives 8 bytes per element, while 50 is not a
// multiple of 6. 256 * 256 = 65536 exceeds 65535, and at most four axes are allowed.
TEST(NewStruct, SubArrayShapeRefusals) {
    const std::vector<DtypeField> fields = {field("a", 0, Dtype::of<double>())};
    struct Case {
        Shape shape;
        uint16_t itemsize;
        const char* message;  // nullptr: accepted
    };
    const Case cases[] = {
        {{2, 3}, 48, nullptr},
        {{2, 3}, 50, "Dtype itemsize is not a multiple of the shape product"},
        {{1, 1, 1, 1, 1}, 8, "Dtype shape length exceeds the maximum supported dim number 4"},
        {{256, 256}, 8, "Dtype shape overflow"},
        {{3, 0}, 0, "Dtype shape has zero elements"},
        // Overflow is found before a later zero extent.
        {{256, 256, 0}, 0, "Dtype shape overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(format_list(c.shape));
        std::optional<Dtype> d;
        auto err = error_of([&] { d = Dtype::new_struct(fields, c.shape, c.itemsize, 8); });
        if (c.message == nullptr) {
            ASSERT_FALSE(err) << err->message();
            // Only the first case is accepted, so its expected values are written out here:
            // itemsize 48 and shape [2, 3].
            EXPECT_EQ(d->itemsize(), 48);
            EXPECT_EQ(d->shape(), (DtypeShape{2, 3}));
        } else {
            ASSERT_TRUE(err);
            EXPECT_EQ(err->kind(), ErrorKind::InvalidArgument);
            EXPECT_EQ(err->message(), c.message);
        }
    }
}

// ---- Sub-array shapes --------------------------------------------------

TEST(SetShape, ReplacesTheShapeAndScalesTheItemsize) {
    // The itemsize is the element's own size times the shape product, not a scaling of the current
    // itemsize. f32 with [2, 3] gives 4 * 6 = 24, then [4] gives 4 * 4 = 16 rather than 24 * 4. An
    // empty shape brings back plain f32 with its scalar kind.
    Dtype d = F32;
    d.set_shape(Shape{2, 3});
    EXPECT_EQ(d.itemsize(), 24);
    EXPECT_EQ(d.shape(), (DtypeShape{2, 3}));
    d.set_shape(Shape{4});
    EXPECT_EQ(d.itemsize(), 16);
    d.set_shape(Shape{});
    EXPECT_EQ(d, F32);
    EXPECT_EQ(d.scalar_kind(), ScalarKind::F32);

    // A struct keeps its fields and alignment.
    Dtype s = Dtype::new_struct({field("x", 0, U32)}, Shape{2}, 8, 4);
    s.set_shape(Shape{3});
    EXPECT_EQ(s.itemsize(), 12);
    EXPECT_EQ(s.alignment().value(), 4);
    EXPECT_EQ(s.fields().size(), 1u);
}

// Each refusal leaves the dtype as it was: the f32 with shape [2] still has itemsize 8 and shape
// [2] after the failed call.
TEST(SetShape, RefusalsLeaveTheDtypeUnchanged) {
    struct Case {
        Shape shape;
        const char* message;
    };
    // [256, 256] overflows in the product itself (65536), five axes exceed the limit of four, and
    // a zero extent leaves no elements.
    const Case cases[] = {
        {{20000}, "Dtype shape overflow"},  // product fits, 4 * 20000 bytes does not
        {{256, 256}, "Dtype shape overflow"},
        {{1, 2, 3, 4, 5}, "Dtype shape length exceeds the maximum supported dim number 4"},
        {{0}, "Dtype shape has zero elements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Dtype d = F32;
        d.set_shape(Shape{2});
        auto err = error_of([&] { d.set_shape(c.shape); });
        ASSERT_TRUE(err);
        EXPECT_EQ(err->kind(), ErrorKind::InvalidArgument);
        EXPECT_EQ(err->message(), c.message);
        EXPECT_EQ(d.itemsize(), 8);
        EXPECT_EQ(d.shape(), (DtypeShape{2}));
    }
}

// ---- Equality and text forms -------------------------------------------

TEST(DtypeEquality, StructuralIgnoringTagAndAlignedFlag) {
    // Equality compares fields, shape, itemsize and alignment, not whether the fields are owned or
    // borrowed. A borrowed copy equals its owner, and so does a separately built struct with the
    // same fields.
    const Dtype owned = Dtype::new_struct({field("a", 0, U8), field("b", 1, U8)}, {}, 2, 1);
    const Dtype borrowed = owned.as_borrowed();
    EXPECT_EQ(borrowed.tag(), Dtype::Tag::BorrowedFields);
    EXPECT_EQ(owned, borrowed);
    EXPECT_EQ(Dtype::new_struct({field("a", 0, U8), field("b", 1, U8)}, {}, 2, 1), borrowed);

    // The aligned flag follows the layout; alignment itself is compared.
    const Dtype packed_u16 = Dtype::new_struct({field("a", 0, Dtype::of<uint16_t>())}, {}, 2, 1);
    const Dtype aligned_u16 = Dtype::new_struct({field("a", 0, Dtype::of<uint16_t>())}, {}, 2, 2);
    EXPECT_FALSE(packed_u16.aligned_layout());
    EXPECT_TRUE(aligned_u16.aligned_layout());
    EXPECT_NE(packed_u16, aligned_u16);  // the alignments differ

    // Differences that do count.
    EXPECT_NE(owned, Dtype::new_struct({field("a", 0, U8), field("c", 1, U8)}, {}, 2, 1));
    EXPECT_NE(owned, Dtype::new_struct({field("a", 0, U8), field("b", 1, Dtype::of<int8_t>())}, {}, 2, 1));
    EXPECT_NE(owned, Dtype::new_struct({field("a", 0, U8)}, {}, 1, 1));
    // Kinds of the same size still differ: u8 against i8 and against bool.
    EXPECT_NE(Dtype::of<uint8_t>(), Dtype::of<int8_t>());
    EXPECT_NE(Dtype::of<uint8_t>(), Dtype::of<bool>());
    // A scalar never equals a struct of the same size and alignment.
    EXPECT_NE(Dtype::new_struct({field("a", 0, U8)}, {}, 1, 1), U8);
    // f32 with shape [2] has the same itemsize 8 as f64, yet equals neither f64 nor plain f32.
    Dtype f32x2 = F32;
    f32x2.set_shape(Shape{2});
    EXPECT_NE(f32x2, F32);
    EXPECT_NE(f32x2, Dtype::of<double>());
}

// display gives the short name only for a plain scalar. Anything with a shape or fields prints the
// full debug form, and format with {} goes through display.
TEST(DtypeText, DisplayAndDebug) {
    EXPECT_EQ(F32.display(), "f32");
    EXPECT_EQ(dtype_of(ScalarKind::ComplexF32).display(), "Complex<f32>");
    EXPECT_EQ(F32.debug(), "Dtype { scalar: F32, shape: [], itemsize: 4, alignment: 4 }");
    EXPECT_EQ(format("{}", Dtype::of<bool>()), "bool");

    Dtype f32x2 = F32;
    f32x2.set_shape(Shape{2});
    EXPECT_EQ(f32x2.display(), "Dtype { scalar: F32, shape: [2], itemsize: 8, alignment: 4 }");
    Dtype f32x23 = F32;
    f32x23.set_shape(Shape{2, 3});
    EXPECT_EQ(f32x23.debug(), "Dtype { scalar: F32, shape: [2, 3], itemsize: 24, alignment: 4 }");

    // The second field's name is y followed by a double quote, which the text form escapes with a
    // backslash inside the quoted name. Each element is x (4 bytes) at 0 plus y (two f32, 8 bytes)
    // at 4, 12 bytes in all, so shape [3] gives itemsize 36.
    const Dtype point = Dtype::new_struct({field("x", 0, F32), field("y\"", 4, f32x2)}, Shape{3}, 36, 4);
    const char* point_text =
        "Dtype { fields: [(\"x\", 0, Dtype { scalar: F32, shape: [], itemsize: 4, alignment: 4 }), "
        "(\"y\\\"\", 4, Dtype { scalar: F32, shape: [2], itemsize: 8, alignment: 4 })], "
        "shape: [3], itemsize: 36, alignment: 4 }";
    EXPECT_EQ(point.display(), point_text);
    EXPECT_EQ(point.as_borrowed().debug(), point_text);

    // Nested struct fields print recursively.
    const Dtype outer = Dtype::new_struct({field("p", 0, point)}, {}, 36, 4);
    EXPECT_EQ(outer.debug(), std::string("Dtype { fields: [(\"p\", 0, ") + point_text +
                                 ")], shape: [], itemsize: 36, alignment: 4 }");
    EXPECT_EQ(Dtype::new_struct({}, {}, 0, 1).debug(), "Dtype { fields: [], shape: [], itemsize: 0, alignment: 1 }");
}

// ---- Checks on dtypes --------------------------------------------------

TEST(DtypeChecks, ExpectedDtypeAndZeroSize) {
    // check_dtype compares by dtype equality, so f32 with a sub-array shape is not f32. The
    // message prints both dtypes through display, which is the full form for the shaped one.
    EXPECT_NO_THROW(check_dtype(F32, Dtype::of<float>()));
    Dtype f32x2 = F32;
    f32x2.set_shape(Shape{2});
    struct Case {
        Dtype actual, expected;
        const char* message;
    };
    const Case cases[] = {
        {Dtype::of<int32_t>(), F32, "expected dtype f32 but got i32"},
        {f32x2, F32, "expected dtype f32 but got Dtype { scalar: F32, shape: [2], itemsize: 8, alignment: 4 }"},
    };
    for (const Case& c : cases) {
        auto err = error_of([&] { check_dtype(c.actual, c.expected); });
        ASSERT_TRUE(err);
        EXPECT_EQ(err->kind(), ErrorKind::UnsupportedDtype);
        EXPECT_EQ(err->message(), c.message);
    }

    // The one-byte u8 passes, while the empty struct with itemsize 0 is refused as
    // UnsupportedDtype.
    EXPECT_NO_THROW(check_dtype_size_nonzero(U8));
    auto err = error_of([] { check_dtype_size_nonzero(Dtype::new_struct({}, {}, 0, 1)); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind(), ErrorKind::UnsupportedDtype);
    EXPECT_EQ(err->message(),
              "arrays of a zero-sized dtype are not supported: "
              "Dtype { fields: [], shape: [], itemsize: 0, alignment: 1 }");
}

}  // namespace
}  // namespace quv
