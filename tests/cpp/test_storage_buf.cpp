/*
 * Tests the three forms of StridedBuf, which are a read-only view, a writable view and an owned
 * loan from a BufferPool, together with the helpers around an output destination. check_out_buf
 * validates a caller's buffer against the array's rank and the region it must hold.
 * materialize_out_buf either turns that buffer into a writable view or takes a fresh C-order loan
 * from the pool. copy_from then writes a strided source into the destination. Loans go back to the
 * pool's default list when their StridedBuf is destroyed. ReadContext bundles such a pool with a
 * lazily made zstd decompression context and a stream target that StreamScope objects set and
 * restore.
 */
#include <gtest/gtest.h>

#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "base/dtype.h"
#include "storage/buf.h"
#include "mem/cpu_cache.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

// ---- StridedBuf forms ----

TEST(StridedBuf, FormsAndTheirBytes) {
    uint8_t mem[16] = {};
    StridedBuf ro = StridedBuf::view(mem, 16, Strides{4});
    EXPECT_EQ(ro.kind(), StridedBuf::Kind::ReadOnlyView);
    // The numeric values of Kind are pinned: 0 is read-only, 1 is writable and 2 is owned, as the
    // later checks confirm.
    EXPECT_EQ(static_cast<uint32_t>(ro.kind()), 0u);
    EXPECT_EQ(ro.data().data(), mem);
    EXPECT_EQ(panic_message([&] { ro.data_mut(); }), "data_mut on a read-only StridedBuf view");
    // borrow_mut gives the same panic text as data_mut, so it reaches the same writability check.
    EXPECT_EQ(panic_message([&] { ro.borrow_mut(); }), "data_mut on a read-only StridedBuf view");

    StridedBuf rw = StridedBuf::view_mut(mem + 4, 12, Strides{4, 2});
    EXPECT_EQ(static_cast<uint32_t>(rw.kind()), 1u);
    EXPECT_EQ(rw.data_mut().data(), mem + 4);
    EXPECT_EQ(rw.data_mut().size(), 12u);
    // ndim is the number of strides, here 2, and not anything derived from the 12 bytes.
    EXPECT_EQ(rw.ndim(), 2u);

    BufferPool pool;
    PoolBuf loan = pool.get(40, 8);
    const uint8_t* base = loan.data();
    // The owned form keeps the loan and counts from byte 8, so data() starts at base + 8 and holds
    // 40 - 8 = 32 bytes.
    StridedBuf owned = StridedBuf::owned(std::move(loan), 8, Strides{16, 4});
    EXPECT_EQ(static_cast<uint32_t>(owned.kind()), 2u);
    EXPECT_EQ(owned.start_offset(), 8u);
    EXPECT_EQ(owned.data().data(), base + 8);
    EXPECT_EQ(owned.data_mut().size(), 32u);
    // Borrowing yields a writable view onto the same bytes from the start offset, with the same
    // strides, while the owned buffer keeps the loan.
    StridedBuf borrowed = owned.borrow_mut();
    EXPECT_EQ(borrowed.kind(), StridedBuf::Kind::WritableView);
    EXPECT_EQ(borrowed.data().data(), base + 8);
    EXPECT_EQ(borrowed.strides(), (Strides{16, 4}));
}

TEST(StridedBuf, ReleasingTheOwnedFormReturnsTheLoan) {
    BufferPool pool;
    {
        StridedBuf owned = StridedBuf::owned(pool.get(100, 8), 0, Strides{});
        // While the StridedBuf holds the loan, the pool has nothing listed.
        EXPECT_TRUE(pool.default_list().empty());
    }
    // Destroying the owned StridedBuf at the end of the scope returned the 100-byte loan to the
    // pool's list.
    ASSERT_EQ(pool.default_list().size(), 1u);
    EXPECT_EQ(pool.default_list()[0].capacity(), 100u);
}

// ---- check_out_buf ----

TEST(CheckOutBuf, SpecifiedChecksInOrder) {
    uint8_t mem[64] = {};
    // An empty index serves the cases that fail before the region is looked at.
    const std::vector<Range> none;
    // Absent: fine for any ndim.
    for (std::size_t ndim : {0u, 2u, 8u}) EXPECT_NO_THROW(check_out_buf(nullptr, ndim, none, 4));

    struct Case {
        StridedBuf buf;
        std::size_t ndim;
        const char* message;
    };
    // The read-only case with three strides still reports the stride count. A zero-dimensional
    // read-only view is rejected too.
    Case cases[] = {
        {StridedBuf::view_mut(mem, 64, Strides{8, 4, 1}), 2, "out buffer has 3 strides but array has 2 dimensions"},
        // The stride count is checked before writability.
        {StridedBuf::view(mem, 64, Strides{8, 4, 1}), 2, "out buffer has 3 strides but array has 2 dimensions"},
        {StridedBuf::view(mem, 64, Strides{8, 4}), 2,
         "out buffer must be a writable destination, not a read-only view"},
        {StridedBuf::view(mem, 64, Strides{}), 0, "out buffer must be a writable destination, not a read-only view"},
    };
    for (Case& c : cases) {
        auto err = error_of([&] { check_out_buf(&c.buf, c.ndim, none, 4); });
        // The expected message is printed if no error came, so the failing case can be told apart.
        ASSERT_TRUE(err) << c.message;
        EXPECT_EQ(err->kind(), ErrorKind::InvalidArgument);
        EXPECT_EQ(err->message(), c.message);
    }
    StridedBuf ok = StridedBuf::view_mut(mem, 64, Strides{8, 4});
    // Two by two items of 4 bytes at strides 8 and 4 reach 8 + 4 + 4 = 16 bytes, well inside 64.
    EXPECT_NO_THROW(check_out_buf(&ok, 2, std::vector<Range>{{0, 2}, {0, 2}}, 4));
}

TEST(CheckOutBuf, EveryAddressedByteMustLieInTheBuffer) {
    uint8_t mem[64] = {};
    struct Case {
        std::size_t len;
        Strides strides;
        std::vector<Range> index;
        std::size_t itemsize;
        bool fits;
    };
    // Two steps of 2^62 reach 2^63, one past the largest int64.
    const int64_t big = int64_t{1} << 62;
    // The cases agree with a reach of itemsize plus, per axis, (extent - 1) times the stride. For
    // strides {12, 4} and extents 2 and 3 that is 4 + 12 + 8 = 24, so 24 bytes fit and 23 do not.
    // With strides {4, 8} it is 4 + 4 + 32 = 40.
    const Case cases[] = {
        {24, {12, 4}, {{0, 2}, {0, 3}}, 4, true},    // exactly fits
        {23, {12, 4}, {{0, 2}, {0, 3}}, 4, false},   // one byte short
        {24, {12, 4}, {{5, 7}, {1, 4}}, 4, true},    // only the extents matter, not the begins
        {40, {4, 8}, {{0, 2}, {0, 5}}, 4, true},     // Fortran order: 4 + 32 + 4
        {39, {4, 8}, {{0, 2}, {0, 5}}, 4, false},
        {8, {0, 0}, {{0, 100}, {0, 100}}, 8, true},  // stride 0: one element
        {7, {0, 0}, {{0, 1}, {0, 1}}, 8, false},
        {0, {12, 4}, {{0, 0}, {0, 3}}, 4, true},     // empty region writes nothing
        {64, {-4}, {{0, 2}}, 4, false},              // reaches before the start
        {64, {-4}, {{0, 1}}, 4, true},               // one element: the stride is never applied
        {64, {big, 4}, {{0, 3}, {0, 1}}, 4, false},  // the reach overflows
        {64, {1, 1}, {{0, 1ull << 63}, {0, 2}}, 1, false},
        {64, {}, {}, 16, true},                      // zero dimensions: one element
        {8, {}, {}, 16, false},
    };
    for (const Case& c : cases) {
        // All cases share mem, so the trace labels a failure with its strides and length.
        SCOPED_TRACE(c.strides.debug() + " len " + std::to_string(c.len));
        // Only c.len limits the view; the backing array always has 64 bytes.
        StridedBuf buf = StridedBuf::view_mut(mem, c.len, c.strides);
        // ndim is taken from the stride count, so only the bounds rule can fail here.
        auto err = error_of([&] { check_out_buf(&buf, c.strides.size(), c.index, c.itemsize); });
        if (c.fits) {
            // The message is streamed only when the expectation fails, that is only when err holds
            // a value.
            EXPECT_FALSE(err) << err->message();
        } else {
            ASSERT_TRUE(err);
            EXPECT_EQ(err->kind(), ErrorKind::InvalidArgument);
        }
    }
    StridedBuf shortbuf = StridedBuf::view_mut(mem, 23, Strides{12, 4});
    auto err = error_of([&] { check_out_buf(&shortbuf, 2, std::vector<Range>{{0, 2}, {0, 3}}, 4); });
    ASSERT_TRUE(err);
    // The message names the extents of the region, not its begins.
    EXPECT_EQ(err->message(), "out buffer of 23 bytes with strides [12, 4] cannot hold a region of shape [2, 3]");
}

TEST(CheckOutBuf, OwnedBuffersCountFromTheirStartOffset) {
    BufferPool pool;
    // 32 bytes from offset 8 leave 24, which is room for six 4-byte items (24 bytes) but not seven
    // (28 bytes).
    StridedBuf owned = StridedBuf::owned(pool.get(32, 8), 8, Strides{4});
    EXPECT_NO_THROW(check_out_buf(&owned, 1, std::vector<Range>{{0, 6}}, 4));
    EXPECT_TRUE(error_of([&] { check_out_buf(&owned, 1, std::vector<Range>{{0, 7}}, 4); }));
}

TEST(CheckOutBuf, AMalformedIndexIsLeftToTheIndexCheck) {
    uint8_t mem[4] = {};
    StridedBuf buf = StridedBuf::view_mut(mem, 4, Strides{4});
    // A reversed range or a wrong count: the index check that follows gives
    // the right error; nothing is written before it.
    EXPECT_NO_THROW(check_out_buf(&buf, 1, std::vector<Range>{{9, 3}}, 4));
    // There is one stride for ndim 1, so the count matches even though the index has two ranges.
    EXPECT_NO_THROW(check_out_buf(&buf, 1, std::vector<Range>{{0, 9}, {0, 9}}, 4));
}

// ---- materialize_out_buf ----

TEST(MaterializeOutBuf, NewCOrderLoans) {
    struct Case {
        std::vector<std::size_t> shape;
        uint16_t itemsize;
        std::size_t bytes;
        Strides strides;
    };
    // C-order strides are built from the last axis out. For {3, 0, 2} with 2-byte items that gives
    // 2, then 2 * 2 = 4, then 0 * 4 = 0.
    const Case cases[] = {
        {{2, 3}, 4, 24, {12, 4}},
        {{}, 4, 4, {}},
        {{0, 3}, 8, 0, {24, 8}},
        {{3, 0, 2}, 2, 0, {0, 4, 2}},  // a zero extent zeroes the strides before it only
        {{2, 3, 4}, 16, 384, {192, 64, 16}},
    };
    for (const Case& c : cases) {
        BufferPool pool;
        // A null caller buffer makes the call take a fresh owned loan from the pool.
        StridedBuf b = materialize_out_buf(nullptr, pool, c.shape, c.itemsize, 8);
        EXPECT_EQ(b.kind(), StridedBuf::Kind::Owned);
        EXPECT_EQ(b.start_offset(), 0u);
        EXPECT_EQ(b.data().size(), c.bytes);
        EXPECT_EQ(b.strides(), c.strides);
        // Every fresh loan, the empty ones included, starts on a 64-byte boundary.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data().data()) % 64, 0u);
    }
}

TEST(MaterializeOutBuf, ReusesThePoolsBuffers) {
    BufferPool pool;
    const std::vector<std::size_t> shape = {10, 10};
    const uint8_t* first;
    {
        StridedBuf b = materialize_out_buf(nullptr, pool, shape, 8, 8);
        // The first loan goes back to the pool when b is destroyed.
        first = b.data().data();
    }
    StridedBuf again = materialize_out_buf(nullptr, pool, shape, 8, 8);
    // An equal request is served from the pool's list, so the same address comes back.
    EXPECT_EQ(again.data().data(), first);
}

TEST(MaterializeOutBuf, CallersBufferBecomesAWritableView) {
    BufferPool pool;
    const std::vector<std::size_t> shape = {2, 2};
    PoolBuf loan = pool.get(64, 8);
    uint8_t* base = loan.data();
    // The caller buffer is 64 bytes from offset 16, with strides that need not be C-order.
    StridedBuf owned = StridedBuf::owned(std::move(loan), 16, Strides{4, 16});
    StridedBuf view = materialize_out_buf(&owned, pool, shape, 4, 4);
    EXPECT_EQ(view.kind(), StridedBuf::Kind::WritableView);
    EXPECT_EQ(view.data_mut().data(), base + 16);
    // The view spans 64 - 16 = 48 bytes and keeps the caller's strides, not C-order ones.
    EXPECT_EQ(view.data().size(), 48u);
    EXPECT_EQ(view.strides(), (Strides{4, 16}));
    EXPECT_EQ(owned.kind(), StridedBuf::Kind::Owned);  // unchanged

    uint8_t mem[8];
    StridedBuf ro = StridedBuf::view(mem, 8, Strides{4, 4});
    // A read-only caller buffer panics through data_mut instead of raising an Error.
    EXPECT_EQ(panic_message([&] { materialize_out_buf(&ro, pool, shape, 4, 4); }),
              "data_mut on a read-only StridedBuf view");
}

TEST(MaterializeOutBuf, AnOverflowingByteSizeIsAnErrorNotASmallLoan) {
    BufferPool pool;
    // The element count is 2^32 * 2^32 = 2^64, which wraps u64.
    const std::vector<std::size_t> wraps = {1ull << 32, 1ull << 32};
    auto err = error_of([&] { materialize_out_buf(nullptr, pool, wraps, 1, 1); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind(), ErrorKind::InvalidShapeOperation);
    EXPECT_EQ(err->message(), "shape has overflowed u64 product with itemsize 1: [4294967296, 4294967296]");

    // Here it is the byte count 2^61 * 8 = 2^64 that wraps.
    const std::vector<std::size_t> bytes_wrap = {1ull << 61};
    err = error_of([&] { materialize_out_buf(nullptr, pool, bytes_wrap, 8, 8); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind(), ErrorKind::InvalidShapeOperation);

    // Fits u64 but not a signed stride.
    const std::vector<std::size_t> huge = {1ull << 62};
    err = error_of([&] { materialize_out_buf(nullptr, pool, huge, 4, 4); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind(), ErrorKind::InvalidShapeOperation);
    // None of the failed calls left a buffer in the pool's list.
    EXPECT_TRUE(pool.default_list().empty());
}

// ---- copy_from ----

// A destination and an expected image, byte-exact.
std::vector<uint8_t> pattern(std::size_t n) {
    std::vector<uint8_t> v(n);
    // Since 7 is odd, i * 7 + 1 modulo 256 gives distinct bytes over any 256 consecutive
    // positions, so a misplaced byte shows.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}

TEST(CopyFrom, ZeroExtentLeavesTheDestinationUntouched) {
    std::vector<uint8_t> src = pattern(64);
    std::vector<uint8_t> dst(64, 0xEE);
    // The destination strides and source strides are absurd on purpose; with a zero extent none of
    // them is used.
    StridedBuf out = StridedBuf::view_mut(dst.data(), dst.size(), Strides{-1000, 12345});
    const std::vector<std::size_t> shape = {0, 5};
    const std::vector<int64_t> src_strides = {999, -3};
    out.copy_from(src, src_strides, shape, Dtype::of<float>());
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xEE));
}

TEST(CopyFrom, ReadOnlyDestinationPanics) {
    uint8_t mem[8] = {};
    StridedBuf ro = StridedBuf::view(mem, 8, Strides{4});
    const std::vector<std::size_t> shape = {2};
    const std::vector<int64_t> strides = {4};
    // Writing into a read-only view panics with the data_mut text.
    EXPECT_EQ(panic_message([&] { ro.copy_from({mem, 8}, strides, shape, Dtype::of<float>()); }),
              "data_mut on a read-only StridedBuf view");
}

// Transposing copy of a 3 x 4 region for item layouts that take different
// copiers: each element's bytes must arrive whole at the transposed place.
TEST(CopyFrom, TransposesEveryItemLayout) {
    // Struct dtypes of 8, 8, 24 and 3 bytes, with different field layouts, join the scalars so
    // that items without a matching scalar are covered.
    auto packed8 = Dtype::new_struct({DtypeField{"a", 0, Dtype::of<uint32_t>()}, DtypeField{"b", 4, Dtype::of<float>()}},
                                     {}, 8, 1);
    auto aligned8 = Dtype::new_struct({DtypeField{"a", 0, Dtype::of<double>()}}, {}, 8, 8);
    auto wide24 = Dtype::new_struct({DtypeField{"a", 0, Dtype::of<double>()}, DtypeField{"b", 8, Dtype::of<double>()},
                                      DtypeField{"c", 16, Dtype::of<double>()}},
                                     {}, 24, 8);
    auto odd3 = Dtype::new_struct(
        {DtypeField{"a", 0, Dtype::of<uint8_t>()}, DtypeField{"b", 1, Dtype::of<uint16_t>()}}, {}, 3, 1);
    const Dtype dtypes[] = {Dtype::of<uint8_t>(), Dtype::of<f16>(), Dtype::of<float>(), Dtype::of<Complex<float>>(),
                            Dtype::of<double>(), Dtype::of<Complex<double>>(), packed8, aligned8, wide24, odd3};
    for (const Dtype& dt : dtypes) {
        SCOPED_TRACE(dt.debug());
        const std::size_t w = dt.itemsize();
        const std::size_t rows = 3, cols = 4;
        // 16 bytes of slack so the destination start can be 16-aligned.
        std::vector<uint8_t> src = pattern(rows * cols * w);
        std::vector<uint8_t> storage(rows * cols * w + 16, 0);
        // This rounds the start up to a 16-byte boundary. An address ending in 7 moves by 9 bytes,
        // while an aligned one moves by (16 - 0) % 16 = 0.
        uint8_t* dst = storage.data() + (16 - reinterpret_cast<std::uintptr_t>(storage.data()) % 16) % 16;
        // Destination is the transpose: element (i, j) at (j * rows + i) * w.
        StridedBuf out = StridedBuf::view_mut(dst, rows * cols * w,
                                              Strides{static_cast<int64_t>(w), static_cast<int64_t>(rows * w)});
        const std::vector<std::size_t> shape = {rows, cols};
        // The source is C-order with strides cols * w and w.
        const std::vector<int64_t> src_strides = {static_cast<int64_t>(cols * w), static_cast<int64_t>(w)};
        out.copy_from(src, src_strides, shape, dt);
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < cols; ++j)
                ASSERT_EQ(std::memcmp(dst + (j * rows + i) * w, src.data() + (i * cols + j) * w, w), 0)
                    << i << "," << j;
    }
}

TEST(CopyFrom, StrideZeroSourceRepeatsOneElement) {
    const Complex<double> v{1.5, -2.25};
    std::vector<Complex<double>> dst(6);
    // Strides 48 and 16 are C-order for 2 by 3 items of 16 bytes.
    StridedBuf out = StridedBuf::view_mut(dst.data(), sizeof(Complex<double>) * 6, Strides{48, 16});
    const std::vector<std::size_t> shape = {2, 3};
    // Both source strides are 0, so every destination slot reads the single value v.
    const std::vector<int64_t> zero = {0, 0};
    out.copy_from({reinterpret_cast<const uint8_t*>(&v), sizeof v}, zero, shape, Dtype::of<Complex<double>>());
    for (const auto& x : dst) {
        EXPECT_EQ(x.re, 1.5);
        EXPECT_EQ(x.im, -2.25);
    }
}

TEST(CopyFrom, OwnedDestinationWritesFromItsStartOffset) {
    BufferPool pool;
    PoolBuf loan = pool.get(16, 4);
    // The loan is zeroed so that the check of the first 8 bytes has a known value.
    std::memset(loan.data(), 0, 16);
    const uint8_t* base = loan.data();
    StridedBuf out = StridedBuf::owned(std::move(loan), 8, Strides{4});
    const uint32_t src[2] = {0xAABBCCDD, 0x11223344};
    const std::vector<std::size_t> shape = {2};
    const std::vector<int64_t> strides = {4};
    out.copy_from({reinterpret_cast<const uint8_t*>(src), 8}, strides, shape, Dtype::of<uint32_t>());
    EXPECT_EQ(std::memcmp(base + 8, src, 8), 0);
    // The bytes before the start offset stay untouched.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(base[i], 0);
}

// ---- ReadContext ----

TEST(ReadContext, PoolAndDecompressionContext) {
    ReadContext ctx;
    // The zstd context is made when first asked for.
    EXPECT_FALSE(ctx.has_dctx());
    ASSERT_NE(ctx.dctx(), nullptr);
    EXPECT_TRUE(ctx.has_dctx());
    // The pointer is kept to show that a move hands over this same context.
    ZSTD_DCtx* const made = ctx.dctx();
    EXPECT_TRUE(ctx.pool().default_list().empty());

    // The context decodes plain zstd frames (no dictionary).
    std::vector<uint8_t> raw(10000);
    // iota on uint8_t wraps every 256 values, which gives a repeating and compressible input.
    std::iota(raw.begin(), raw.end(), 0);
    std::vector<uint8_t> frame(ZSTD_compressBound(raw.size()));
    const std::size_t n = ZSTD_compress(frame.data(), frame.size(), raw.data(), raw.size(), 3);
    ASSERT_FALSE(ZSTD_isError(n));
    std::vector<uint8_t> back(raw.size());
    const std::size_t m = ZSTD_decompressDCtx(ctx.dctx(), back.data(), back.size(), frame.data(), n);
    ASSERT_FALSE(ZSTD_isError(m));
    EXPECT_EQ(back, raw);

    { PoolBuf b = ctx.pool().get(128, 8); }
    EXPECT_EQ(ctx.pool().default_list().size(), 1u);

    ReadContext moved = std::move(ctx);
    EXPECT_EQ(moved.dctx(), made);
    // The moved-from context still answers queries and reports no zstd context.
    EXPECT_FALSE(ctx.has_dctx());
    EXPECT_EQ(moved.pool().default_list().size(), 1u);
}

TEST(ReadContext, StreamTargetFollowsItsScopes) {
    ReadContext ctx;
    std::vector<uint8_t> big(64), small(16);
    const std::span<const uint8_t> b(big), s(small);
    EXPECT_FALSE(ctx.streams_into(big.data()));
    {
        // Inside this scope, streams_into is true for addresses in [big, big + 64) only.
        const StreamScope outer(ctx, b, 64);
        EXPECT_TRUE(ctx.streams_into(big.data()));
        EXPECT_TRUE(ctx.streams_into(big.data() + 63));
        EXPECT_FALSE(ctx.streams_into(big.data() + 64));
        {
            // Below the size bound, or empty, the target stays as it was.
            const StreamScope too_small(ctx, s, 17);
            EXPECT_TRUE(ctx.streams_into(big.data()));
            EXPECT_FALSE(ctx.streams_into(small.data()));
            const StreamScope empty(ctx, std::span<const uint8_t>(), 0);
            EXPECT_TRUE(ctx.streams_into(big.data()));
        }
        {
            const StreamScope inner(ctx, s, 0);
            // An inner scope replaces the target, and on exit the outer target comes back.
            EXPECT_TRUE(ctx.streams_into(small.data()));
            EXPECT_FALSE(ctx.streams_into(big.data()));
        }
        EXPECT_TRUE(ctx.streams_into(big.data()));
        // A moved context keeps the target.
        ReadContext moved(std::move(ctx));
        EXPECT_TRUE(moved.streams_into(big.data()));
        // The context is moved back before outer ends, so the scope closes on the context it
        // opened on.
        ctx = std::move(moved);
    }
    EXPECT_FALSE(ctx.streams_into(big.data()));
    // By default only a destination several times the private cache streams.
    EXPECT_GE(stream_min_bytes(), uint64_t{16} << 20);
    // The default threshold is at least 16 MiB and at least eight times the L2 size that
    // cache_sizes reports.
    EXPECT_GE(stream_min_bytes(), uint64_t{8} * cache_sizes().l2);
}

}  // namespace
}  // namespace quv
