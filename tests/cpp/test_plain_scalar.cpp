/*
 * Tests the Plain leaf, a strided view over memory that a caller keeps alive through an
 * ArrayObjectRef, and the Scalar<T> leaf, one value spread over a shape. Mem owns a patterned
 * shared byte vector and make_plain wraps it. The use_count of that vector shows when a Plain
 * holds or has released its reference. Each read comes in two forms: with no out buffer, read_data
 * returns a read-only view of the source bytes; with a writable out buffer, it copies the region
 * there and returns that buffer. The tests also fix the order of errors: dimension count, then
 * index bounds, then out buffer checks, with nothing written when any of them fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/dtype.h"
#include "base/element_type.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/plain.h"
#include "storage/scalar.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

// A NumPy-like array in C++: the memory lives in a shared vector, which the
// Plain keeps alive through its ArrayObjectRef.
struct Mem {
    // Shared so that a Plain's ArrayObjectRef and the test both own the bytes, and use_count tells
    // how many references are live.
    std::shared_ptr<std::vector<uint8_t>> bytes;
    explicit Mem(std::size_t n) : bytes(std::make_shared<std::vector<uint8_t>>(n)) {
        // Byte i holds i*13+5 wrapped to 8 bits, so byte 0 is 5 and byte 1 is 18; neighbouring
        // bytes always differ, so a copy from the wrong offset shows.
        for (std::size_t i = 0; i < n; ++i) (*bytes)[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    const uint8_t* data() const { return bytes->data(); }
    // Each call adds one owner of the vector, which the returned reference holds until it is
    // released.
    ArrayObjectRef ref() const { return ArrayObjectRef::from_shared(bytes); }
};

// Passes the Mem's base pointer as the data address, so every offset the tests check is counted
// from m.data().
Plain make_plain(const Mem& m, std::vector<uint64_t> shape, std::vector<int64_t> strides, Dtype dtype,
                 ArrayParams params = {}) {
    return Plain::create(m.ref(), m.data(), shape, strides, std::move(dtype), std::move(params));
}

// ---- Plain ----

TEST(Plain, CreateErrors) {
    Mem m(64);
    struct Case {
        std::vector<uint64_t> shape;
        std::vector<int64_t> strides;
        ErrorKind kind;
        const char* message;
    };
    // Nine dimensions exceed the maximum of eight, and two strides for three dimensions is a
    // length mismatch; both must fail before any spec is built.
    const Case cases[] = {
        {std::vector<uint64_t>(9, 1), std::vector<int64_t>(9, 1), ErrorKind::TooManyDimensions,
         "Too many dimensions: 9 (max=8)"},
        {{2, 3, 4}, {12, 4}, ErrorKind::InvalidArgument, "Strides length 2 does not match number of dimensions 3"},
    };
    for (const Case& c : cases) {
        // Built as a value and in place in a shared block: the same refusals.
        for (const bool shared : {false, true}) {
            // Taken before each attempt, so a failed create that kept its ArrayObjectRef would
            // leave the count one higher.
            const long before = m.bytes.use_count();
            auto err = error_of([&] {
                if (shared) {
                    (void)Plain::create_shared(m.ref(), m.data(), c.shape, c.strides, Dtype::of<float>(), {});
                } else {
                    make_plain(m, c.shape, c.strides, Dtype::of<float>());
                }
            });
            ASSERT_TRUE(err);
            EXPECT_EQ(err->kind(), c.kind);
            EXPECT_EQ(err->message(), c.message);
            EXPECT_EQ(m.bytes.use_count(), before) << "the array reference was not released";
        }
    }
    // An into_spec error passes through unchanged.
    auto err = error_of([&] {
        // Fixed dims given without a block shape is refused by into_spec, and create reports that
        // message as it stands.
        make_plain(m, {4, 4}, {16, 4}, Dtype::of<float>(), ArrayParams().block_shape_fixed_dims({true, false}));
    });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "block_shape_fixed_dims is specified but block_shape is not specified");
}

TEST(Plain, ScaleOrderFollowsTheMemoryOrder) {
    Mem m(1024);
    struct Case {
        std::vector<uint64_t> shape;
        std::vector<int64_t> strides;
        ScaleOrder order;
    };
    const Case cases[] = {
        {{4, 5, 6}, {120, 24, 4}, {2, 1, 0}},   // C order
        {{6, 5, 4}, {4, 24, 120}, {0, 1, 2}},   // its transpose
        {{1, 5, 1}, {20, 4, 4}, {1, 0, 2}},     // extent-1 dimensions last, in index order
        {{3, 4}, {0, 8}, {1, 0}},               // broadcast dimension last
        {{2, 3}, {4, 4}, {0, 1}},               // equal strides keep index order
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        // 1024 bytes are more than the largest stride span here: 3*120+4*24+5*4 = 476 bytes for
        // the C order case.
        Plain p = make_plain(m, c.shape, c.strides, Dtype::of<float>());
        // On failure the strides are printed, since the scale order is derived from them and not
        // from the shape.
        EXPECT_EQ(p.spec().dynamic_part->read_shape_scale_order, c.order) << p.strides().debug();
        EXPECT_EQ(p.spec().storage_tag, STORAGE_TAG_IN_MEMORY);
        EXPECT_EQ(p.spec().dynamic_part->read_cost, 1.0f);
    }
}

// Leaves tuned alike share one static record; each keeps it alive, so a
// survivor's spec stays readable after the other leaf and the thread's memo
// have let go of it.
TEST(Plain, LeavesTunedAlikeShareTheirStaticRecord) {
    Mem m(4096);
    std::shared_ptr<const Plain> first =
        Plain::create_shared(m.ref(), m.data(), std::vector<uint64_t>{8, 16}, std::vector<int64_t>{128, 8},
                             Dtype::of<double>(), {});
    // Taken while first is alive, to compare with what second reports after first is gone.
    const ReadSize expected = first->spec().read_size();
    Plain second = make_plain(m, {8, 16}, {128, 8}, Dtype::of<double>());
    EXPECT_EQ(second.spec().static_part, first->spec().static_part);
    // Drops one holder of the shared static record; second must still read it.
    first.reset();
    (void)make_plain(m, {3}, {8}, Dtype::of<double>());  // the memo moves on to another shape
    EXPECT_EQ(second.spec().read_size().min, expected.min);
    EXPECT_EQ(second.spec().read_size().max, expected.max);
    // Only m and second still hold the bytes: first was reset and the {3} Plain was a temporary
    // already destroyed.
    EXPECT_EQ(m.bytes.use_count(), 2);
}

TEST(Plain, DefaultParamsFixNoDimension) {
    Mem m(4);
    // A 4-byte Mem under a 1000 x 1000 shape: this test only reads the spec and never touches the
    // data.
    Plain p = make_plain(m, {1000, 1000}, {8000, 8}, Dtype::of<double>());
    const ArraySpec spec = p.spec();
    // With no params, no dimension is fixed, yet a block shape of one extent per dimension is
    // still chosen.
    EXPECT_EQ(spec.dynamic_part->block_shape_fixed_dims, DimBitmap::none(2));
    EXPECT_EQ(spec.dynamic_part->block_shape.size(), 2u);
    // Given block shape and fixed dims are kept.
    Plain q = make_plain(m, {1000, 1000}, {8000, 8}, Dtype::of<double>(),
                         ArrayParams().block_shape({7, 9}).block_shape_fixed_dims({true, true}));
    // With both fields given and every dimension fixed, the given block shape is kept exactly.
    EXPECT_EQ(q.spec().block_shape(), (BlockShape{7, 9}));
}

// A leaf built with unset parameters reuses the array spec last tuned on its
// thread for the same shape and element size: every leaf, built in any
// order, must carry the array spec that tuning its own parameters gives.
TEST(Plain, SpecOfEveryLeafAsTunedFromItsParameters) {
    Mem m(1 << 16);
    struct Case {
        std::vector<uint64_t> shape;
        Dtype dtype;
        ArrayParams params;
    };
    const std::vector<Case> cases = {
        {{16}, Dtype::of<double>(), {}},
        {{16}, Dtype::of<double>(), {}},
        {{16}, Dtype::of<float>(), {}},                               // same shape, other size
        {{16}, Dtype::of<double>(), ArrayParams().block_size(64)},  // same key, parameters set
        {{16}, Dtype::of<double>(), {}},
        {{4, 4}, Dtype::of<double>(), {}},                            // same count, other shape
        {{}, Dtype::of<int8_t>(), {}},
        {{0, 3}, Dtype::of<uint16_t>(), {}},
        {{4, 4}, Dtype::of<double>(), ArrayParams().block_shape({2, 2})},
        {{4, 4}, Dtype::of<double>(), {}},
        {{3000}, Dtype::of<double>(), {}},
    };
    // Two rounds, so each case is built both after the cases before it and after the whole list,
    // when the thread's memo holds another key.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            // C order strides, built from the last dimension outwards.
            std::vector<int64_t> strides(c.shape.size(), 0);
            int64_t step = c.dtype.itemsize();
            // The "d-- > 0" form counts d down from ndim-1 to 0 without an unsigned underflow.
            for (std::size_t d = c.shape.size(); d-- > 0;) {
                strides[d] = step;
                // Extents are clamped to 1 so a zero extent leaves the outer strides nonzero: for
                // {0, 3} of uint16_t, dimension 1 gets 2 and dimension 0 gets 6.
                step *= static_cast<int64_t>(std::max<uint64_t>(c.shape[d], 1));
            }
            const Plain p = make_plain(m, c.shape, strides, c.dtype, c.params);
            ArrayParams expected_params = c.params;
            complete_leaf_params(expected_params, c.shape.size());
            // The reference spec comes from tuning the completed params directly, without any
            // memo, so a reused spec must match it field for field.
            const ArraySpecOwned expected = expected_params.into_spec(c.shape, c.dtype, STORAGE_TAG_IN_MEMORY);
            const ArraySpec got = p.spec();
            EXPECT_EQ(got.dynamic_part->block_shape, expected.dynamic_part.block_shape) << i;
            EXPECT_EQ(got.dynamic_part->block_shape_fixed_dims, expected.dynamic_part.block_shape_fixed_dims) << i;
            EXPECT_EQ(got.dynamic_part->read_cost, expected.dynamic_part.read_cost) << i;
            // The scale order is checked against memory_scale_order of the real strides, since
            // into_spec does not see strides.
            EXPECT_EQ(got.dynamic_part->read_shape_scale_order, memory_scale_order(c.shape, strides)) << i;
            EXPECT_EQ(got.static_part->block_size, expected.static_part->block_size) << i;
            EXPECT_EQ(got.static_part->read_size.min, expected.static_part->read_size.min) << i;
            EXPECT_EQ(got.static_part->read_size.max, expected.static_part->read_size.max) << i;
            EXPECT_EQ(got.static_part->encoder, expected.static_part->encoder) << i;
            EXPECT_EQ(got.storage_tag, STORAGE_TAG_IN_MEMORY) << i;
        }
    }
}

TEST(Plain, ReadWithoutOutIsAViewOfTheArrayMemory) {
    Mem m(4 * 5 * 6 * 4);
    Plain p = make_plain(m, {4, 5, 6}, {120, 24, 4}, Dtype::of<float>());
    ReadContext ctx;
    const std::vector<Range> index = {{1, 3}, {2, 5}, {0, 6}};
    // A null out asks for a view, which must not take a buffer from the context's pool.
    StridedBuf v = p.read_data(index, ctx, nullptr);
    EXPECT_EQ(v.kind(), StridedBuf::Kind::ReadOnlyView);
    // The region starts at element (1, 2, 0), so its first byte is 1*120 + 2*24 + 0*4 = 168 bytes
    // in.
    EXPECT_EQ(v.data().data(), m.data() + 168);
    // The last element is (2, 4, 5) at 240+96+20 = 356; its end at 360 minus the start at 168
    // gives 192 bytes.
    EXPECT_EQ(v.data().size(), 192u);
    EXPECT_EQ(v.strides(), (Strides{120, 24, 4}));
    EXPECT_TRUE(ctx.pool().default_list().empty());

    // An empty region: a view of nothing at the data address.
    StridedBuf e = p.read_data(std::vector<Range>{{2, 2}, {1, 4}, {3, 5}}, ctx, nullptr);
    // An empty region is not offset to its first index: the view starts at the array's base
    // address with size 0.
    EXPECT_EQ(e.data().data(), m.data());
    EXPECT_EQ(e.data().size(), 0u);
    EXPECT_EQ(e.strides(), (Strides{120, 24, 4}));
}

TEST(Plain, ZeroDimensionalStructReadsItsOneElement) {
    Mem m(12);
    // A 12-byte record: a uint32_t at offset 0 and a double at offset 4, with no padding between
    // them.
    Dtype rec = Dtype::new_struct({DtypeField{"a", 0, Dtype::of<uint32_t>()}, DtypeField{"b", 4, Dtype::of<double>()}},
                                  {}, 12, 1);
    Plain p = make_plain(m, {}, {}, rec);
    ReadContext ctx;
    StridedBuf v = p.read_data({}, ctx, nullptr);
    EXPECT_EQ(v.data().data(), m.data());
    // A zero-dimensional read covers the whole record, all 12 bytes.
    EXPECT_EQ(v.data().size(), 12u);
    EXPECT_EQ(v.ndim(), 0u);

    uint8_t dst[12] = {};
    // An out buffer with no strides matches the zero dimensions of the array.
    StridedBuf out = StridedBuf::view_mut(dst, 12, Strides{});
    p.read_data({}, ctx, &out);
    EXPECT_EQ(std::memcmp(dst, m.data(), 12), 0);
}

TEST(Plain, ReadIntoOutCopiesTheRegion) {
    Mem m(4 * 5 * 6 * 4);
    // Copied before the read to show at the end that reading into out never writes the source.
    const std::vector<uint8_t> before = *m.bytes;
    Plain p = make_plain(m, {4, 5, 6}, {120, 24, 4}, Dtype::of<float>());
    ReadContext ctx;
    // Fortran-ordered destination of the 2 x 3 x 6 region.
    std::vector<float> dst(36, -1.0f);
    // Strides {4, 8, 24} bytes give element (i, j, k) the float index i + 2j + 6k, which the check
    // below uses.
    StridedBuf out = StridedBuf::view_mut(dst.data(), dst.size() * 4, Strides{4, 8, 24});
    const std::vector<Range> index = {{1, 3}, {2, 5}, {0, 6}};
    StridedBuf r = p.read_data(index, ctx, &out);
    EXPECT_EQ(r.kind(), StridedBuf::Kind::WritableView);
    EXPECT_EQ(r.data().data(), reinterpret_cast<uint8_t*>(dst.data()));
    EXPECT_EQ(r.strides(), (Strides{4, 8, 24}));
    for (uint64_t i = 0; i < 2; ++i)
        for (uint64_t j = 0; j < 3; ++j)
            for (uint64_t k = 0; k < 6; ++k) {
                float want;
                // Source offset of element (i, j, k) of the region, which starts at index (1, 2,
                // 0).
                std::memcpy(&want, m.data() + (i + 1) * 120 + (j + 2) * 24 + k * 4, 4);
                float got = dst[i + 2 * j + 6 * k];
                ASSERT_EQ(std::memcmp(&want, &got, 4), 0);
            }
    EXPECT_EQ(*m.bytes, before);

    // An empty region with out writes nothing and gives out back.
    std::vector<uint8_t> untouched(16, 0xAB);
    // The region is 1 x 0 x 6, so it holds no element and any out buffer fits it.
    StridedBuf out2 = StridedBuf::view_mut(untouched.data(), 16, Strides{8, 4, 4});
    StridedBuf r2 = p.read_data(std::vector<Range>{{0, 1}, {5, 5}, {0, 6}}, ctx, &out2);
    EXPECT_EQ(r2.data().data(), untouched.data());
    // All 16 bytes still hold 0xAB.
    EXPECT_EQ(untouched, std::vector<uint8_t>(16, 0xAB));
}

TEST(Plain, IndexErrorsComeBeforeOutBufferErrors) {
    Mem m(4 * 5 * 6 * 4);
    Plain p = make_plain(m, {4, 5, 6}, {120, 24, 4}, Dtype::of<float>());
    ReadContext ctx;
    uint8_t mem[256] = {};
    // Strides {48, 16, 4} fit a 2 x 3 x 4 float region exactly: its last element ends at
    // 48+32+12+4 = 96 bytes.
    StridedBuf ro = StridedBuf::view(mem, sizeof mem, Strides{48, 16, 4});
    StridedBuf wrong_ndim = StridedBuf::view_mut(mem, sizeof mem, Strides{4});
    // The same strides need 96 bytes, so a 10-byte buffer must be refused.
    StridedBuf too_short = StridedBuf::view_mut(mem, 10, Strides{48, 16, 4});
    const std::vector<Range> good = {{0, 2}, {0, 3}, {0, 4}};
    // Dimension 1 has extent 5, so the range 0..6 is out of bounds.
    const std::vector<Range> bad = {{0, 2}, {0, 6}, {0, 4}};
    struct Case {
        const std::vector<Range>* index;
        StridedBuf* out;
        ErrorKind kind;
        std::string message;
    };
    // The first case pairs a bad index with a read-only out, so the index error must win; the
    // other cases each break just one out buffer rule.
    const Case cases[] = {
        {&bad, &ro, ErrorKind::InvalidIndex, "Index range 0..6 out of bounds for shape dimension 1 with size 5"},
        {&good, &ro, ErrorKind::InvalidArgument, "out buffer must be a writable destination, not a read-only view"},
        {&good, &wrong_ndim, ErrorKind::InvalidArgument, "out buffer has 1 strides but array has 3 dimensions"},
        {&good, &too_short, ErrorKind::InvalidArgument,
         "out buffer of 10 bytes with strides [48, 16, 4] cannot hold a region of shape [2, 3, 4]"},
    };
    for (const Case& c : cases) {
        auto err = error_of([&] { p.read_data(*c.index, ctx, c.out); });
        ASSERT_TRUE(err);
        EXPECT_EQ(err->kind(), c.kind);
        EXPECT_EQ(err->message(), c.message);
    }
    // mem started all zero and no failed read may have changed it.
    EXPECT_EQ(std::count(std::begin(mem), std::end(mem), 0), 256) << "nothing may be written on an error";
}

TEST(Plain, InfoAndReleaseOfTheArrayReference) {
    Mem m(64);
    {
        Plain p = make_plain(m, {4, 4}, {16, 4}, Dtype::of<float>());
        // The test's own pointer plus the reference the Plain holds.
        EXPECT_EQ(m.bytes.use_count(), 2);
        EXPECT_EQ(p.info().name(), "Plain");
        EXPECT_TRUE(p.info().inputs().empty());
        EXPECT_EQ(p.dtype(), Dtype::of<float>());
        EXPECT_EQ(std::vector<uint64_t>(p.shape().begin(), p.shape().end()), (std::vector<uint64_t>{4, 4}));
    }
    // Destroying the Plain released its reference exactly once.
    EXPECT_EQ(m.bytes.use_count(), 1);
}

TEST(ArrayObjectRef, ReleasesOnceThroughItsFunction) {
    // Static so the captureless release lambda can reach it; reset so repeated test runs start
    // from zero.
    static int released = 0;
    released = 0;
    int object = 7;
    {
        // The release function adds the pointee to the counter, so a release run once gives 7 and
        // each extra run adds 7 more.
        ArrayObjectRef a(&object, [](void* p) noexcept { released += *static_cast<int*>(p); });
        ArrayObjectRef b = std::move(a);
        // A moved-from reference holds no object, so its destructor must not release.
        EXPECT_EQ(a.object(), nullptr);
        ArrayObjectRef c;
        c = std::move(b);
        EXPECT_EQ(c.object(), &object);
    }
    // Three references passed one object along and it was released once.
    EXPECT_EQ(released, 7);
}

// ---- Scalar ----

template <class T>
T sample_value() {
    if constexpr (std::is_same_v<T, bool>) {
        return true;
    } else if constexpr (std::is_same_v<T, f16>) {
        return f16::from_bits(0x7d23);  // a NaN with a payload
    } else if constexpr (std::is_same_v<T, Complex<float>>) {
        return {1.5f, -0.0f};
    } else if constexpr (std::is_same_v<T, Complex<double>>) {
        return {-2.5, 3.25};
    } else if constexpr (std::is_floating_point_v<T>) {
        // Negative zero, so a copy that lost the sign bit would fail the byte comparison.
        return static_cast<T>(-0.0);
    } else {
        // Truncated to T's width, giving alternating bit patterns in every integer size.
        return static_cast<T>(0x5A5A5A5A5A5A5A5Aull);
    }
}

template <class T>
class ScalarTyped : public ::testing::Test {};
using AllTypes = ::testing::Types<int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t, uint64_t, f16, float,
                                  double, Complex<float>, Complex<double>, bool>;
TYPED_TEST_SUITE(ScalarTyped, AllTypes);

template <class T>
bool element_is(const uint8_t* p, const T& v) {
    // Compares bytes, not values, so a NaN equals itself and -0.0 differs from +0.0.
    return std::memcmp(p, &v, sizeof(T)) == 0;
}

TYPED_TEST(ScalarTyped, ViewFillsAndDescription) {
    using T = TypeParam;
    constexpr std::size_t w = sizeof(T);
    const T v = sample_value<T>();
    const std::vector<uint64_t> shape = {3, 4, 5};
    Scalar<T> s = Scalar<T>::create(v, shape, ArrayParams());
    ReadContext ctx;

    EXPECT_EQ(s.dtype(), Dtype::of<T>());
    // Every Scalar<T> hands out the same Dtype object, not an equal copy.
    EXPECT_EQ(&s.dtype(), &Scalar<T>::static_dtype());
    EXPECT_EQ(std::vector<uint64_t>(s.shape().begin(), s.shape().end()), shape);
    // A Scalar reports read cost 0, while a Plain reports 1.
    EXPECT_EQ(s.spec().dynamic_part->read_cost, 0.0f);
    EXPECT_EQ(s.spec().storage_tag, STORAGE_TAG_IN_MEMORY);
    EXPECT_EQ(s.info().name(), "Scalar");
    EXPECT_TRUE(s.info().inputs().empty());

    // Without out: the value's own bytes, every stride 0.
    const std::vector<Range> index = {{1, 3}, {0, 4}, {2, 5}};  // region 2 x 4 x 3
    StridedBuf view = s.read_data(index, ctx, nullptr);
    EXPECT_EQ(view.kind(), StridedBuf::Kind::ReadOnlyView);
    // The view points at the value stored in the Scalar; its stride-0 layout repeats that one
    // element over the whole region.
    EXPECT_EQ(view.data().data(), reinterpret_cast<const uint8_t*>(&s.value()));
    EXPECT_EQ(view.data().size(), w);
    EXPECT_EQ(view.strides(), (Strides{0, 0, 0}));

    // With out, in several layouts, at an address 4 mod 8 and aligned: every
    // region element holds the value, every other byte is untouched.
    const int64_t iw = static_cast<int64_t>(w);
    struct Layout {
        Strides strides;
        std::size_t bytes;
        const char* name;
    };
    // The padded layout puts its last region element at 40w+24w+4w = 68w, inside 80w bytes; the
    // last layout leaves 6w bytes past the region that must stay untouched.
    const Layout layouts[] = {
        {{12 * iw, 3 * iw, iw}, 24 * w, "C order"},
        {{iw, 2 * iw, 8 * iw}, 24 * w, "Fortran order"},
        {{40 * iw, 8 * iw, 2 * iw}, 80 * w, "padded"},
        {{12 * iw, 3 * iw, iw}, 30 * w, "C order with bytes past the region"},
    };
    for (const Layout& l : layouts) {
        for (std::size_t shift : {std::size_t{0}, std::size_t{4}}) {
            SCOPED_TRACE(std::string(l.name) + " shift " + std::to_string(shift));
            std::vector<uint8_t> mem(l.bytes + 64, 0xC3);
            // Rounds up to the next 64-byte boundary in mem, then adds the shift, so the element
            // start is either aligned or 4 bytes past alignment.
            uint8_t* base = mem.data() + (64 - reinterpret_cast<std::uintptr_t>(mem.data()) % 64) % 64 + shift;
            // The shifted window must still fit inside mem before it is written.
            ASSERT_LE(base + l.bytes, mem.data() + mem.size());
            StridedBuf out = StridedBuf::view_mut(base, l.bytes, l.strides);
            StridedBuf r = s.read_data(index, ctx, &out);
            EXPECT_EQ(r.kind(), StridedBuf::Kind::WritableView);
            EXPECT_EQ(r.data().data(), base);
            EXPECT_EQ(r.strides(), l.strides);
            // Marks each byte of each region element, so every byte left unmarked must keep the
            // 0xC3 fill.
            std::vector<bool> in_region(mem.size(), false);
            for (int64_t i = 0; i < 2; ++i)
                for (int64_t j = 0; j < 4; ++j)
                    for (int64_t k = 0; k < 3; ++k) {
                        const std::size_t off = (base - mem.data()) + i * l.strides[0] + j * l.strides[1] +
                                                k * l.strides[2];
                        ASSERT_TRUE(element_is(mem.data() + off, v));
                        for (std::size_t b = 0; b < w; ++b) in_region[off + b] = true;
                    }
            for (std::size_t b = 0; b < mem.size(); ++b) {
                if (in_region[b]) continue;
                ASSERT_EQ(mem[b], 0xC3) << "byte " << b << " outside the region was written";
            }
        }
    }
}

TEST(Scalar, StoredFormsOfTheValues) {
    ReadContext ctx;
    const std::vector<Range> index = {{0, 4}};
    // Reads four elements of width w into a buffer prefilled with 0xEE and returns all of its
    // bytes.
    auto fill = [&](const ArrayStorage& s, std::size_t w) {
        std::vector<uint8_t> mem(4 * w, 0xEE);
        StridedBuf out = StridedBuf::view_mut(mem.data(), mem.size(), Strides{static_cast<int64_t>(w)});
        s.read_data(index, ctx, &out);
        return mem;
    };
    const std::vector<uint64_t> shape = {4};
    // A bool is stored as one byte, 1 or 0.
    EXPECT_EQ(fill(Scalar<bool>::create(true, shape, {}), 1), std::vector<uint8_t>(4, 1));
    EXPECT_EQ(fill(Scalar<bool>::create(false, shape, {}), 1), std::vector<uint8_t>(4, 0));
    // f16 keeps its exact bits: a NaN payload and -0.0.
    EXPECT_EQ(fill(Scalar<f16>::create(f16::from_bits(0x7d23), shape, {}), 2),
              (std::vector<uint8_t>{0x23, 0x7d, 0x23, 0x7d, 0x23, 0x7d, 0x23, 0x7d}));
    EXPECT_EQ(fill(Scalar<f16>::create(f16::from_bits(0x8000), shape, {}), 2),
              (std::vector<uint8_t>{0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80}));
    // Complex: real part, then imaginary part, in every element.
    const std::vector<uint8_t> c = fill(Scalar<Complex<float>>::create({1.0f, -2.0f}, shape, {}), 8);
    for (int i = 0; i < 4; ++i) {
        float re, im;
        std::memcpy(&re, c.data() + 8 * i, 4);
        std::memcpy(&im, c.data() + 8 * i + 4, 4);
        EXPECT_EQ(re, 1.0f);
        EXPECT_EQ(im, -2.0f);
    }
}

TEST(Scalar, ZeroDimensional) {
    Scalar<double> s = Scalar<double>::create(2.5, {}, {});
    ReadContext ctx;
    StridedBuf v = s.read_data({}, ctx, nullptr);
    EXPECT_EQ(v.ndim(), 0u);
    EXPECT_EQ(v.data().size(), 8u);
    // Sixteen bytes for an 8-byte element: the zero-dimensional copy writes only dst[0], so dst[1]
    // must stay 0.
    double dst[2] = {0.0, 0.0};
    StridedBuf out = StridedBuf::view_mut(dst, sizeof dst, Strides{});
    s.read_data({}, ctx, &out);
    EXPECT_EQ(dst[0], 2.5);
    EXPECT_EQ(dst[1], 0.0);
}

TEST(Scalar, ReadErrorsInOrder) {
    Scalar<int32_t> s = Scalar<int32_t>::create(1, std::vector<uint64_t>{4, 5, 6}, {});
    ReadContext ctx;
    std::vector<uint8_t> mem(1024, 0);
    StridedBuf ro = StridedBuf::view(mem.data(), mem.size(), Strides{120, 24, 4});
    StridedBuf rw = StridedBuf::view_mut(mem.data(), mem.size(), Strides{120, 24, 4});
    StridedBuf two = StridedBuf::view_mut(mem.data(), mem.size(), Strides{24, 4});
    struct Case {
        std::vector<Range> index;
        StridedBuf* out;
        ErrorKind kind;
        const char* message;
    };
    // The order: dimension count before bounds, bounds before any out check (a reversed range 4..3
    // fails even with no out), then the stride count, then the read-only check.
    const Case cases[] = {
        {{{0, 1}, {0, 1}}, &ro, ErrorKind::InvalidIndex, "Index has different number of dimensions 2 than shape 3"},
        {{{0, 1}, {2, 7}, {0, 1}}, &ro, ErrorKind::InvalidIndex,
         "Index range 2..7 out of bounds for shape dimension 1 with size 5"},
        {{{0, 1}, {4, 3}, {0, 1}}, nullptr, ErrorKind::InvalidIndex,
         "Index range 4..3 out of bounds for shape dimension 1 with size 5"},
        {{{0, 1}, {0, 1}, {0, 1}}, &two, ErrorKind::InvalidArgument,
         "out buffer has 2 strides but array has 3 dimensions"},
        {{{0, 1}, {0, 1}, {0, 1}}, &ro, ErrorKind::InvalidArgument,
         "out buffer must be a writable destination, not a read-only view"},
    };
    for (const Case& c : cases) {
        auto err = error_of([&] { s.read_data(c.index, ctx, c.out); });
        ASSERT_TRUE(err) << c.message;
        EXPECT_EQ(err->kind(), c.kind);
        EXPECT_EQ(err->message(), c.message);
    }
    // Every case failed before writing anything into mem.
    EXPECT_EQ(std::count(mem.begin(), mem.end(), 0), 1024);

    // Empty ranges, also at the extent: no error, nothing written.
    const std::vector<Range> empty = {{4, 4}, {0, 5}, {6, 6}};
    EXPECT_EQ(s.read_data(empty, ctx, nullptr).strides(), (Strides{0, 0, 0}));
    StridedBuf r = s.read_data(empty, ctx, &rw);
    EXPECT_EQ(r.data().data(), mem.data());
    EXPECT_EQ(std::count(mem.begin(), mem.end(), 0), 1024);
}

TEST(Scalar, CreateParams) {
    const std::vector<uint64_t> shape = {100, 200};
    const Scalar<float> plain_default = Scalar<float>::create(1.0f, shape, {});
    const ArraySpec base = plain_default.spec();
    const BlockShape default_blocks = base.dynamic_part->block_shape;
    EXPECT_EQ(base.dynamic_part->block_shape_fixed_dims, DimBitmap::none(2));

    // A block shape without fixed dims contributes only its length.
    Scalar<float> given = Scalar<float>::create(1.0f, shape, ArrayParams().block_shape({3, 7}));
    // A block shape with no fixed dims is only checked for its length and then replaced by the
    // default tuning.
    EXPECT_EQ(given.spec().block_shape(), default_blocks);
    EXPECT_EQ(given.spec().dynamic_part->block_shape_fixed_dims, DimBitmap::none(2));

    // Both: the fixed dimension keeps its extent.
    Scalar<float> fixed =
        Scalar<float>::create(1.0f, shape, ArrayParams().block_shape({3, 7}).block_shape_fixed_dims({true, false}));
    // Dimension 0 is fixed, so its block extent stays 3; dimension 1 is still chosen by tuning.
    EXPECT_EQ(fixed.spec().block_shape()[0], 3u);
    EXPECT_EQ(fixed.spec().dynamic_part->read_cost, 0.0f);

    struct Case {
        std::vector<uint64_t> shape;
        ArrayParams params;
        ErrorKind kind;
        const char* message;
    };
    // Nine dimensions fail on the count even when the params are inconsistent too; the other two
    // cases are a block shape of the wrong length and fixed dims without a block shape.
    const Case cases[] = {
        {std::vector<uint64_t>(9, 2), ArrayParams(), ErrorKind::TooManyDimensions, "Too many dimensions: 9 (max=8)"},
        // Too many dimensions is checked before the params.
        {std::vector<uint64_t>(9, 2), ArrayParams().block_shape({1}).block_shape_fixed_dims({true}),
         ErrorKind::TooManyDimensions, "Too many dimensions: 9 (max=8)"},
        {shape, ArrayParams().block_shape({3}), ErrorKind::InvalidArgument,
         "ndim does not match block_shape length: expected 2, got 1"},
        {shape, ArrayParams().block_shape_fixed_dims({true, false}), ErrorKind::InvalidArgument,
         "block_shape_fixed_dims is specified but block_shape is not specified"},
    };
    for (const Case& c : cases) {
        auto err = error_of([&] { Scalar<float>::create(1.0f, c.shape, c.params); });
        ASSERT_TRUE(err) << c.message;
        EXPECT_EQ(err->kind(), c.kind);
        EXPECT_EQ(err->message(), c.message);
    }
}

}  // namespace
}  // namespace quv
