/*
 * Checks Compact storage: compact_with reads a source array region by region, cuts it into a
 * row-major grid of equal blocks, zero-fills edge blocks and struct padding, encodes each block to
 * a frame and records the frames in a block table whose location records hold two blocks each.
 * Region reads are compared with the source in a fresh buffer and in three caller layouts, with a
 * sentinel check that nothing outside the region is written and a decode counter showing that only
 * overlapping blocks are decoded. Frames are also matched byte for byte against a simple reference
 * encoder. Further tests cover read paths, pool use, errors, and a memory-mapped table that keeps
 * reading after its file is removed.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "storage/array.h"
#include "codec/codec.h"
#include "base/dtype.h"
#include "base/error.h"
#include "storage/any.h"
#include "storage/block.h"
#include "storage/buf.h"
#include "storage/compact.h"
#include "storage/plain.h"
#include "storage/scalar.h"
#include "base/format.h"
#include "mem/mmap.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

using Bytes = std::vector<uint8_t>;
using Shape = std::vector<uint64_t>;

// ---- Sources -----------------------------------------------------------------

// A C-ordered array in memory behind a Plain leaf.
struct Source {
    // Held by shared_ptr and also handed to plain_over, so the backing memory lives as long as the
    // Source.
    std::shared_ptr<Bytes> bytes;
    Shape shape;
    Dtype dtype;
    Array<ArrayStorageAny> array;
};

Source plain_source(Bytes bytes, const Shape& shape, const Dtype& dtype, ArrayParams params = {}) {
    auto owner = std::make_shared<Bytes>(std::move(bytes));
    // Byte strides from c_order_byte_strides give the array its C order.
    Plain plain = plain_over(owner, shape, c_order_byte_strides(shape, dtype.itemsize()), dtype, params);
    return Source{owner, shape, dtype, Array<Plain>(std::move(plain)).into_any()};
}

Bytes random_bytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    // Runs of repeated values so that the codec has something to do.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i % 3 == 0 ? rng() : (i / 5) * 13);
    return out;
}

// Byte ranges of an item that no field covers, for the struct dtypes below.
struct Gap {
    std::size_t offset, len;
};

// Zeroes each gap inside every whole item; a trailing partial item is left alone.
void zero_gaps(Bytes& bytes, std::size_t itemsize, const std::vector<Gap>& gaps) {
    for (std::size_t i = 0; i + itemsize <= bytes.size(); i += itemsize)
        for (const Gap& g : gaps) std::memset(bytes.data() + i + g.offset, 0, g.len);
}

DtypeField field(const char* name, uint16_t offset, const Dtype& dtype) { return DtypeField{name, offset, dtype}; }

struct DtypeCase {
    std::string name;
    Dtype dtype;
    std::vector<Gap> gaps;
};

std::vector<DtypeCase> all_dtypes() {
    std::vector<DtypeCase> out;
    // One case per ScalarKind from 0 to SCALAR_KIND_COUNT - 1, named by the dtype's display text.
    for (uint8_t k = 0; k < SCALAR_KIND_COUNT; ++k) {
        const Dtype d = Dtype::scalar(static_cast<ScalarKind>(k));
        out.push_back({d.display(), d, {}});
    }
    const Dtype u8 = Dtype::scalar(ScalarKind::U8);
    const Dtype u16 = Dtype::scalar(ScalarKind::U16);
    const Dtype u32 = Dtype::scalar(ScalarKind::U32);
    const Dtype f64 = Dtype::scalar(ScalarKind::F64);
    const uint16_t three[] = {3};
    const uint16_t two[] = {2};
    Dtype f32x3 = Dtype::scalar(ScalarKind::F32);
    f32x3.set_shape(three);
    out.push_back({"f32[3]", f32x3, {}});
    // Packed: 9 bytes, alignment 1, no padding.
    out.push_back({"packed {u8, f64}", Dtype::new_struct({field("a", 0, u8), field("b", 1, f64)}, {}, 9, 1), {}});
    // Aligned with padding after the byte.
    out.push_back({"aligned {u8, f64}", Dtype::new_struct({field("a", 0, u8), field("b", 8, f64)}, {}, 16, 8),
                   {{1, 7}}});
    // A sub-array of padded records, and a record holding one.
    const Dtype inner = Dtype::new_struct({field("x", 0, u16), field("y", 4, u32)}, {}, 8, 4);
    // Two 8-byte records per 16-byte item, each with u16 at 0 and u32 at 4, so bytes 2-3 and 10-11
    // are padding.
    out.push_back({"{u16, u32}[2]", Dtype::new_struct({field("x", 0, u16), field("y", 4, u32)}, two, 16, 4),
                   {{2, 2}, {10, 2}}});
    // The inner record leaves bytes 2-3 empty, and after the u8 at 8 the 12-byte item pads 9..11.
    out.push_back({"{{u16, u32}, u8}", Dtype::new_struct({field("i", 0, inner), field("z", 8, u8)}, {}, 12, 4),
                   {{2, 2}, {9, 3}}});
    return out;
}

// ---- Reading ---------------------------------------------------------------

// The C-order bytes of `ranges` of a C-ordered array.
Bytes gather(const Bytes& src, const Shape& shape, std::size_t itemsize, const std::vector<Range>& ranges) {
    // Walks the region's extents like an odometer, last axis fastest, and finds each element's
    // flat index by Horner's rule over the full shape.
    const std::size_t ndim = shape.size();
    Shape e(ndim);
    for (std::size_t d = 0; d < ndim; ++d) e[d] = ranges[d].end - ranges[d].begin;
    Bytes out(product(e) * itemsize);
    Shape idx(ndim, 0);
    for (std::size_t n = 0; n < product(e); ++n) {
        std::size_t off = 0;
        // For shape (7, 9) with ranges 2..4 and 3..5, the first element sits at 2 * 9 + 3 = 21 and
        // the last at 3 * 9 + 4 = 31.
        for (std::size_t d = 0; d < ndim; ++d) off = off * shape[d] + ranges[d].begin + idx[d];
        std::memcpy(out.data() + n * itemsize, src.data() + off * itemsize, itemsize);
        for (std::size_t d = ndim; d-- > 0;) {
            if (++idx[d] < e[d]) break;
            idx[d] = 0;
        }
    }
    return out;
}

// The region held by a strided buffer, in C order.
Bytes unstride(const uint8_t* base, const Strides& strides, const Shape& e, std::size_t itemsize) {
    const std::size_t ndim = e.size();
    Bytes out(product(e) * itemsize);
    Shape idx(ndim, 0);
    for (std::size_t n = 0; n < product(e); ++n) {
        int64_t off = 0;
        for (std::size_t d = 0; d < ndim; ++d) off += static_cast<int64_t>(idx[d]) * strides[d];
        std::memcpy(out.data() + n * itemsize, base + off, itemsize);
        for (std::size_t d = ndim; d-- > 0;) {
            if (++idx[d] < e[d]) break;
            idx[d] = 0;
        }
    }
    return out;
}

// New lets read_data allocate; the other three pass a caller buffer.
enum class Layout { New, COrder, Gapped, Fortran };
const Layout LAYOUTS[] = {Layout::New, Layout::COrder, Layout::Gapped, Layout::Fortran};

const char* layout_name(Layout l) {
    switch (l) {
        case Layout::New: return "new buffer";
        case Layout::COrder: return "C-order out";
        case Layout::Gapped: return "gapped out";
        case Layout::Fortran: return "Fortran out";
    }
    return "";
}

// Fills caller buffers so that any byte read_data writes can be told from one it left alone.
constexpr uint8_t SENTINEL = 0xA5;

// Reads `ranges` through `node` into the given layout and returns the
// region in C order. For caller buffers, also checks that no byte outside
// the region's elements was written.
Bytes read_region(const ArrayStorage& node, ReadContext& ctx, const std::vector<Range>& ranges, Layout layout) {
    const std::size_t ndim = ranges.size();
    const std::size_t itemsize = node.dtype().itemsize();
    Shape e(ndim);
    for (std::size_t d = 0; d < ndim; ++d) e[d] = ranges[d].end - ranges[d].begin;
    if (layout == Layout::New) {
        // A null out lets read_data choose the buffer; its own strides are then used to flatten
        // it.
        const StridedBuf buf = node.read_data(ranges, ctx, nullptr);
        EXPECT_EQ(buf.ndim(), ndim);
        return unstride(buf.data().data(), buf.strides(), e, itemsize);
    }
    // Layouts as strides over a padded box (each extent + pad).
    const uint64_t pad = layout == Layout::Gapped ? 1 : 0;
    // Strides are set from the fastest axis outward: the last axis first for C and Gapped, axis 0
    // first for Fortran.
    Strides strides = Strides::filled(ndim, 0);
    // Gapped doubles the base stride and adds one to every extent, leaving unused slots between
    // neighbours on every axis. For extents (2, 3) and 4-byte items: C gives strides (12, 4) and
    // 24 bytes, Fortran (4, 8) and 24, Gapped (32, 8) and 96.
    int64_t s = static_cast<int64_t>(itemsize) * (layout == Layout::Gapped ? 2 : 1);
    for (std::size_t k = 0; k < ndim; ++k) {
        const std::size_t d = layout == Layout::Fortran ? k : ndim - 1 - k;
        strides[d] = s;
        s *= static_cast<int64_t>(e[d] + pad);
    }
    // At least one item long, so an empty region still gets a real buffer.
    Bytes mem(static_cast<std::size_t>(std::max<int64_t>(s, static_cast<int64_t>(itemsize))), SENTINEL);
    StridedBuf out = StridedBuf::view_mut(mem.data(), mem.size(), strides);
    {
        const StridedBuf got = node.read_data(ranges, ctx, &out);
        // The result must view the caller's memory, not a copy; it goes out of scope before mem is
        // read.
        EXPECT_EQ(got.data().data(), mem.data());
    }
    Bytes region = unstride(mem.data(), strides, e, itemsize);
    // Everything else still holds the sentinel.
    Bytes check = mem;
    Shape idx(ndim, 0);
    for (std::size_t n = 0; n < product(e); ++n) {
        int64_t off = 0;
        for (std::size_t d = 0; d < ndim; ++d) off += static_cast<int64_t>(idx[d]) * strides[d];
        std::memset(check.data() + off, SENTINEL, itemsize);
        for (std::size_t d = ndim; d-- > 0;) {
            if (++idx[d] < e[d]) break;
            idx[d] = 0;
        }
    }
    EXPECT_EQ(check, Bytes(mem.size(), SENTINEL)) << "bytes outside the region were written";
    return region;
}

std::vector<Range> full(const Shape& shape) {
    std::vector<Range> r;
    for (uint64_t e : shape) r.push_back({0, e});
    return r;
}

// Per axis, counts block indices from floor(begin / b) to ceil(end / b) - 1; e.g. 3..9 in blocks
// of 4 gives 3 - 0 = 3 blocks. An empty axis gives 0, and a 0-d region gives 1.
uint64_t blocks_overlapped(const std::vector<Range>& ranges, const BlockShape& bs) {
    uint64_t n = 1;
    for (std::size_t d = 0; d < ranges.size(); ++d) {
        if (ranges[d].begin == ranges[d].end) return 0;
        n *= (ranges[d].end + bs[d] - 1) / bs[d] - ranges[d].begin / bs[d];
    }
    return n;
}

std::vector<Range> random_region(std::mt19937& rng, const Shape& shape, const BlockShape& bs) {
    std::vector<Range> r(shape.size());
    // One draw in eight picks a whole block on every axis, clipped at the array's edge, and one in
    // eight makes axis 0 empty.
    const unsigned kind = rng() % 8;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (kind == 0) {
            // One whole block (aligned when the block is not an edge block).
            const uint64_t nb = (shape[d] + bs[d] - 1) / bs[d];
            const uint64_t b = rng() % nb;
            r[d] = {b * bs[d], std::min(shape[d], (b + 1) * bs[d])};
        } else {
            r[d] = random_range(rng, shape[d]);
            if (kind == 1 && d == 0) r[d].end = r[d].begin;  // now and then an empty region
        }
    }
    return r;
}

Array<Compact> compact(const Array<ArrayStorageAny>& src, ArrayParams params = {}) {
    // Each compaction gets its own ReadContext.
    ReadContext ctx;
    return compact_with(src, ctx, std::move(params));
}

ArrayParams with_blocks(std::initializer_list<uint32_t> bs) {
    ArrayParams p;
    p.block_shape(bs);
    return p;
}

// ---- Compaction and region reads over every dtype ---------------------------

struct GridCase {
    Shape shape;
    std::vector<uint32_t> block;
};

const GridCase GRIDS[] = {
    {{}, {}},
    {{13}, {4}},
    {{7, 9}, {3, 4}},
    {{8, 8}, {8, 2}},
    {{1, 17}, {1, 16}},
    {{6, 5, 4}, {2, 5, 3}},
    {{3, 4, 2, 5}, {2, 4, 1, 2}},
    {{4, 3, 2, 5, 3}, {2, 2, 1, 3, 2}},
};

TEST(Compact, RegionReadsEqualTheSourceForEveryDtypeAndLayout) {
    const std::vector<FilterList> filter_lists = {
        {Filter::ByteShuffle}, {}, {Filter::BitShuffle}, {Filter::BitShuffle, Filter::ByteShuffle}};
    std::mt19937 rng(12345);
    uint32_t seed = 0;
    for (const DtypeCase& dc : all_dtypes()) {
        for (const GridCase& gc : GRIDS) {
            // The seed changes per case and also picks the filter list, cycling all four.
            ++seed;
            SCOPED_TRACE(dc.name + " shape " + format_list(gc.shape) + " blocks " + format_list(gc.block));
            const std::size_t itemsize = dc.dtype.itemsize();
            Bytes bytes = random_bytes(product(gc.shape) * itemsize, seed);
            zero_gaps(bytes, itemsize, dc.gaps);
            const Source src = plain_source(bytes, gc.shape, dc.dtype);
            ArrayParams params;
            params.block_shape(gc.block);
            params.filters(filter_lists[seed % filter_lists.size()].span());
            const Array<Compact> c = compact(src.array, params);
            const Compact& node = c.storage();
            // The requested block shape is kept as given.
            ASSERT_EQ(node.block_shape(), BlockShape(std::span<const uint32_t>(gc.block)));
            EXPECT_EQ(node.dtype(), dc.dtype);

            ReadContext ctx;
            for (Layout layout : LAYOUTS)
                EXPECT_EQ(read_region(node, ctx, full(gc.shape), layout), bytes) << layout_name(layout);
            for (int trial = 0; trial < 24; ++trial) {
                const std::vector<Range> r = random_region(rng, gc.shape, node.block_shape());
                // Trials cycle through the four layouts in turn.
                const Layout layout = LAYOUTS[trial % 4];
                const uint64_t before = block_decode_count();
                const Bytes got = read_region(node, ctx, r, layout);
                // Every overlapping block, and only those, decoded once.
                EXPECT_EQ(block_decode_count() - before, blocks_overlapped(r, node.block_shape()));
                EXPECT_EQ(got, gather(bytes, gc.shape, itemsize, r)) << layout_name(layout);
            }
        }
    }
}

TEST(Compact, TunedBlockShapesAndOtherSourcesRoundTrip) {
    // No parameters: the block shape is tuned; a broadcast-like scalar
    // source reads with stride 0.
    const Dtype f64 = Dtype::scalar(ScalarKind::F64);
    const Shape shape = {37, 300};
    const Bytes bytes = random_bytes(product(shape) * 8, 99);
    // Default parameters; only the round trip is checked.
    const Array<Compact> c = compact(plain_source(bytes, shape, f64).array);
    ReadContext ctx;
    EXPECT_EQ(read_region(c.storage(), ctx, full(shape), Layout::New), bytes);

    const Shape sshape = {5, 70};
    const Array<Compact> s =
        compact(Array<Scalar<int32_t>>(Scalar<int32_t>::create(-7, sshape, ArrayParams())).into_any(),
                with_blocks({2, 16}));
    const Bytes got = read_region(s.storage(), ctx, full(sshape), Layout::COrder);
    for (std::size_t i = 0; i < got.size(); i += 4) {
        int32_t v;
        std::memcpy(&v, got.data() + i, 4);
        ASSERT_EQ(v, -7);
    }
}

TEST(Compact, OnlyBlockDecodesMakeTheZstdContext) {
    const Dtype f64 = Dtype::scalar(ScalarKind::F64);
    const Shape shape = {9, 40};
    const Bytes bytes = random_bytes(product(shape) * 8, 7);
    const Source src = plain_source(bytes, shape, f64);
    ReadContext ctx;
    EXPECT_EQ(read_region(src.array.storage(), ctx, full(shape), Layout::New), bytes);
    // Reading the Plain source leaves the context without a decompression context.
    EXPECT_FALSE(ctx.has_dctx());
    const Array<Compact> c = compact(src.array, with_blocks({4, 16}));
    EXPECT_EQ(read_region(c.storage(), ctx, full(shape), Layout::New), bytes);
    // Reading the Compact node creates one.
    EXPECT_TRUE(ctx.has_dctx());
}

// ---- The block grid and the table the driver builds -------------------------

TEST(CompactWith, EdgeBlocksAreZeroFilledAndLocatedByRowMajorNumber) {
    // Shape (5) in blocks of 2 without filters: three plain zstd frames, the
    // last one item 4 then a zero item; slot 1 of record 1 stays empty.
    const Dtype u16 = Dtype::scalar(ScalarKind::U16);
    // Ten bytes make five u16 items.
    const Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ArrayParams p = with_blocks({2});
    p.filters({});
    const Array<Compact> c = compact(plain_source(bytes, {5}, u16).array, p);
    const BlockTableOwned& t = c.storage().table();
    // Five items in blocks of 2 need three blocks.
    EXPECT_EQ(t.nblocks(), 3u);
    // Counts whole blocks' items, 3 * 2 = 6, one more than the array.
    EXPECT_EQ(t.nitems(), 6u);
    EXPECT_TRUE(t.codec().filters.empty());
    // Each location record holds two blocks, so three blocks need two records.
    ASSERT_EQ(t.locations().size(), 2u);
    EXPECT_EQ(t.locations().items()[1].offset[1], 0u);
    EXPECT_EQ(t.locations().items()[1].len[1], 0u);
    const std::vector<Bytes> expect = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 0, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        // Block i is slot i % 2 of record i / 2.
        const BlockLocation2 loc = t.locations().items()[i / 2];
        // Prefilled with 0xFF so that the zeroed edge item is visible.
        Bytes raw(4, 0xFF);
        // Plain zstd decodes each frame straight to its block, since no filter is set.
        ASSERT_EQ(ZSTD_decompress(raw.data(), raw.size(), t.data().data() + loc.offset[i % 2], loc.len[i % 2]), 4u);
        EXPECT_EQ(raw, expect[i]) << "block " << i;
    }

    // Shape (3, 5) in blocks of (2, 2): block (1, 2), number 5, holds item
    // (2, 4) at its corner and zeros elsewhere.
    const Dtype u8 = Dtype::scalar(ScalarKind::U8);
    Bytes b35(15);
    for (std::size_t i = 0; i < 15; ++i) b35[i] = static_cast<uint8_t>(i + 1);
    // 3 by 5 in 2 by 2 blocks is a 2 by 3 grid; block (1, 2) is number 1 * 3 + 2 = 5 and covers
    // rows 2..3, columns 4..5.
    const Array<Compact> c35 = compact(plain_source(b35, {3, 5}, u8).array, with_blocks({2, 2}));
    ReadContext ctx;
    // Prefilled with 0xEE so read_block must write every byte.
    Bytes block(4, 0xEE);
    c35.storage().table().read_block(5, block, ctx);
    // Only item (2, 4) exists there, holding 2 * 5 + 4 + 1 = 15.
    EXPECT_EQ(block, (Bytes{15, 0, 0, 0}));
    c35.storage().table().read_block(2, block, ctx);
    // Block 2 is (0, 2): items (0, 4) = 5 and (1, 4) = 10 in its first column, zeros in the
    // second.
    EXPECT_EQ(block, (Bytes{5, 0, 10, 0}));
}

std::vector<uint64_t> block_offsets(const BlockTableOwned& t) {
    std::vector<uint64_t> out;
    // Flattens the record pairs into offsets in block-number order.
    for (uint64_t i = 0; i < t.nblocks(); ++i) out.push_back(t.locations().items()[i / 2].offset[i % 2]);
    return out;
}

TEST(CompactWith, BlocksAreEncodedRegionByRegion) {
    // A source cut in (4, 2) blocks and read 2 blocks at a time: regions of
    // 4 x 2 items (the left and right halves), blocks encoded 0, 2, 1, 3.
    const Dtype u8 = Dtype::scalar(ScalarKind::U8);
    Bytes bytes(16);
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i * 17);
    ArrayParams sp = with_blocks({4, 2});
    // The source's own blocks are (4, 2), the left and right halves; the target's 2 by 2 blocks
    // are numbered 0 and 1 on top, 2 and 3 below, so the left half holds blocks 0 and 2.
    sp.block_shape_fixed_dims({true, true}).read_size(8, 8);
    const Source src = plain_source(bytes, {4, 4}, u8, sp);
    const Array<Compact> c = compact(src.array, with_blocks({2, 2}));
    const std::vector<uint64_t> off = block_offsets(c.storage().table());
    ASSERT_EQ(off.size(), 4u);
    EXPECT_EQ(off[0], 0u);
    EXPECT_LT(off[0], off[2]);
    EXPECT_LT(off[2], off[1]);
    EXPECT_LT(off[1], off[3]);
    const auto& locs = c.storage().table().locations().items();
    // Record 0 slot 0 is block 0 and record 1 slot 0 is block 2, so block 1 starts right where
    // blocks 0 and 2 end, with no gap.
    EXPECT_EQ(off[1], uint64_t{locs[0].len[0]} + locs[1].len[0]);
    ReadContext ctx;
    EXPECT_EQ(read_region(c.storage(), ctx, full({4, 4}), Layout::New), bytes);

    // One block per region: row-major order.
    ArrayParams one = with_blocks({2, 2});
    one.block_shape_fixed_dims({true, true}).read_size(1, 1);
    const Array<Compact> c1 = compact(plain_source(bytes, {4, 4}, u8, one).array, with_blocks({2, 2}));
    const std::vector<uint64_t> off1 = block_offsets(c1.storage().table());
    // Read one block per region, the frames are written in row-major order.
    EXPECT_TRUE(std::is_sorted(off1.begin(), off1.end()));
}

TEST(CompactWith, EmptyAndZeroDimensionalSources) {
    const Dtype f32 = Dtype::scalar(ScalarKind::F32);
    ReadContext ctx;
    // Shape (0, 3): no blocks, empty sections, and the shape is kept.
    const Array<Compact> empty = compact(plain_source({}, {0, 3}, f32).array);
    const BlockTableOwned& t = empty.storage().table();
    EXPECT_EQ(t.nblocks(), 0u);
    EXPECT_TRUE(t.data().items().empty());
    EXPECT_TRUE(t.locations().items().empty());
    EXPECT_EQ(std::vector<uint64_t>(empty.storage().shape().begin(), empty.storage().shape().end()), (Shape{0, 3}));
    const uint64_t before = block_decode_count();
    // An empty read returns no bytes and decodes nothing.
    EXPECT_TRUE(empty.storage().read_data(full({0, 3}), ctx, nullptr).data().empty());
    EXPECT_EQ(block_decode_count(), before);

    const Bytes one = {1, 2, 3, 4};
    const Array<Compact> scalar = compact(plain_source(one, {}, f32).array);
    // A 0-d source is one block of one item, decoded once per read.
    EXPECT_EQ(scalar.storage().table().nblocks(), 1u);
    EXPECT_EQ(scalar.storage().table().block_size(), 1u);
    const uint64_t b0 = block_decode_count();
    EXPECT_EQ(read_region(scalar.storage(), ctx, {}, Layout::New), one);
    EXPECT_EQ(block_decode_count() - b0, 1u);
}

TEST(CompactWith, ACompactSourceIsInheritedAndRecompressed) {
    const Dtype i32 = Dtype::scalar(ScalarKind::I32);
    const Shape shape = {10, 11};
    const Bytes bytes = random_bytes(product(shape) * 4, 7);
    ArrayParams p = with_blocks({3, 4});
    // The first compaction uses blocks (3, 4), level 5 and BitShuffle.
    p.level(5).filters({Filter::BitShuffle});
    Array<ArrayStorageAny> first = compact(plain_source(bytes, shape, i32).array, p).into_any();
    const uint64_t before = block_decode_count();
    // With no parameters the second compaction keeps the source's block shape, level and filters.
    const Array<Compact> second = compact(first, ArrayParams());
    // Every block decoded once and encoded again with the same settings.
    EXPECT_EQ(block_decode_count() - before, 12u);
    const Compact& node = second.storage();
    EXPECT_EQ(node.block_shape(), (BlockShape{3, 4}));
    EXPECT_EQ(node.spec().static_part->encoder.level(), 5);
    EXPECT_EQ(node.table().codec().filters, (FilterList{Filter::BitShuffle}));
    const auto& src_table = dynamic_cast<const Compact&>(first.storage().storage()).table();
    // Same values, codec and order give a byte-identical data section.
    EXPECT_EQ(node.table().data().items(), src_table.data().items());
    ReadContext ctx;
    EXPECT_EQ(read_region(node, ctx, full(shape), Layout::New), bytes);
}

// A node that fails its n-th read.
class FailingSource final : public ArrayStorage {
public:
    FailingSource(Array<ArrayStorageAny> inner, int fail_at) : inner_(std::move(inner).into_storage()), fail_at_(fail_at) {}
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override {
        // Reads are counted from 1; read number fail_at_ throws an Io error and every other read
        // goes to the inner storage.
        if (++*reads_ == fail_at_) throw Error("the source broke", ErrorKind::Io);
        return inner_.read_data(index, ctx, out);
    }
    std::span<const uint64_t> shape() const override { return inner_.shape(); }
    const Dtype& dtype() const override { return inner_.dtype(); }
    ArraySpec spec() const override { return inner_.spec(); }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Failing"); }
    int reads() const { return *reads_; }

private:
    ArrayStorageAny inner_;
    int fail_at_;
    // Behind a pointer because read_data is const; the count is shown through reads().
    std::shared_ptr<int> reads_ = std::make_shared<int>(0);
};

TEST(CompactWith, ErrorsArePassedOn) {
    const Dtype u8 = Dtype::scalar(ScalarKind::U8);
    ArrayParams sp = with_blocks({2});
    // Fixed blocks of 2 with read_size(1, 1), so compaction reads this source in several pieces.
    sp.block_shape_fixed_dims({true}).read_size(1, 1);
    const Source src = plain_source(random_bytes(12, 3), {12}, u8, sp);
    auto failing = std::make_shared<const FailingSource>(src.array, 3);
    const Array<ArrayStorageAny> arr{ArrayStorageAny(failing)};
    expect_error([&] { compact(arr, with_blocks({2})); }, ErrorKind::Io, "the source broke");
    // Exactly three reads: compaction stops at the first failure.
    EXPECT_EQ(failing->reads(), 3);

    // Tuning errors, before anything is read.
    ArrayParams bad;
    bad.block_shape({2, 2});
    expect_error([&] { compact(src.array, bad); }, ErrorKind::InvalidArgument,
                 "ndim does not match block_shape length: expected 1, got 2");

    // A block of more items than a block count can hold.
    static const uint8_t tiny[1] = {0};
    // One block of 65536 * 65537 = 4295032832 items is more than 4294967295, so compaction must
    // refuse it.
    const Shape huge = {65536, 65537};
    const int64_t strides[] = {65537, 1};
    Plain p = Plain::create(ArrayObjectRef(), tiny, huge, strides, u8, ArrayParams());
    const Array<ArrayStorageAny> big = Array<Plain>(std::move(p)).into_any();
    ArrayParams wide = with_blocks({65536, 65537});
    wide.block_size(1 << 20);
    expect_error([&] { compact(big, wide); }, ErrorKind::InvalidArgument,
                 "block_shape [65536, 65537] has more than 4294967295 items per block");
}

TEST(CompactWith, PaddingNeverReachesABlock) {
    // Same field values, different bytes in the padding: identical tables,
    // and the padding reads back as zero.
    const Dtype rec = Dtype::new_struct(
        {field("a", 0, Dtype::scalar(ScalarKind::U8)), field("b", 8, Dtype::scalar(ScalarKind::F64))}, {}, 16, 8);
    const Shape shape = {13, 3};
    Bytes base = random_bytes(product(shape) * 16, 5);
    // Both copies hold the same field values; only padding bytes 1..7 of each item differ.
    Bytes with_aa = base, with_55 = base;
    for (std::size_t i = 0; i < base.size(); i += 16) {
        std::memset(with_aa.data() + i + 1, 0xAA, 7);
        std::memset(with_55.data() + i + 1, 0x55, 7);
    }
    const Array<Compact> a = compact(plain_source(with_aa, shape, rec).array, with_blocks({4, 2}));
    const Array<Compact> b = compact(plain_source(with_55, shape, rec).array, with_blocks({4, 2}));
    // Equal tables show the padding is zeroed before encoding.
    EXPECT_EQ(a.storage().table().data().items(), b.storage().table().data().items());
    EXPECT_EQ(a.storage().table().locations().items(), b.storage().table().locations().items());
    Bytes zeroed = base;
    zero_gaps(zeroed, 16, {{1, 7}});
    ReadContext ctx;
    // The padding reads back as zero.
    EXPECT_EQ(read_region(a.storage(), ctx, full(shape), Layout::New), zeroed);
}

// ---- Frames against a plain reference encoder ---------------------------------

// Block `index` of an array (items at `base` + coordinate . `strides`) built
// the plain way: a zeroed block, each item inside the array copied one by
// one, the padding of struct items zeroed, every filter run into a fresh
// buffer, and one frame from a fresh context.
Bytes reference_frame(const uint8_t* base, const std::vector<int64_t>& strides, const Shape& shape,
                      const std::vector<uint32_t>& block, uint64_t index, const DtypeCase& dc,
                      const EncoderParams& codec) {
    const std::size_t ndim = shape.size();
    const std::size_t itemsize = dc.dtype.itemsize();
    Shape first(ndim);
    // Splits the row-major block number into each axis's first coordinate, last axis fastest; e.g.
    // shape (7, 9) in (3, 4) blocks, number 5 gives axis 1 at 5 % 3 * 4 = 8, then axis 0 at 1 * 3
    // = 3.
    for (std::size_t d = ndim; d-- > 0;) {
        const uint64_t nb = (shape[d] + block[d] - 1) / block[d];
        first[d] = index % nb * block[d];
        index /= nb;
    }
    uint64_t block_items = 1;
    for (uint32_t b : block) block_items *= b;
    Bytes raw(block_items * itemsize, 0);
    Shape at(ndim, 0);
    // Walks every slot of the block in C order and copies only those inside the array; slots past
    // the edge stay zero.
    for (uint64_t n = 0; n < block_items; ++n) {
        bool inside = true;
        int64_t off = 0;
        for (std::size_t d = 0; d < ndim; ++d) {
            inside &= first[d] + at[d] < shape[d];
            off += static_cast<int64_t>(first[d] + at[d]) * strides[d];
        }
        if (inside) std::memcpy(raw.data() + n * itemsize, base + off, itemsize);
        for (std::size_t d = ndim; d-- > 0;) {
            if (++at[d] < block[d]) break;
            at[d] = 0;
        }
    }
    // Padding is zeroed after copying, whatever the source held there.
    zero_gaps(raw, itemsize, dc.gaps);
    BufferPool pool;
    // Each filter runs into a fresh buffer, in list order.
    for (Filter f : codec.filters()) {
        Bytes next(raw.size());
        filter_encode(f, raw, next, dc.dtype, pool);
        raw = std::move(next);
    }
    // A fresh context with only the level set, then one ZSTD_compress2 call.
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, codec.level())));
    Bytes frame(ZSTD_compressBound(raw.size()));
    const std::size_t n = ZSTD_compress2(cctx.get(), frame.data(), frame.size(), raw.data(), raw.size());
    EXPECT_FALSE(ZSTD_isError(n));
    frame.resize(n);
    return frame;
}

// Every frame of `t` equals the reference encoder's, and the frames lie back
// to back from offset 0 with nothing between them: the table is a function
// of the values, the codec and the walk order alone.
void expect_reference_table(const BlockTableOwned& t, const uint8_t* base, const std::vector<int64_t>& strides,
                            const Shape& shape, const std::vector<uint32_t>& block, const DtypeCase& dc,
                            const EncoderParams& codec) {
    uint64_t nblocks = 1;
    // Blocks per axis are ceil(shape / block), multiplied together.
    for (std::size_t d = 0; d < shape.size(); ++d) nblocks *= (shape[d] + block[d] - 1) / block[d];
    ASSERT_EQ(t.nblocks(), nblocks);
    const auto& locs = t.locations().items();
    // Two blocks per record, rounded up.
    ASSERT_EQ(locs.size(), nblocks / 2 + nblocks % 2);
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (uint64_t i = 0; i < nblocks; ++i) {
        const uint64_t off = locs[i / 2].offset[i % 2];
        const uint64_t len = locs[i / 2].len[i % 2];
        ASSERT_LE(off + len, t.data().size()) << "block " << i;
        const Bytes want = reference_frame(base, strides, shape, block, i, dc, codec);
        ASSERT_EQ(Bytes(t.data().data() + off, t.data().data() + off + len), want) << "block " << i;
        spans.emplace_back(off, len);
    }
    // Sorted by offset, each frame must start where the last one ended, from 0 up to the section's
    // size: no gaps and no overlaps.
    std::sort(spans.begin(), spans.end());
    uint64_t end = 0;
    for (const auto& [off, len] : spans) {
        EXPECT_EQ(off, end);
        end = off + len;
    }
    EXPECT_EQ(end, t.data().size());
    if (nblocks % 2 == 1) {
        // With an odd block count, the unused second slot of the last record has length 0.
        EXPECT_EQ(locs.back().len[1], 0u);
    }
}

TEST(CompactWith, FramesEqualAPlainReferenceEncoder) {
    // Every dtype (struct padding left random in the source) over grids with
    // and without edge blocks, each filter list; sources read in one region
    // and in many small ones, C-ordered and transposed.
    const std::vector<FilterList> filter_lists = {
        {Filter::ByteShuffle}, {}, {Filter::BitShuffle}, {Filter::BitShuffle, Filter::ByteShuffle}};
    const GridCase grids[] = {
        {{13}, {4}}, {{7, 9}, {3, 4}}, {{8, 8}, {8, 2}}, {{40, 70}, {16, 32}}, {{6, 5, 4}, {2, 5, 3}}, {{}, {}},
    };
    uint32_t seed = 100;
    for (const DtypeCase& dc : all_dtypes()) {
        for (const GridCase& gc : grids) {
            for (int variant = 0; variant < 4; ++variant) {
                ++seed;
                // Variant 0 is C-ordered and read in one region, 1 transposed, 2 read in small
                // regions, 3 both; only arrays of 2 or more axes can be transposed.
                const bool transposed = variant % 2 == 1 && gc.shape.size() >= 2;
                const bool small_regions = variant >= 2;
                SCOPED_TRACE(dc.name + " shape " + format_list(gc.shape) + " blocks " + format_list(gc.block) +
                             (transposed ? " transposed" : "") + (small_regions ? " small regions" : ""));
                const std::size_t itemsize = dc.dtype.itemsize();
                // Struct padding is left random here, so the frames match only if compaction
                // zeroes it as the reference does.
                auto mem = std::make_shared<Bytes>(random_bytes(product(gc.shape) * itemsize, seed));
                std::vector<int64_t> strides = c_order_byte_strides(gc.shape, itemsize);
                if (transposed) {
                    // The same bytes as an array of the reversed shape, viewed
                    // back in `shape` order.
                    const Shape rev(gc.shape.rbegin(), gc.shape.rend());
                    strides = c_order_byte_strides(rev, itemsize);
                    // Reversing the reversed shape's strides makes axis 0 the fastest axis in
                    // memory.
                    std::reverse(strides.begin(), strides.end());
                }
                ArrayParams sp;
                if (small_regions) sp.read_size(1, 1);
                Plain plain = plain_over(mem, gc.shape, strides, dc.dtype, sp);
                const Array<ArrayStorageAny> src = Array<Plain>(std::move(plain)).into_any();

                const FilterList& filters = filter_lists[seed % filter_lists.size()];
                EncoderParams codec;
                codec.filters(filters.span());
                // One seed in three sets the level, 1 for even seeds and 9 for odd ones; the same
                // level goes to the reference.
                if (seed % 3 == 0) codec.level(seed % 2 == 0 ? 1 : 9);
                ArrayParams params;
                params.block_shape(gc.block);
                params.filters(filters.span());
                params.level(codec.level());
                const Array<Compact> c = compact(src, params);
                expect_reference_table(c.storage().table(), mem->data(), strides, gc.shape, gc.block, dc, codec);
            }
        }
    }
}

TEST(CompactWith, UnevenBlocksKeepTheDataSectionTight) {
    // The data section's room is projected from the first blocks: noise
    // first then zeros (a projection far too high), zeros first then noise
    // (far too low). Either way every block reads back and the section holds
    // at most twice its bytes.
    const Dtype u32 = Dtype::scalar(ScalarKind::U32);
    const Shape shape = {64, 256};
    std::mt19937 rng(3);
    // 64 * 256 u32 items make 65536 bytes of noise.
    Bytes noise(product(shape) * 4);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    for (bool noise_first : {true, false}) {
        SCOPED_TRACE(noise_first ? "noise first" : "zeros first");
        Bytes bytes(noise.size(), 0);
        // 65536 / 8 = 8192 bytes: noise first fills the first 8192 bytes with noise and leaves the
        // rest zero, zeros first does the opposite.
        const std::size_t half = bytes.size() / 8;
        if (noise_first)
            std::copy(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(half), bytes.begin());
        else
            std::copy(noise.begin() + static_cast<std::ptrdiff_t>(half), noise.end(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(half));
        const Array<Compact> c = compact(plain_source(bytes, shape, u32).array, with_blocks({8, 16}));
        const auto& data = c.storage().table().data().items();
        // The data section's reserved room is at most twice the bytes it holds.
        EXPECT_LE(data.capacity(), 2 * data.size());
        ReadContext ctx;
        EXPECT_EQ(read_region(c.storage(), ctx, full(shape), Layout::New), bytes);
    }
}

// ---- Read paths ------------------------------------------------------------

// A compact array of u8 values 0, 1, 2, ... without filters, so that a read
// takes from the pool only its own buffers (output and scratch).
Array<Compact> counting(const Shape& shape, std::initializer_list<uint32_t> block, Bytes* values = nullptr) {
    Bytes bytes(product(shape));
    // Byte values i * 7 + 1, so a misplaced item is visible.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    if (values) *values = bytes;
    ArrayParams p = with_blocks(block);
    p.filters({});
    return compact(plain_source(bytes, shape, Dtype::scalar(ScalarKind::U8)).array, p);
}

struct PathCase {
    const char* what;
    Shape shape;
    std::initializer_list<uint32_t> block;
    std::vector<Range> region;
    std::size_t pooled;  // buffers the read leaves in a fresh pool: output (+ scratch)
    // Blocks decoded by the read.
    uint64_t decodes;
};

TEST(Compact, ReadPathsDecodeDirectlyWhenTheyCan) {
    const PathCase cases[] = {
        {"one aligned block: fast path", {8, 8}, {4, 4}, {{4, 8}, {0, 4}}, 1, 1},
        {"one unaligned edge block", {10}, {4}, {{8, 10}}, 2, 1},
        {"rows cut every block", {8, 8}, {4, 4}, {{2, 6}, {0, 8}}, 2, 4},
        {"whole rows of blocks: direct", {8, 8}, {2, 8}, {{0, 8}, {0, 8}}, 1, 4},
        {"square blocks are not contiguous runs", {8, 8}, {4, 4}, {{0, 8}, {0, 8}}, 2, 4},
        {"edge block through scratch", {10}, {4}, {{0, 10}}, 2, 3},
        {"leading unit block extents", {3, 2, 16}, {1, 1, 16}, {{0, 3}, {0, 2}, {0, 16}}, 1, 6},
        {"empty region (an empty output loan)", {8, 8}, {4, 4}, {{4, 4}, {0, 8}}, 1, 0},
    };
    for (const PathCase& pc : cases) {
        SCOPED_TRACE(pc.what);
        Bytes values;
        const Array<Compact> c = counting(pc.shape, pc.block, &values);
        ReadContext ctx;
        const uint64_t before = block_decode_count();
        const Bytes got = read_region(c.storage(), ctx, pc.region, Layout::New);
        EXPECT_EQ(block_decode_count() - before, pc.decodes);
        // Counts buffers left in this fresh context's pool after the read.
        EXPECT_EQ(ctx.pool().default_list().size(), pc.pooled);
        EXPECT_EQ(got, gather(values, pc.shape, 1, pc.region));
    }
}

TEST(Compact, FastPathNeedsExactCOrderStrides) {
    // An aligned one-block region, read into a caller buffer whose stride on
    // the axis of extent 1 is unusual: same values, through scratch.
    Bytes values;
    const Array<Compact> c = counting({4, 8}, {1, 8}, &values);
    const std::vector<Range> region = {{2, 3}, {0, 8}};
    // Axis 0 has extent 1, so stride0 is never stepped: 8 is exact C order, 1000 is not.
    for (int64_t stride0 : {int64_t{8}, int64_t{1000}}) {
        Bytes mem(8, 0);
        StridedBuf out = StridedBuf::view_mut(mem.data(), mem.size(), Strides{stride0, 1});
        ReadContext ctx;
        (void)c.storage().read_data(region, ctx, &out);
        EXPECT_EQ(mem, gather(values, {4, 8}, 1, region));
        // The exact C-order stride decodes straight into the caller's memory with no pool buffer;
        // the other needs one scratch buffer.
        EXPECT_EQ(ctx.pool().default_list().size(), stride0 == 8 ? 0u : 1u) << stride0;
    }
}

TEST(Compact, RequestErrors) {
    // 10 by 4 in 4 by 2 blocks.
    const Array<Compact> c = counting({10, 4}, {4, 2});
    const Compact& node = c.storage();
    ReadContext ctx;
    // Each check breaks one rule of a request: axis count, bounds, out buffer's stride count, and
    // writability.
    expect_error([&] { node.read_data(std::vector<Range>{{0, 1}}, ctx, nullptr); }, ErrorKind::InvalidIndex,
                 "Index has different number of dimensions 1 than shape 2");
    expect_error([&] { node.read_data(std::vector<Range>{{2, 12}, {0, 4}}, ctx, nullptr); }, ErrorKind::InvalidIndex,
                 "Index range 2..12 out of bounds for shape dimension 0 with size 10");
    Bytes mem(40);
    StridedBuf one_stride = StridedBuf::view_mut(mem.data(), mem.size(), Strides{1});
    expect_error([&] { node.read_data(full({10, 4}), ctx, &one_stride); }, ErrorKind::InvalidArgument,
                 "out buffer has 1 strides but array has 2 dimensions");
    StridedBuf read_only = StridedBuf::view(mem.data(), mem.size(), Strides{4, 1});
    expect_error([&] { node.read_data(full({10, 4}), ctx, &read_only); }, ErrorKind::InvalidArgument,
                 "out buffer must be a writable destination, not a read-only view");
}

TEST(Compact, ADecodeErrorStopsTheReadAndKeepsEarlierBlocks) {
    Bytes values;
    const Array<Compact> good = counting({12}, {4}, &values);
    const BlockTableOwned& t = good.storage().table();
    std::vector<uint8_t> data = t.data().items();
    std::vector<BlockLocation2> locs = t.locations().items();
    // 12 items in blocks of 4 give three blocks; record 1 slot 0 is block 2, and a length of 3
    // cuts its frame short.
    locs[1].len[0] = 3;  // block 2: a truncated frame
    BlockTableOwned broken = BlockTableOwned::create(Owned::DataSection(std::move(data)),
                                                     Owned::LocationSection(std::move(locs)), 3, 4, t.codec());
    const Compact node = Compact::create(std::move(broken), DimDyn{12}, with_blocks({4}));
    Bytes mem(12, 0);
    StridedBuf out = StridedBuf::view_mut(mem.data(), mem.size(), Strides{1});
    ReadContext ctx;
    try {
        (void)node.read_data(full({12}), ctx, &out);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::CodecError);
        EXPECT_EQ(e.message().rfind("Failed to decompress data with Zstd: ", 0), 0u) << e.message();
    }
    // Blocks 0 and 1 are already in the caller's memory when block 2 fails.
    EXPECT_EQ(Bytes(mem.begin(), mem.begin() + 8), Bytes(values.begin(), values.begin() + 8));
    // A mismatched block shape is a block size error, not a wrong read.
    BlockTableOwned t2 = BlockTableOwned::create(Owned::DataSection(t.data().items()),
                                                 Owned::LocationSection(t.locations().items()), 3, 4, t.codec());
    // A block shape of 3 against a table of 4-item blocks.
    const Compact wrong = Compact::create(std::move(t2), DimDyn{12}, with_blocks({3}));
    expect_error([&] { wrong.read_data(std::vector<Range>{{3, 6}}, ctx, nullptr); }, ErrorKind::InvalidBufferSize,
                 "Buffer size does not match block size: got 3, expected 4");
}

// ---- The mapped storage --------------------------------------------------------

class TempFile {
public:
    explicit TempFile(const Bytes& contents) {
        // mkstemp replaces the six X characters to make a unique name and opens the file.
        char name[] = "/tmp/quv_compact_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) throw std::runtime_error("mkstemp");
        path_ = name;
        if (::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
            throw std::runtime_error("write");
        ::close(fd);
    }
    // Removes the file when the object goes out of scope.
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(CompactMmap, ReadsLikeCompactAndOutlivesItsFile) {
    // ComplexF32 items are 8 bytes.
    const Dtype c64 = Dtype::scalar(ScalarKind::ComplexF32);
    const Shape shape = {9, 14};
    const Bytes bytes = random_bytes(product(shape) * 8, 11);
    const Array<Compact> c = compact(plain_source(bytes, shape, c64).array, with_blocks({4, 5}));
    const BlockTableOwned& t = c.storage().table();

    const std::size_t data_len = t.data().size();
    // Data starts at byte 1, off any alignment, and the table at the next multiple of 4 after it;
    // e.g. data_len 100 gives (1 + 100 + 3) / 4 * 4 = 104.
    const std::size_t table_offset = (1 + data_len + 3) / 4 * 4;
    const std::size_t table_bytes = t.locations().size() * sizeof(BlockLocation2);
    Bytes file(table_offset + table_bytes, 0);
    std::memcpy(file.data() + 1, t.data().data(), data_len);
    std::memcpy(file.data() + table_offset, t.locations().data(), table_bytes);

    // Built inside the block while the file and map handle exist, and used after both are gone.
    std::optional<CompactMmap> mapped;
    {
        const TempFile tmp(file);
        const SharedMemoryMap map = MemoryMap::open(tmp.path());
        BlockTableMmap mt = BlockTableMmap::create(Mmap::DataSection(map, 1, data_len),
                                                   Mmap::LocationSection(map, table_offset, t.locations().size()),
                                                   t.nblocks(), t.block_size(), t.codec());
        mapped.emplace(CompactMmap::create(std::move(mt), DimDyn{9, 14}, with_blocks({4, 5})));
    }
    // File removed, map handle dropped: the storage still reads.
    EXPECT_EQ(mapped->info().name(), "Compact");
    EXPECT_EQ(c.storage().info().name(), "Compact");
    EXPECT_TRUE(mapped->info().inputs().empty());
    const ArraySpec spec = mapped->spec();
    // Both storages report read cost 8.0.
    EXPECT_EQ(spec.storage_tag, 1);
    EXPECT_EQ(spec.dynamic_part->read_cost, 8.0f);
    EXPECT_EQ(c.storage().spec().dynamic_part->read_cost, 8.0f);

    std::mt19937 rng(3);
    ReadContext ctx;
    // Forty random regions across all four layouts must read alike from the mapped table, the
    // owned table and the source.
    for (int trial = 0; trial < 40; ++trial) {
        const std::vector<Range> r = random_region(rng, shape, mapped->block_shape());
        const Layout layout = LAYOUTS[trial % 4];
        const Bytes a = read_region(*mapped, ctx, r, layout);
        EXPECT_EQ(a, read_region(c.storage(), ctx, r, layout));
        EXPECT_EQ(a, gather(bytes, shape, 8, r));
    }
}

}  // namespace
}  // namespace quv
