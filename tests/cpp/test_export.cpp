#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/dtype.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "eval/export.h"
#include "ops/arith/arith.h"
#include "ops/cast/cast.h"
#include "ops/compare/compare.h"
#include "storage/any.h"
#include "storage/scalar.h"
#include "storage/params.h"
#include "storage/plain.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

using Shape = std::vector<uint64_t>;
using Region = std::vector<Range>;

// The parameters of an f32 array read in tiles of exactly `tile` (fixed
// block shape, read size of one tile), except where a tile covers a whole
// region extent.
ArrayParams one_tile_params(const std::vector<uint32_t>& tile) {
    uint64_t tile_bytes = 4;
    for (uint32_t t : tile) tile_bytes *= t;
    const bool fixed[NDIM_MAX] = {true, true, true, true, true, true, true, true};
    ArrayParams params;
    params.block_shape(std::span<const uint32_t>(tile))
        .block_shape_fixed_dims(std::span<const bool>(fixed, tile.size()))
        .read_size(tile_bytes, tile_bytes);
    return params;
}

// A C-order f32 array whose element at flat index i holds i, as a Plain whose
// read shape is exactly `tile` (fixed block shape, read size of one tile),
// except where a tile covers a whole region extent.
std::shared_ptr<const ArrayStorage> numbered_array(const Shape& shape, const std::vector<uint32_t>& tile) {
    const std::size_t n = product(shape);
    auto values = std::make_shared<std::vector<float>>(n);
    for (std::size_t i = 0; i < n; ++i) (*values)[i] = static_cast<float>(i);
    return std::make_shared<const Plain>(
        plain_over(values, shape, c_order_byte_strides(shape, 4), Dtype::of<float>(), one_tile_params(tile)));
}

// Forwards reads to an inner node and records each tile: its ranges and the
// byte address of its window. Can fail the n-th read.
class Recorder final : public ArrayStorage {
public:
    struct Read {
        std::vector<Range> ranges;
        const uint8_t* window;
    };

    explicit Recorder(std::shared_ptr<const ArrayStorage> inner, int fail_at = -1)
        : inner_(std::move(inner)), fail_at_(fail_at) {}

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override {
        reads.push_back(Read{{index.begin(), index.end()}, out ? out->data().data() : nullptr});
        if (static_cast<int>(reads.size()) - 1 == fail_at_) throw Error("block 7 is corrupt", ErrorKind::CodecError);
        return inner_->read_data(index, ctx, out);
    }
    std::span<const uint64_t> shape() const override { return inner_->shape(); }
    const Dtype& dtype() const override { return inner_->dtype(); }
    ArraySpec spec() const override { return inner_->spec(); }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Recorder", {inner_.get()}); }

    mutable std::vector<Read> reads;  // test bookkeeping only

private:
    std::shared_ptr<const ArrayStorage> inner_;
    int fail_at_;
};

std::vector<std::vector<Range>> ranges_of(const Recorder& r) {
    std::vector<std::vector<Range>> out;
    for (const auto& read : r.reads) out.push_back(read.ranges);
    return out;
}

std::string show(const std::vector<std::vector<Range>>& tiles) {
    std::string s;
    for (const auto& t : tiles) {
        s += "(";
        for (const Range& r : t) s += std::to_string(r.begin) + ".." + std::to_string(r.end) + " ";
        s += ")";
    }
    return s;
}

// The value region element `pos` must hold: its flat index in the array.
float expected_value(const Shape& shape, const Region& region, const std::vector<uint64_t>& pos) {
    uint64_t flat = 0;
    for (std::size_t d = 0; d < shape.size(); ++d) flat = flat * shape[d] + region[d].begin + pos[d];
    return static_cast<float>(flat);
}

// Checks every region element of `buf` (read with its own strides).
void expect_region(const StridedBuf& buf, const Shape& shape, const Region& region) {
    const std::size_t ndim = shape.size();
    std::vector<uint64_t> pos(ndim, 0);
    for (const Range& r : region)
        if (r.begin == r.end) return;
    while (true) {
        int64_t off = 0;
        for (std::size_t d = 0; d < ndim; ++d) off += static_cast<int64_t>(pos[d]) * buf.strides()[d];
        float got;
        std::memcpy(&got, buf.data().data() + off, 4);
        ASSERT_EQ(got, expected_value(shape, region, pos));
        std::size_t d = ndim;
        while (d > 0) {
            --d;
            if (++pos[d] < region[d].end - region[d].begin) break;
            pos[d] = 0;
            if (d == 0) return;
        }
        if (ndim == 0) return;
    }
}

template <class D>
StridedBuf export_region(const ArrayStorage& a, const Region& region, ReadContext& ctx, StridedBuf* out) {
    return to_ndarray_buf_slow<D>(a, region, ctx, out);
}

TEST(Export, TilesAreAnchoredAtIndexZero) {
    const Shape shape = {1000};
    const Region region = {{40, 100}};
    for (int variant = 0; variant < 2; ++variant) {
        Recorder rec(numbered_array(shape, {32}));
        ReadContext ctx;
        std::vector<float> dst(60, -1.0f);
        StridedBuf out = StridedBuf::view_mut(dst.data(), dst.size() * 4, Strides{4});
        StridedBuf r = variant == 0 ? export_region<Dim<1>>(rec, region, ctx, &out)
                                    : export_region<DimDyn>(rec, region, ctx, &out);
        EXPECT_EQ(r.kind(), StridedBuf::Kind::WritableView);
        EXPECT_EQ(r.data().data(), reinterpret_cast<uint8_t*>(dst.data()));
        const std::vector<std::vector<Range>> want = {{{40, 64}}, {{64, 96}}, {{96, 100}}};
        EXPECT_EQ(ranges_of(rec), want) << show(ranges_of(rec));
        // Written at output elements 0, 24 and 56.
        const auto* base = reinterpret_cast<const uint8_t*>(dst.data());
        ASSERT_EQ(rec.reads.size(), 3u);
        EXPECT_EQ(rec.reads[0].window, base);
        EXPECT_EQ(rec.reads[1].window, base + 24 * 4);
        EXPECT_EQ(rec.reads[2].window, base + 56 * 4);
        expect_region(r, shape, region);
    }
}

TEST(Export, TwoDimensionsLastFastestIntoAFortranBuffer) {
    const Shape shape = {10, 100};
    const Region region = {{1, 9}, {10, 80}};
    const std::vector<std::vector<Range>> want = {
        {{1, 4}, {10, 32}}, {{1, 4}, {32, 64}}, {{1, 4}, {64, 80}},  //
        {{4, 8}, {10, 32}}, {{4, 8}, {32, 64}}, {{4, 8}, {64, 80}},  //
        {{8, 9}, {10, 32}}, {{8, 9}, {32, 64}}, {{8, 9}, {64, 80}},
    };
    for (int variant = 0; variant < 2; ++variant) {
        Recorder rec(numbered_array(shape, {4, 32}));
        ReadContext ctx;
        std::vector<float> dst(8 * 70, -1.0f);
        StridedBuf out = StridedBuf::view_mut(dst.data(), dst.size() * 4, Strides{4, 32});
        StridedBuf r = variant == 0 ? export_region<Dim<2>>(rec, region, ctx, &out)
                                    : export_region<DimDyn>(rec, region, ctx, &out);
        EXPECT_EQ(ranges_of(rec), want) << show(ranges_of(rec));
        // The window of tile (1, 1) starts at region element (3, 22).
        EXPECT_EQ(rec.reads[4].window, reinterpret_cast<const uint8_t*>(dst.data()) + 3 * 4 + 22 * 32);
        expect_region(r, shape, region);
    }
}

TEST(Export, ARegionExtentWithinOneTileIsReadAsOneTile) {
    // Extent 15 of dimension 0 fits the tile extent 32: it widens to the
    // array extent, so [5, 20) is one tile although 5 is not a multiple of 32.
    // The budget of 1024 elements this frees lets dimension 1 (extent 70)
    // grow from 32 to 64, and it is still cut at a multiple of 64.
    const Shape shape = {100, 100};
    const Region region = {{5, 20}, {10, 80}};
    Recorder rec(numbered_array(shape, {32, 32}));
    ReadContext ctx;
    StridedBuf r = export_region<Dim<2>>(rec, region, ctx, nullptr);
    const std::vector<std::vector<Range>> want = {{{5, 20}, {10, 64}}, {{5, 20}, {64, 80}}};
    EXPECT_EQ(ranges_of(rec), want) << show(ranges_of(rec));
    expect_region(r, shape, region);
}

TEST(Export, WithoutOutANewCOrderBufferIsFilled) {
    const Shape shape = {30, 40};
    const Region region = {{3, 29}, {7, 40}};
    Recorder rec(numbered_array(shape, {8, 8}));
    ReadContext ctx;
    StridedBuf r = export_region<DimDyn>(rec, region, ctx, nullptr);
    EXPECT_EQ(r.kind(), StridedBuf::Kind::Owned);
    EXPECT_EQ(r.strides(), (Strides{33 * 4, 4}));
    EXPECT_EQ(r.data().size(), 26u * 33 * 4);
    EXPECT_GT(rec.reads.size(), 1u);
    expect_region(r, shape, region);
}

TEST(Export, AnEmptyRangeReadsNothing) {
    const Shape shape = {10, 10};
    Recorder rec(numbered_array(shape, {4, 4}));
    ReadContext ctx;
    std::vector<uint8_t> dst(64, 0xAB);
    StridedBuf out = StridedBuf::view_mut(dst.data(), dst.size(), Strides{16, 4});
    const Region region = {{2, 6}, {3, 3}};
    StridedBuf r = export_region<Dim<2>>(rec, region, ctx, &out);
    EXPECT_TRUE(rec.reads.empty());
    EXPECT_EQ(r.data().data(), dst.data());
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xAB));

    StridedBuf fresh = export_region<DimDyn>(rec, region, ctx, nullptr);
    EXPECT_TRUE(rec.reads.empty());
    EXPECT_EQ(fresh.data().size(), 0u);
    EXPECT_EQ(fresh.strides(), (Strides{0, 4}));
}

TEST(Export, AnErrorOnTheThirdTileKeepsTheFirstTwoWritten) {
    const Shape shape = {1000};
    const Region region = {{40, 100}};
    Recorder rec(numbered_array(shape, {32}), /*fail_at=*/2);
    ReadContext ctx;
    std::vector<float> dst(60, -1.0f);
    StridedBuf out = StridedBuf::view_mut(dst.data(), dst.size() * 4, Strides{4});
    try {
        export_region<Dim<1>>(rec, region, ctx, &out);
        FAIL() << "expected the tile's error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::CodecError);
        EXPECT_EQ(e.message(), "block 7 is corrupt");
    }
    EXPECT_EQ(rec.reads.size(), 3u);
    for (std::size_t i = 0; i < 56; ++i) EXPECT_EQ(dst[i], static_cast<float>(40 + i));
    for (std::size_t i = 56; i < 60; ++i) EXPECT_EQ(dst[i], -1.0f);

    // Without a caller's buffer the loan made for the result goes back.
    Recorder rec2(numbered_array(shape, {32}), 1);
    EXPECT_THROW(export_region<DimDyn>(rec2, region, ctx, nullptr), Error);
    EXPECT_EQ(ctx.pool().default_list().size(), 1u);
}

TEST(Export, ACallersBufferTooSmallIsRefusedBeforeAnyTile) {
    const Shape shape = {1000};
    Recorder rec(numbered_array(shape, {32}));
    ReadContext ctx;
    std::vector<float> dst(59, -1.0f);  // one element short
    StridedBuf out = StridedBuf::view_mut(dst.data(), dst.size() * 4, Strides{4});
    try {
        export_region<Dim<1>>(rec, Region{{40, 100}}, ctx, &out);
        FAIL() << "expected an error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::InvalidArgument);
    }
    EXPECT_TRUE(rec.reads.empty());
    EXPECT_EQ(dst, std::vector<float>(59, -1.0f));
}

// Random shapes, regions and tiles: every variant reads the same tiles in
// the same order, and the output holds the region.
template <class D>
void random_rounds(std::size_t ndim, int rounds) {
    std::mt19937_64 rng(1234 + ndim);
    for (int round = 0; round < rounds; ++round) {
        Shape shape(ndim);
        std::vector<uint32_t> tile(ndim);
        Region region(ndim);
        for (std::size_t d = 0; d < ndim; ++d) {
            shape[d] = 1 + rng() % 9;
            tile[d] = static_cast<uint32_t>(1 + rng() % shape[d]);
            region[d] = random_range(rng, shape[d]);
        }
        auto array = numbered_array(shape, tile);
        Recorder fixed(array), dynamic(array);
        ReadContext ctx;
        StridedBuf a = export_region<D>(fixed, region, ctx, nullptr);
        StridedBuf b = export_region<DimDyn>(dynamic, region, ctx, nullptr);
        ASSERT_EQ(ranges_of(fixed), ranges_of(dynamic)) << show(ranges_of(fixed)) << " vs " << show(ranges_of(dynamic));
        expect_region(a, shape, region);
        expect_region(b, shape, region);
        // Every region element is read exactly once.
        uint64_t covered = 0, want = 1;
        for (const auto& t : fixed.reads) {
            uint64_t n = 1;
            for (const Range& r : t.ranges) n *= r.end - r.begin;
            covered += n;
        }
        for (const Range& r : region) want *= r.end - r.begin;
        ASSERT_EQ(covered, want);
    }
}

TEST(Export, EveryDimensionTypeReadsTheSameTiles) {
    random_rounds<Dim<1>>(1, 100);
    random_rounds<Dim<2>>(2, 100);
    random_rounds<Dim<3>>(3, 100);
    random_rounds<Dim<4>>(4, 60);
    random_rounds<DimDyn>(6, 30);
}

// A float leaf over `mem` with the given element strides, a fixed block
// shape `tile` and a read size of one tile, so that a tiled export of a node
// over it takes many tiles.
IntoType<float> float_leaf(const std::shared_ptr<std::vector<float>>& mem, const Shape& shape,
                           const std::vector<int64_t>& elem_strides, const std::vector<uint32_t>& tile) {
    std::vector<int64_t> strides;
    for (int64_t s : elem_strides) strides.push_back(s * 4);
    auto plain = std::make_shared<const Plain>(
        plain_over(mem, shape, strides, Dtype::of<float>(), one_tile_params(tile)));
    return IntoType<float>::create(ArrayStorageAny(std::move(plain)));
}

std::shared_ptr<std::vector<float>> random_floats(std::size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<float> dist(-1e3f, 1e3f);
    auto mem = std::make_shared<std::vector<float>>(n);
    for (float& v : *mem) v = dist(rng);
    return mem;
}

using AddF = Add<IntoType<float>, IntoType<float>>;

ArrayStorageAny add_any(IntoType<float> a, IntoType<float> b) {
    return ArrayStorageAny(std::make_shared<const AddF>(AddF::create(std::move(a), std::move(b))));
}

template <class T>
IntoType<T> scalar_leaf(T value, const Shape& shape) {
    return IntoType<T>::create(ArrayStorageAny(std::make_shared<const Scalar<T>>(Scalar<T>::create(value, shape, {}))));
}

template <class From, class To>
ArrayStorageAny cast_any(IntoType<From> input) {
    return ArrayStorageAny(std::make_shared<const Cast<From, To>>(Cast<From, To>::create(std::move(input))));
}

TEST(Export, OneOperationOverViewsIsOneReadWithTheBytesOfTheTiles) {
    struct Case {
        Shape shape;
        std::vector<int64_t> strides_a, strides_b;  // in elements
        std::vector<uint32_t> tile;
        Region region;
    };
    const std::vector<Case> cases = {
        {{1000}, {1}, {1}, {32}, {{0, 1000}}},
        {{1000}, {2}, {3}, {64}, {{17, 990}}},
        {{40, 70}, {70, 1}, {70, 1}, {8, 8}, {{0, 40}, {0, 70}}},
        {{40, 70}, {1, 40}, {70, 1}, {4, 16}, {{3, 37}, {5, 66}}},       // one input Fortran-ordered
        {{40, 70}, {140, 2}, {1, 40}, {16, 4}, {{1, 40}, {0, 69}}},      // every other element
        {{6, 7, 30}, {210, 30, 1}, {1, 6, 42}, {2, 3, 8}, {{1, 5}, {0, 7}, {4, 29}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.shape));
        auto reach = [&](const std::vector<int64_t>& strides) {
            std::size_t n = 1;
            for (std::size_t d = 0; d < c.shape.size(); ++d) n += (c.shape[d] - 1) * strides[d];
            return n;
        };
        const auto mem_a = random_floats(reach(c.strides_a), 1), mem_b = random_floats(reach(c.strides_b), 2);
        const std::vector<ArrayStorageAny> nodes = {
            add_any(float_leaf(mem_a, c.shape, c.strides_a, c.tile), float_leaf(mem_b, c.shape, c.strides_b, c.tile)),
            add_any(float_leaf(mem_a, c.shape, c.strides_a, c.tile), scalar_leaf(0.25f, c.shape)),
            // A cast of a scalar (2^24 + 1 rounds to 2^24 in f32), and a sum
            // of two scalars, each held through a handle: one repeated value.
            add_any(float_leaf(mem_a, c.shape, c.strides_a, c.tile),
                    IntoType<float>::create(cast_any<int64_t, float>(scalar_leaf<int64_t>(16777217, c.shape)))),
            add_any(IntoType<float>::create(add_any(scalar_leaf(0.5f, c.shape), scalar_leaf(-3.0f, c.shape))),
                    float_leaf(mem_b, c.shape, c.strides_b, c.tile)),
            // A cast over a view.
            cast_any<float, float>(float_leaf(mem_a, c.shape, c.strides_a, c.tile)),
            // A map holds its Op1 directly: one fused pass.
            ArrayStorageAny(std::make_shared<const ClampBoth<float>>(ClampBoth<float>::create(
                float_leaf(mem_b, c.shape, c.strides_b, c.tile), ClampKernel<float>{-100.0f, 250.0f}))),
        };
        for (const ArrayStorageAny& node : nodes) {
            ASSERT_TRUE(reads_views_in_one_pass(node));
            ReadContext ctx;
            // The tiled read is the reference: the node over many tiles.
            const StridedBuf tiled = to_ndarray_buf_slow<DimDyn>(node, c.region, ctx, nullptr);
            Shape extents;
            for (const Range& r : c.region) extents.push_back(r.end - r.begin);
            // Into a C-ordered and a Fortran-ordered buffer of the region.
            for (bool fortran : {false, true}) {
                std::vector<int64_t> strides(extents.size());
                int64_t step = 4;
                for (std::size_t k = 0; k < extents.size(); ++k) {
                    const std::size_t d = fortran ? k : extents.size() - 1 - k;
                    strides[d] = step;
                    step *= static_cast<int64_t>(extents[d]);
                }
                std::vector<float> dst(product(extents), -1.0f);
                StridedBuf out = StridedBuf::view_mut(dst.data(), dst.size() * 4,
                                                      Strides(std::span<const int64_t>(strides)));
                read_region_into(node, c.region, out, ctx);
                std::vector<uint64_t> pos(extents.size(), 0);
                for (std::size_t i = 0; i < dst.size(); ++i) {
                    uint64_t rest = i;
                    for (std::size_t d = extents.size(); d-- > 0;) {
                        pos[d] = rest % extents[d];
                        rest /= extents[d];
                    }
                    const int64_t at_out = dot(pos, strides), at_tiled = dot(pos, tiled.strides());
                    ASSERT_EQ(std::memcmp(out.data().data() + at_out, tiled.data().data() + at_tiled, 4), 0)
                        << "element " << i << (fortran ? " (Fortran)" : " (C)");
                }
            }
        }
    }
}

// A pass over views is one read, however large: it looks for an interrupt
// between its chunks, so a hook that stops the work stops it too.
TEST(Export, AnInterruptStopsAOnePassRead) {
    const Shape shape = {100000};
    const auto mem = random_floats(100000, 3);
    const ArrayStorageAny sum = add_any(float_leaf(mem, shape, {1}, {64}), float_leaf(mem, shape, {1}, {64}));
    ASSERT_TRUE(reads_views_in_one_pass(sum));
    std::vector<float> dst(100000, -1.0f);
    StridedBuf out = StridedBuf::view_mut(dst.data(), dst.size() * 4, Strides{4});
    const Region region = {{0, 100000}};
    EXPECT_TRUE(test::is_interrupted(test::on_fresh_thread(&test::interrupt_at_once, [&] {
        ReadContext ctx;
        read_region_into(sum, region, out, ctx);
    })));
    EXPECT_EQ(dst[0], -1.0f);  // stopped before the first chunk
}

TEST(Export, AChainOrAnUnknownInputKeepsItsTiles) {
    const Shape shape = {40, 70};
    const std::vector<int64_t> strides = {70, 1};
    const std::vector<uint32_t> tile = {8, 8};
    const auto mem = random_floats(40 * 70, 3);
    // The inner sum is read through a recorder: every read of it is one
    // buffer of the outer read's size.
    auto recorder = std::make_shared<const Recorder>(std::make_shared<const AddF>(
        AddF::create(float_leaf(mem, shape, strides, tile), float_leaf(mem, shape, strides, tile))));
    const ArrayStorageAny chain =
        add_any(IntoType<float>::create(ArrayStorageAny(recorder)), float_leaf(mem, shape, strides, tile));
    EXPECT_FALSE(reads_views_in_one_pass(chain));
    EXPECT_FALSE(reads_views_in_one_pass(ArrayStorageAny(recorder)));
    // A sum of a sum held through a handle: the inner one is read into a buffer.
    EXPECT_FALSE(reads_views_in_one_pass(add_any(
        IntoType<float>::create(add_any(float_leaf(mem, shape, strides, tile), float_leaf(mem, shape, strides, tile))),
        float_leaf(mem, shape, strides, tile))));
    // A cast of a view held through a handle is a buffer of the read's size;
    // an unknown node over a scalar may be anything.
    EXPECT_FALSE(reads_views_in_one_pass(
        add_any(IntoType<float>::create(cast_any<float, float>(float_leaf(mem, shape, strides, tile))),
                float_leaf(mem, shape, strides, tile))));
    const ArrayStorageAny scalar_any = scalar_leaf(2.0f, shape).any();
    EXPECT_FALSE(reads_views_in_one_pass(
        add_any(float_leaf(mem, shape, strides, tile),
                IntoType<float>::create(ArrayStorageAny(std::make_shared<const Recorder>(scalar_any.shared_storage()))))));

    ReadContext ctx;
    std::vector<float> dst(40 * 70, -1.0f);
    StridedBuf out = StridedBuf::view_mut(dst.data(), dst.size() * 4, Strides{70 * 4, 4});
    const Region region = {{0, 40}, {0, 70}};
    read_region_into(chain, region, out, ctx);
    EXPECT_GT(recorder->reads.size(), 1u);
    for (const auto& read : recorder->reads) {
        uint64_t n = 1;
        for (const Range& r : read.ranges) n *= r.end - r.begin;
        EXPECT_LE(n, 64u) << show(ranges_of(*recorder));
    }
    for (std::size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], ((*mem)[i] + (*mem)[i]) + (*mem)[i]) << i;
}

TEST(Export, ZeroDimensionalArrayIsOneRead) {
    Recorder rec(numbered_array({}, {}));
    ReadContext ctx;
    StridedBuf r = export_region<DimDyn>(rec, {}, ctx, nullptr);
    EXPECT_EQ(rec.reads.size(), 1u);
    EXPECT_EQ(r.data().size(), 4u);
    float v;
    std::memcpy(&v, r.data().data(), 4);
    EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace quv
