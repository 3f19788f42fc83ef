/*
 * Tests ArrayParams, a builder of optional array-storage settings: block shape, fixed-dimension
 * bitmap, block size, read size and encoder. The setters validate their input and report errors
 * without changing earlier values. tune fills unset fields from the array shape, the dtype and
 * cache sizes, and the fixed CACHES make its numbers exact. into_spec produces an ArraySpecOwned
 * holding a static record and a dynamic record, which spec() views. override_from_storage copies
 * into unset fields from such a spec. same_params compares all five optional fields and is used to
 * show that failing or repeated calls change nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/dtype.h"
#include "storage/params.h"
#include "storage/array_spec.h"
#include "mem/cpu_cache.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

// The first two entries act as the L1 data and L2 sizes in the read-size rule used below. With
// these values, l1d/2 and l2/16 are both 16384 and l2/2 is 131072.
constexpr CacheSizes CACHES{32768, 262144, 1048576};

const Dtype F64 = Dtype::scalar(ScalarKind::F64);
const Dtype F32 = Dtype::scalar(ScalarKind::F32);
const Dtype U8 = Dtype::scalar(ScalarKind::U8);

// Dereferences block_shape without a check, so it is only called after the block shape has been
// set or tuned.
std::vector<uint32_t> shape_of(const ArrayParams& p) {
    return {p.block_shape()->begin(), p.block_shape()->end()};
}

// Compares every optional field, so a difference in set/unset state also counts as a difference.
bool same_params(const ArrayParams& a, const ArrayParams& b) {
    return a.block_shape() == b.block_shape() && a.block_shape_fixed_dims() == b.block_shape_fixed_dims() &&
           a.block_size() == b.block_size() && a.read_size() == b.read_size() && a.encoder() == b.encoder();
}

// ---- Setters ---------------------------------------------------------------

TEST(ArrayParamsSetters, StartUnset) {
    ArrayParams p;
    EXPECT_FALSE(p.block_shape() || p.block_shape_fixed_dims() || p.block_size() || p.read_size() || p.encoder());
}

TEST(ArrayParamsSetters, ReadSizeRaisesMinToOneAndMaxToMin) {
    // The minimum is raised to at least 1, then the maximum to at least the minimum: {0,0} becomes
    // {1,1} and {10,5} becomes {10,10}.
    const struct { uint64_t min, max, want_min, want_max; } cases[] = {
        {0, 0, 1, 1}, {10, 5, 10, 10}, {3, 7, 3, 7}, {0, 9, 1, 9},
    };
    for (const auto& c : cases) {
        ArrayParams p;
        p.read_size(c.min, c.max);
        EXPECT_EQ(*p.read_size(), (ReadSize{c.want_min, c.want_max})) << c.min << ", " << c.max;
    }
}

TEST(ArrayParamsSetters, BlockShapeAndFixedDims) {
    ArrayParams p;
    // The second call replaces the first shape entirely rather than extending it.
    p.block_shape({1, 2}).block_shape({7, 9, 11});
    EXPECT_EQ(shape_of(p), (std::vector<uint32_t>{7, 9, 11}));
    p.block_shape_fixed_dims({true, false, true});
    // Bit i is set when dimension i is fixed: {true,false,true} gives 0b101, with the length kept
    // separately as 3.
    EXPECT_EQ(p.block_shape_fixed_dims()->bits, 0b101);
    EXPECT_EQ(p.block_shape_fixed_dims()->len, 3);
    // An empty list stores an empty bitmap rather than clearing the field.
    p.block_shape_fixed_dims({});
    EXPECT_EQ(*p.block_shape_fixed_dims(), DimBitmap::none(0));
}

// Lists come from user parameters: a ninth entry is an error, not a panic,
// and the parameters keep their earlier values.
TEST(ArrayParamsSetters, MoreThanEightDimensionsIsAnError) {
    ArrayParams p;
    p.block_shape({4, 4}).block_shape_fixed_dims({true, true});
    // The snapshot lets the test show that both failed setters left every field as it was.
    const ArrayParams before = p;
    const uint32_t nine[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const bool nine_flags[9] = {};
    expect_error([&] { p.block_shape(nine); }, ErrorKind::TooManyDimensions, "Too many dimensions: 9 (max=8)");
    expect_error([&] { p.block_shape_fixed_dims(nine_flags); }, ErrorKind::TooManyDimensions,
                 "Too many dimensions: 9 (max=8)");
    EXPECT_TRUE(same_params(p, before));
    const uint32_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Exactly eight entries are still accepted.
    p.block_shape(eight);
    EXPECT_EQ(p.block_shape()->size(), 8u);
}

TEST(ArrayParamsSetters, CodecLevelAndFilters) {
    ArrayParams p;
    // codec() creates an encoder with level 3 and a single ByteShuffle filter.
    p.codec();
    EXPECT_EQ(p.encoder()->level(), 3);
    EXPECT_EQ(p.encoder()->filters(), (FilterList{Filter::ByteShuffle}));

    // Settings already present survive codec().
    p.level(-5).filters({Filter::BitShuffle, Filter::ByteShuffle});
    p.codec();
    EXPECT_EQ(p.encoder()->level(), -5);
    EXPECT_EQ(p.encoder()->filters(), (FilterList{Filter::BitShuffle, Filter::ByteShuffle}));

    ArrayParams q;
    // Setting only the level also creates an encoder, with the default filter list.
    q.level(19);
    EXPECT_EQ(q.encoder()->level(), 19);
    EXPECT_EQ(q.encoder()->filters(), (FilterList{Filter::ByteShuffle}));
}

TEST(ArrayParamsSetters, LevelAndFilterErrorsLeaveTheDefaultSettings) {
    ArrayParams p;
    // The failing level call still leaves a default encoder in place.
    expect_error([&] { p.level(128); }, ErrorKind::InvalidArgument, "compression level 128 is out of the supported range");
    ASSERT_TRUE(p.encoder());
    EXPECT_EQ(*p.encoder(), EncoderParams());
    // -128 is accepted, while -129 and 128 are rejected. A rejected level keeps the previous one.
    p.level(-128);
    expect_error([&] { p.level(-129); }, ErrorKind::InvalidArgument,
                 "compression level -129 is out of the supported range");
    EXPECT_EQ(p.encoder()->level(), -128);

    ArrayParams q;
    // Five filters exceed the limit of four, and the encoder stays at its defaults.
    expect_error([&] { q.filters({Filter::ByteShuffle, Filter::ByteShuffle, Filter::ByteShuffle, Filter::ByteShuffle,
                                  Filter::BitShuffle}); },
                 ErrorKind::InvalidArgument, "At most 4 filters are supported");
    EXPECT_EQ(*q.encoder(), EncoderParams());
}

// ---- tune ------------------------------------------------------------------

struct TuneCase {
    // block_size is the requested block size in bytes, left unset when empty. The want_ fields are
    // the expected results of tune.
    const char* name;
    std::vector<uint64_t> shape;
    const Dtype* dtype;
    std::vector<uint32_t> block_shape;  // empty with has_block_shape = false: unset
    bool has_block_shape;
    std::vector<bool> fixed;  // unset when has_fixed = false
    bool has_fixed;
    std::optional<uint64_t> block_size;
    std::vector<uint32_t> want_shape;
    uint8_t want_fixed_bits;
    uint64_t want_block_size;
    ReadSize want_read;
};

// The flags are copied into a plain bool array because std::vector<bool> offers no contiguous bool
// storage to view as a span. The eight slots cover the at most three dimensions used in the cases.
ArrayParams build(const TuneCase& c) {
    ArrayParams p;
    if (c.has_block_shape) p.block_shape(std::span<const uint32_t>(c.block_shape));
    if (c.has_fixed) {
        bool flags[8] = {};
        for (std::size_t i = 0; i < c.fixed.size(); ++i) flags[i] = c.fixed[i];
        p.block_shape_fixed_dims(std::span<const bool>(flags, c.fixed.size()));
    }
    if (c.block_size) p.block_size(*c.block_size);
    return p;
}

TEST(ArrayParamsTune, WorkedExamples) {
    // With the default block size of 32768 bytes, the minimum read size is that block size, which
    // exceeds l1d/2 and l2/16 (both 16384); the maximum is l2/2. Cases whose block size is smaller
    // get a minimum of 16384 instead.
    const ReadSize dflt{32768, 131072};
    // "all fixed" gives a block size of 10*20*4 = 800 bytes. "zero extent" gives 1*5*8 = 40. "ndim
    // 0, empty block shape" gives one F64 of 8 bytes. All three have a read minimum of 16384.
    const TuneCase cases[] = {
        // Dimension 1 takes its whole extent (4096 >= 1000); dimension 0 gets 4096 / 1000 = 4.
        {"defaults", {1000, 1000}, &F64, {}, false, {}, false, {}, {4, 1000}, 0, 32768, dflt},
        // Step 512; 4096, 3584 and 3072 waste more than 625; 2560 wastes 120.
        {"stepping and waste", {5000}, &F64, {}, false, {}, false, {}, {2560}, 0, 32768, dflt},
        // Dimension 1: q = 27, step 2, 26 covers 200 with a waste of 8.
        {"small quotient", {100, 200, 300}, &F32, {}, false, {}, false, {}, {1, 26, 300}, 0, 32768, dflt},
        // q = 585, step 64, 576 covers 100000 with a waste of 224.
        {"fixed dimension", {100, 100000}, &F64, {7, 9}, true, {true, false}, true, {}, {7, 576}, 0b01, 32768, dflt},
        // A given block shape alone fixes every dimension; the block size follows it.
        {"all fixed", {100, 100}, &F32, {10, 20}, true, {}, false, {}, {10, 20}, 0b11, 800, {16384, 131072}},
        {"all fixed, block size given", {100, 100}, &F32, {10, 20}, true, {}, false, 4096, {10, 20}, 0b11, 4096,
         {16384, 131072}},
        // A block extent of 1 on an extent-0 dimension is accepted.
        {"zero extent", {0, 5}, &F64, {1, 5}, true, {}, false, {}, {1, 5}, 0b11, 40, {16384, 131072}},
        {"ndim 0", {}, &F64, {}, false, {}, false, {}, {}, 0, 32768, dflt},
        {"ndim 0, empty block shape", {}, &F64, {}, true, {}, false, {}, {}, 0, 8, {16384, 131072}},
        // A free dimension's given extent is discarded; a block size of 0 is raised to 1.
        {"zero block size", {100, 50}, &U8, {3, 40}, true, {false, true}, true, 0, {1, 40}, 0b10, 1,
         {16384, 131072}},
        {"block size 4096 bytes", {5000}, &U8, {}, false, {}, false, 4096, {2560}, 0, 4096, {16384, 131072}},
    };
    for (const TuneCase& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayParams p = build(c);
        p.tune(c.shape, *c.dtype, CACHES);
        EXPECT_EQ(shape_of(p), c.want_shape);
        EXPECT_EQ(p.block_shape_fixed_dims()->bits, c.want_fixed_bits);
        // The fixed bitmap always ends up with one bit per array dimension, even when none were
        // given.
        EXPECT_EQ(p.block_shape_fixed_dims()->len, c.shape.size());
        EXPECT_EQ(*p.block_size(), c.want_block_size);
        EXPECT_EQ(*p.read_size(), c.want_read);
        // tune leaves the encoder unset.
        EXPECT_FALSE(p.encoder());

        // Tuning the result again for the same shape and dtype changes nothing.
        ArrayParams again = p;
        again.tune(c.shape, *c.dtype, CACHES);
        EXPECT_TRUE(same_params(again, p));
    }
}

TEST(ArrayParamsTune, ReadSizeDefaultsFollowTheCaches) {
    ArrayParams p;
    p.block_size(1 << 20);
    // With a 1 MiB block and L2 of 4 MiB, the minimum is max(1 MiB, 32 KiB, 256 KiB) = 1 MiB and
    // the maximum is max(2 MiB, 1 MiB) = 2 MiB.
    p.tune(std::vector<uint64_t>{1 << 22}, U8, CacheSizes{65536, 4 << 20, 8 << 20});
    // min = max(block size, l1d / 2, l2 / 16), max = max(l2 / 2, min).
    EXPECT_EQ(*p.read_size(), (ReadSize{1 << 20, 2 << 20}));

    ArrayParams q;
    // An explicitly given read size is not replaced by the cache-based defaults.
    q.read_size(5, 6).tune(std::vector<uint64_t>{10}, U8, CACHES);
    EXPECT_EQ(*q.read_size(), (ReadSize{5, 6}));
}

TEST(ArrayParamsTune, DetectedCachesAreTheDefault) {
    ArrayParams a, b;
    // Omitting the cache sizes gives the same result as passing the detected cache_sizes().
    a.tune(std::vector<uint64_t>{1000, 1000}, F64);
    b.tune(std::vector<uint64_t>{1000, 1000}, F64, cache_sizes());
    EXPECT_TRUE(same_params(a, b));
}

TEST(ArrayParamsTune, ErrorsInOrderAndParametersUnchanged) {
    // A struct dtype with no fields and size 0, used to trigger the zero-sized-dtype check.
    const Dtype empty = Dtype::new_struct({}, {}, 0, 1);
    const std::vector<uint64_t> nine(9, 2);
    const std::vector<uint64_t> two{10, 20};
    const struct {
        const char* name;
        std::function<ArrayParams()> make;
        std::vector<uint64_t> shape;
        const Dtype* dtype;
        ErrorKind kind;
        std::string message;
    } cases[] = {
        {"ndim before dtype", [] { return ArrayParams(); }, nine, &empty, ErrorKind::TooManyDimensions,
         "Too many dimensions: 9 (max=8)"},
        {"zero-sized dtype", [] { return ArrayParams().block_shape_fixed_dims({true}); }, two, &empty,
         ErrorKind::UnsupportedDtype, "arrays of a zero-sized dtype are not supported: " + empty.display()},
        {"fixed dims without block shape", [] { return ArrayParams().block_shape_fixed_dims({true, true}); }, two, &F64,
         ErrorKind::InvalidArgument, "block_shape_fixed_dims is specified but block_shape is not specified"},
        {"fixed dims length", [] { return ArrayParams().block_shape({1}).block_shape_fixed_dims({true, false, true}); },
         two, &F64, ErrorKind::InvalidArgument, "ndim does not match block_shape_fixed_dims length: expected 2, got 3"},
        {"block shape length, all fixed", [] { return ArrayParams().block_shape({1, 2, 3}); }, two, &F64,
         ErrorKind::InvalidArgument, "ndim does not match block_shape length: expected 2, got 3"},
        {"block shape length", [] { return ArrayParams().block_shape({1, 2, 3}).block_shape_fixed_dims({true, false}); },
         two, &F64, ErrorKind::InvalidArgument, "ndim does not match block_shape length: expected 2, got 3"},
        {"zero block extent", [] { return ArrayParams().block_shape({0, 20}); }, two, &F64, ErrorKind::InvalidArgument,
         "block_shape [0, 20] is invalid for array shape [10, 20]"},
        {"block extent past the array", [] { return ArrayParams().block_shape({11, 20}); }, two, &F64,
         ErrorKind::InvalidArgument, "block_shape [11, 20] is invalid for array shape [10, 20]"},
        {"block extent 2 on an empty dimension", [] { return ArrayParams().block_shape({2, 20}); },
         std::vector<uint64_t>{0, 20}, &F64, ErrorKind::InvalidArgument,
         "block_shape [2, 20] is invalid for array shape [0, 20]"},
        // The free dimension is scaled first, then the fixed zero is refused:
        // it must not divide by a zero block product.
        {"fixed zero beside a free dimension",
         [] { return ArrayParams().block_shape({0, 9}).block_shape_fixed_dims({true, false}); },
         std::vector<uint64_t>{100, 100000}, &F64, ErrorKind::InvalidArgument,
         "block_shape [0, 4096] is invalid for array shape [100, 100000]"},
        // The block size of an all-fixed block shape would wrap u64.
        {"block size overflow", [] { return ArrayParams().block_shape({4294967295u, 4294967295u, 4294967295u}); },
         std::vector<uint64_t>{uint64_t{1} << 40, uint64_t{1} << 40, uint64_t{1} << 40}, &F64,
         ErrorKind::InvalidShapeOperation,
         "shape has overflowed u64 product with itemsize 8: [4294967295, 4294967295, 4294967295]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayParams p = c.make();
        // A copy taken before the call shows that a failing tune leaves every field unchanged.
        const ArrayParams before = p;
        expect_error([&] { p.tune(c.shape, *c.dtype, CACHES); }, c.kind, c.message);
        EXPECT_TRUE(same_params(p, before));
        // into_spec on a const copy must fail with the same kind and message as tune.
        expect_error([&] { (void)before.into_spec(c.shape, *c.dtype, 2, CACHES); }, c.kind, c.message);
    }
}

// Fixed extents whose product passes u64 must not wrap to a zero divisor.
TEST(ArrayParamsTune, HugeFixedProductDoesNotWrap) {
    ArrayParams p;
    // The fixed extents multiply to 2^31*2^31*4 = 2^64 one-byte elements, which passes u64. Tuning
    // must still succeed, with the free dimension reduced to 1 and the default block size kept.
    p.block_shape({1u << 31, 1u << 31, 4, 7}).block_shape_fixed_dims({true, true, true, false});
    p.tune(std::vector<uint64_t>{uint64_t{1} << 31, uint64_t{1} << 31, 4, 100}, U8, CACHES);
    EXPECT_EQ(shape_of(p), (std::vector<uint32_t>{1u << 31, 1u << 31, 4, 1}));
    EXPECT_EQ(*p.block_size(), 32768u);
}

TEST(ArrayParamsTune, ExtentNearTheTopOfU64) {
    ArrayParams p;
    // The extent far exceeds the default budget of 32768 one-byte elements, so the block takes the
    // full budget.
    p.tune(std::vector<uint64_t>{UINT64_MAX}, U8, CACHES);
    EXPECT_EQ(shape_of(p), (std::vector<uint32_t>{32768}));
}

TEST(ScaleBlockShape, StepsAndWaste) {
    const uint32_t ones[1] = {1};
    const bool scalable[1] = {true};
    // The arguments are the current extents, the flags marking which extents may be scaled, the
    // budget in elements, and the array shape. This call gives the same 2560 as the "stepping and
    // waste" tune case.
    EXPECT_EQ(scale_block_shape(ones, scalable, 4096, std::vector<uint64_t>{5000}), (BlockShape{2560}));
    // Extents of at most 1 get 1; a fixed entry is kept and shrinks the budget
    // (200 would waste 0, but the step of 16 tries 192 and then takes 176).
    const uint32_t cur[3] = {5, 1, 1};
    const bool flags[3] = {false, true, true};
    EXPECT_EQ(scale_block_shape(cur, flags, 1000, std::vector<uint64_t>{5, 1, 1000}), (BlockShape{5, 1, 176}));
    // Budget smaller than one row: 1.
    EXPECT_EQ(scale_block_shape(ones, scalable, 0, std::vector<uint64_t>{100}), (BlockShape{1}));
    // The whole extent when it is within the budget, even when it is not a multiple of anything.
    EXPECT_EQ(scale_block_shape(ones, scalable, 1 << 20, std::vector<uint64_t>{997}), (BlockShape{997}));
    // Never more than 2^30 elements per dimension.
    EXPECT_EQ(scale_block_shape(ones, scalable, UINT64_MAX, std::vector<uint64_t>{uint64_t{1} << 40}),
              (BlockShape{1u << 30}));
}

// ---- into_spec ---------------------------------------------------------------

TEST(IntoSpec, BuildsTheRecords) {
    ArrayParams p;
    // Dimension 0 is fixed at 7, and dimension 1's given 9 will be replaced by tuning.
    p.block_shape({7, 9}).block_shape_fixed_dims({true, false}).level(9);
    const std::vector<uint64_t> shape{100, 100000};
    // into_spec tunes a copy. The results below match the "fixed dimension" tune case, while p
    // itself is left untouched.
    ArraySpecOwned owned = p.into_spec(shape, F64, 1, CACHES);
    // The parameters themselves stay untuned.
    EXPECT_EQ(shape_of(p), (std::vector<uint32_t>{7, 9}));
    EXPECT_FALSE(p.block_size());

    EXPECT_EQ(owned.static_part->read_size, (ReadSize{32768, 131072}));
    EXPECT_EQ(owned.static_part->block_size, 32768u);
    EXPECT_EQ(owned.static_part->encoder.level(), 9);
    EXPECT_EQ(owned.dynamic_part.block_shape, (BlockShape{7, 576}));
    EXPECT_EQ(owned.dynamic_part.block_shape_fixed_dims, (DimBitmap{0b01, 2}));
    // Without a stored cost, the dynamic record starts with a read cost of 1.0.
    EXPECT_EQ(owned.dynamic_part.read_cost, 1.0f);
    // For two dimensions the scale order lists them from last to first.
    EXPECT_EQ(owned.dynamic_part.read_shape_scale_order, (ScaleOrder{1, 0}));
    EXPECT_EQ(owned.storage_tag, 1);

    // The view points at the owned records instead of copying them, so it stays valid only as long
    // as owned does.
    const ArraySpec view = owned.spec();
    EXPECT_EQ(view.static_part, owned.static_part.get());
    EXPECT_EQ(view.dynamic_part, &owned.dynamic_part);
    EXPECT_EQ(view.storage_tag, 1);
    EXPECT_EQ(view.block_shape(), (BlockShape{7, 576}));
    EXPECT_EQ(view.block_size(), 32768u);
    EXPECT_EQ(view.read_size(), (ReadSize{32768, 131072}));
}

TEST(IntoSpec, DefaultsAndScaleOrder) {
    ArraySpecOwned owned = ArrayParams().into_spec(std::vector<uint64_t>{2, 3, 4, 5}, F32, 2, CACHES);
    EXPECT_EQ(owned.static_part->encoder, EncoderParams());
    EXPECT_EQ(owned.static_part->encoder.level(), 3);
    EXPECT_EQ(owned.static_part->encoder.filters(), (FilterList{Filter::ByteShuffle}));
    // The scale order runs from the last dimension to the first for any dimension count.
    EXPECT_EQ(owned.dynamic_part.read_shape_scale_order, (ScaleOrder{3, 2, 1, 0}));
    EXPECT_EQ(owned.storage_tag, 2);

    // A zero-dimensional array yields empty per-dimension records and an empty bitmap.
    ArraySpecOwned scalar = ArrayParams().into_spec(std::vector<uint64_t>{}, F32, 2, CACHES);
    EXPECT_TRUE(scalar.dynamic_part.block_shape.empty());
    EXPECT_TRUE(scalar.dynamic_part.read_shape_scale_order.empty());
    EXPECT_EQ(scalar.dynamic_part.block_shape_fixed_dims, DimBitmap::none(0));
}

// The static record stays put when the owning storage is moved.
TEST(IntoSpec, ViewsShareTheStaticRecordAcrossMoves) {
    ArraySpecOwned owned = ArrayParams().into_spec(std::vector<uint64_t>{10}, F32, 2, CACHES);
    // static_part is held behind an owner exposing get(), so moving ArraySpecOwned moves only that
    // owner and not the record it points to.
    const ArraySpecStatic* before = owned.spec().static_part;
    ArraySpecOwned moved = std::move(owned);
    EXPECT_EQ(moved.spec().static_part, before);
}

TEST(ArraySpecDynamic, CloneCopiesEveryFieldBitForBit) {
    ArraySpecDynamic d;
    d.block_shape = {3, 4, 5};
    d.block_shape_fixed_dims = DimBitmap{0b110, 3};
    // A NaN with a payload: it compares unequal to itself under ==, so the copy is checked byte
    // for byte with memcmp.
    d.read_cost = std::nanf("0x2a");
    d.read_shape_scale_order = {0, 2, 1};
    const ArraySpecDynamic c = d.clone();
    EXPECT_EQ(c.block_shape, d.block_shape);
    EXPECT_EQ(c.block_shape_fixed_dims, d.block_shape_fixed_dims);
    EXPECT_EQ(c.read_shape_scale_order, d.read_shape_scale_order);
    EXPECT_EQ(std::memcmp(&c.read_cost, &d.read_cost, sizeof(float)), 0);
}

// ---- override_from_storage -------------------------------------------------------

TEST(OverrideFromStorage, FillsOnlyUnsetFields) {
    ArrayParams src;
    // A 5000-byte block of F64 is 625 elements. With dimension 0 fixed at 7, at most 89 remain per
    // row, and dimension 1 is tuned to 88.
    src.block_shape({7, 9}).block_shape_fixed_dims({true, false}).level(12).read_size(1000, 2000).block_size(5000);
    const ArraySpecOwned owned = src.into_spec(std::vector<uint64_t>{100, 100000}, F64, 1, CACHES);
    const ArraySpec spec = owned.spec();

    ArrayParams empty;
    // Every field is unset, so each one is taken from the spec, including the tuned block shape
    // and the encoder level.
    empty.override_from_storage(spec);
    EXPECT_EQ(shape_of(empty), (std::vector<uint32_t>{7, 88}));
    EXPECT_EQ(*empty.block_shape_fixed_dims(), (DimBitmap{0b01, 2}));
    EXPECT_EQ(*empty.block_size(), 5000u);
    EXPECT_EQ(*empty.read_size(), (ReadSize{1000, 2000}));
    EXPECT_EQ(empty.encoder()->level(), 12);

    // Set fields stay; a set block shape keeps its own (unset) fixed dims.
    ArrayParams set;
    set.block_shape({1, 1}).block_size(64).read_size(8, 8).filters({Filter::BitShuffle});
    // Fields already set are kept. The encoder is taken as a whole rather than field by field, so
    // level 12 does not reach an encoder that already exists.
    set.override_from_storage(spec);
    EXPECT_EQ(shape_of(set), (std::vector<uint32_t>{1, 1}));
    // A set block shape blocks the copy of the fixed dims too, so they stay unset.
    EXPECT_FALSE(set.block_shape_fixed_dims());
    EXPECT_EQ(*set.block_size(), 64u);
    EXPECT_EQ(*set.read_size(), (ReadSize{8, 8}));
    EXPECT_EQ(set.encoder()->level(), 3);
    EXPECT_EQ(set.encoder()->filters(), (FilterList{Filter::BitShuffle}));

    // Fixed dims given without a block shape are replaced by the source's.
    ArrayParams fixed_only;
    fixed_only.block_shape_fixed_dims({false, true});
    // Fixed dims only count together with a block shape, so without one they are overwritten.
    fixed_only.override_from_storage(spec);
    EXPECT_EQ(*fixed_only.block_shape_fixed_dims(), (DimBitmap{0b01, 2}));

    // A re-compressed array keeps its source's layout.
    empty.tune(std::vector<uint64_t>{100, 100000}, F64, CACHES);
    EXPECT_EQ(*empty.block_shape(), owned.dynamic_part.block_shape);
}

}  // namespace
}  // namespace quv
