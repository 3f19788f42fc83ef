// The tile walk that the export, the reduction engine and the block encoder
// share, and the interrupt check it makes before every tile: a hook that
// throws stops each of those loops with its exception.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/interrupt.h"
#include "eval/export.h"
#include "nd/iter/tiles.h"
#include "ops/common/into_type.h"
#include "ops/reduce/reduction.h"
#include "storage/any.h"
#include "storage/array.h"
#include "storage/compact.h"
#include "test_support.h"

namespace quv {
namespace {

using test::is_interrupted;
using test::on_fresh_thread;

struct Visit {
    std::vector<Range> tile;
    std::vector<uint64_t> cell;
    friend bool operator==(const Visit&, const Visit&) = default;
};

std::vector<Visit> walk(std::vector<Range> box, std::vector<uint64_t> tile) {
    std::vector<Visit> out;
    for_each_tile(box, tile, [&](std::span<const Range> t, std::span<const uint64_t> c) {
        out.push_back(Visit{{t.begin(), t.end()}, {c.begin(), c.end()}});
    });
    return out;
}

TEST(TileWalk, TilesOfTheGridAnchoredAtZeroClippedToTheBox) {
    struct Case {
        std::vector<Range> box;
        std::vector<uint64_t> tile;
        std::vector<Visit> want;
    };
    const Case cases[] = {
        {{{40, 100}}, {32}, {{{{40, 64}}, {1}}, {{{64, 96}}, {2}}, {{{96, 100}}, {3}}}},
        {{{5, 23}}, {8}, {{{{5, 8}}, {0}}, {{{8, 16}}, {1}}, {{{16, 23}}, {2}}}},
        {{{16, 24}}, {8}, {{{{16, 24}}, {2}}}},  // a box ending on a tile edge
        {{{9, 12}}, {8}, {{{{9, 12}}, {1}}}},    // inside one tile
        // Two axes, the last fastest.
        {{{0, 6}, {4, 20}},
         {4, 8},
         {{{{0, 4}, {4, 8}}, {0, 0}},
          {{{0, 4}, {8, 16}}, {0, 1}},
          {{{0, 4}, {16, 20}}, {0, 2}},
          {{{4, 6}, {4, 8}}, {1, 0}},
          {{{4, 6}, {8, 16}}, {1, 1}},
          {{{4, 6}, {16, 20}}, {1, 2}}}},
        // The last tile of an extent near 2^64 ends at the box, not past it.
        // (tile 1 is [t, 2t) with 2t = UINT64_MAX - 1).
        {{{UINT64_MAX - 3, UINT64_MAX}},
         {UINT64_MAX / 2},
         {{{{UINT64_MAX - 3, UINT64_MAX - 1}}, {1}}, {{{UINT64_MAX - 1, UINT64_MAX}}, {2}}}},
        {{}, {}, {{{}, {}}}},              // no axes: one empty tile
        {{{3, 3}, {0, 9}}, {0, 4}, {}},    // empty: nothing (a zero tile extent is not looked at)
    };
    for (const Case& c : cases) EXPECT_EQ(walk(c.box, c.tile), c.want);
}

std::atomic<int> g_hook_calls{0};
void counting_hook() { ++g_hook_calls; }
void interrupting_hook() {
    ++g_hook_calls;
    throw Interrupted();
}

// 64 x 64 f32 values read in tiles of 8 x 8 (fixed block shape, one block
// per read).
Array<ArrayStorageAny> tiled_source() {
    std::vector<float> values(64 * 64);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 97);
    auto mem = std::make_shared<std::vector<uint8_t>>(values.size() * 4);
    std::memcpy(mem->data(), values.data(), mem->size());
    const bool fixed[2] = {true, true};
    ArrayParams params;
    params.block_shape({8, 8}).block_shape_fixed_dims(std::span<const bool>(fixed, 2)).read_size(256, 256);
    const std::vector<uint64_t> shape = {64, 64};
    return Array<Plain>(test::plain_over(mem, shape, test::c_order_byte_strides(shape, 4), Dtype::of<float>(),
                                         std::move(params)))
        .into_any();
}

std::vector<float> export_all(const ArrayStorage& a) {
    std::vector<float> out(64 * 64, -1.0f);
    StridedBuf dst = StridedBuf::view_mut(out.data(), out.size() * 4, Strides{64 * 4, 4});
    const Range region[2] = {{0, 64}, {0, 64}};
    ReadContext ctx;
    (void)to_ndarray_buf_slow<Dim<2>>(a, region, ctx, &dst);
    return out;
}

std::vector<double> column_sums(const Array<ArrayStorageAny>& src) {
    const std::size_t axis[1] = {0};
    using S = Sum<IntoType<float>>;
    const S node = S::create(IntoType<float>::create(src.storage()), axis);
    const Range region[1] = {{0, 64}};
    ReadContext ctx;
    const StridedBuf buf = node.read_data(region, ctx, nullptr);
    std::vector<double> out;
    for (std::size_t i = 0; i < 64; ++i) out.push_back(elementwise::load_element<float>(buf.data().data() + 4 * i));
    return out;
}

std::vector<uint8_t> compact_bytes(const Array<ArrayStorageAny>& src) {
    ReadContext ctx;
    ArrayParams p;
    p.block_shape({8, 8});
    const Array<Compact> c = compact_with(src, ctx, std::move(p));
    const std::vector<float> back = export_all(c.storage());
    std::vector<uint8_t> out(back.size() * 4);
    std::memcpy(out.data(), back.data(), out.size());
    return out;
}

TEST(TileWalk, AHookThatThrowsStopsEveryTiledLoop) {
    const Array<ArrayStorageAny> src = tiled_source();
    // The export, a reduction and a compaction, each of many tiles.
    const std::vector<float> exported = export_all(src.storage());
    const std::vector<double> sums = column_sums(src);
    const std::vector<uint8_t> compacted = compact_bytes(src);

    g_hook_calls = 0;
    EXPECT_FALSE(on_fresh_thread(&counting_hook, [&] {
        // A hook that lets the work go on changes nothing.
        EXPECT_EQ(export_all(src.storage()), exported);
        EXPECT_EQ(column_sums(src), sums);
        EXPECT_EQ(compact_bytes(src), compacted);
    }));
    EXPECT_GE(g_hook_calls.load(), 1);

    g_hook_calls = 0;
    EXPECT_TRUE(is_interrupted(on_fresh_thread(&interrupting_hook, [&] { export_all(src.storage()); })));
    EXPECT_TRUE(is_interrupted(on_fresh_thread(&interrupting_hook, [&] { column_sums(src); })));
    EXPECT_TRUE(is_interrupted(on_fresh_thread(&interrupting_hook, [&] { compact_bytes(src); })));
    EXPECT_EQ(g_hook_calls.load(), 3);  // one look each, and the work stopped there

    // Without a hook nothing is called.
    g_hook_calls = 0;
    EXPECT_FALSE(on_fresh_thread(nullptr, [&] { EXPECT_EQ(export_all(src.storage()), exported); }));
    EXPECT_EQ(g_hook_calls.load(), 0);
}

}  // namespace
}  // namespace quv
