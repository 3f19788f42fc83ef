/*
 * Checks the aligned-memory stack from the bottom up. RuntimeAlign accepts only powers of two.
 * RawAlignedBytes owns one aligned allocation and grows it by an amortised rule, and AlignedBytes
 * adds a length on top. BufferPool lends PoolBuf loans whose memory goes back to a free list when
 * they are released or destroyed. Alignments of 64 and below share one default list, and each
 * larger alignment gets its own class list, kept in ascending order. The pool tests inspect those
 * lists directly through default_list and class_lists, so they pin down both which buffer is lent
 * next and where a returned buffer lands. Faults show up either as panics, read back with
 * panic_message, or as thrown Error values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/error.h"
#include "mem/aligned_vec.h"
#include "mem/buf_pool.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

// True when the address is a whole multiple of alignment; the tests only pass powers of two.
bool aligned_to(const void* p, std::size_t alignment) {
    return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

// Lists the key of each class list in the pool's own iteration order, so a test can compare that
// order against a sorted vector.
std::vector<uint16_t> class_alignments(const BufferPool& pool) {
    std::vector<uint16_t> out;
    for (const auto& entry : pool.class_lists()) out.push_back(entry.first.value());
    return out;
}

// ---- RuntimeAlign and RawAlignedBytes ----

TEST(RuntimeAlign, RefusesZeroAndNonPowers) {
    // The rejected values are zero, an odd number, 96 (a multiple of a power of two but not one
    // itself) and 65535; each must panic with a message that quotes the value.
    for (std::size_t bad : {std::size_t{0}, std::size_t{3}, std::size_t{96}, std::size_t{65535}}) {
        EXPECT_EQ(panic_message([&] { RuntimeAlign a(bad); }),
                  "alignment (" + std::to_string(bad) + ") is not a power of two.");
    }
    // 1 and 32768 are the smallest and largest accepted values exercised here.
    EXPECT_EQ(RuntimeAlign(1).value(), 1u);
    EXPECT_EQ(RuntimeAlign(32768).value(), 32768u);
}

TEST(RawAlignedBytes, EmptyHoldsThePlaceholderAddress) {
    RawAlignedBytes raw(RuntimeAlign(256));
    EXPECT_EQ(raw.capacity(), 0u);
    // With nothing allocated, the pointer is the alignment value itself: non-null and suitably
    // aligned, but it addresses no memory.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(raw.ptr()), 256u);
}

TEST(RawAlignedBytes, GrowthRule) {
    struct Case {
        std::size_t capacity, len, additional, expected;
    };
    // Read together, the cases give new capacity = max(len + additional, 2 × capacity, 8); for
    // example {50, 40, 20} gives max(60, 100, 8) = 100.
    const Case cases[] = {
        {0, 0, 0, 8},       // nothing allocated: at least 8
        {0, 0, 3, 8},
        {0, 0, 100, 100},   // nothing allocated: exactly what is asked when above 8
        {50, 0, 200, 200},  // required size wins over doubling
        {50, 40, 20, 100},  // doubling wins
        {2, 2, 1, 8},       // the floor of 8 wins
        {10, 10, 10, 20},
    };
    for (const Case& c : cases) {
        RawAlignedBytes raw(c.capacity, RuntimeAlign(64));
        // Marks every existing byte so the loop below can prove that growth carried the old
        // contents across the reallocation; with capacity 0 nothing is written.
        std::memset(raw.ptr(), 0x5A, c.capacity);
        raw.grow_amortized(c.len, c.additional);
        EXPECT_EQ(raw.capacity(), c.expected) << c.capacity << " " << c.len << " " << c.additional;
        // The reallocation must keep the 64-byte alignment.
        EXPECT_TRUE(aligned_to(raw.ptr(), 64));
        for (std::size_t i = 0; i < c.capacity; ++i) ASSERT_EQ(raw.ptr()[i], 0x5A) << "old byte lost at " << i;
    }
}

TEST(RawAlignedBytes, CapacityOverflowPanics) {
    // max_signed is the largest ptrdiff_t; a request that, rounded up to a multiple of the
    // alignment, passes it is refused.
    constexpr std::size_t max_signed = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
    // Just beyond what can be described with alignment 64.
    EXPECT_EQ(panic_message([] { RawAlignedBytes raw(max_signed - 62, RuntimeAlign(64)); }), "capacity overflow");
    EXPECT_EQ(panic_message([] {
                  RawAlignedBytes raw(RuntimeAlign(8));
                  // Adding SIZE_MAX to a length of 0 does not wrap, but the total is still far
                  // past max_signed.
                  raw.grow_amortized(0, std::numeric_limits<std::size_t>::max());
              }),
              "capacity overflow");
    RawAlignedBytes raw(16, RuntimeAlign(8));
    // len + additional wraps.
    EXPECT_EQ(panic_message([&] { raw.grow_amortized(std::numeric_limits<std::size_t>::max(), 1); }),
              "capacity overflow");
    // This total, max_signed, stays within size_t but still exceeds the limit once the alignment
    // is taken into account.
    EXPECT_EQ(panic_message([&] { raw.grow_amortized(0, max_signed); }), "capacity overflow");
    // A refused growth leaves the buffer as it was.
    EXPECT_EQ(raw.capacity(), 16u);
}

// ---- AlignedBytes ----

TEST(AlignedBytes, AppendResizeAndZeroing) {
    AlignedBytes buf(RuntimeAlign(4096));
    EXPECT_EQ(buf.size(), 0u);
    EXPECT_EQ(buf.capacity(), 0u);
    const uint8_t head[3] = {1, 2, 3};
    // Appending 3 bytes to an empty buffer allocates the floor capacity of 8 from the growth rule.
    buf.append(head, 3);
    EXPECT_EQ(buf.capacity(), 8u);
    EXPECT_TRUE(aligned_to(buf.data(), 4096));

    // Dirty the spare capacity, then check that zeroed growth clears exactly
    // the bytes it adds, both within the capacity and across a reallocation.
    buf.resize(8);
    // Bytes 3 to 7 lie inside the capacity, so the zeroed growth below cannot count on them being
    // untouched memory.
    std::memset(buf.data() + 3, 0xEE, 5);
    buf.resize(3);
    // Bytes 3 to 5 held 0xEE and must now read 0, so zeroing covers reused capacity as well as new
    // memory.
    buf.resize_zeroed(6);
    // Growing to 36 bytes exceeds the capacity of 8, so these zeros are written into a fresh
    // allocation.
    buf.append_zeros(30);
    ASSERT_EQ(buf.size(), 36u);
    EXPECT_GE(buf.capacity(), 36u);
    EXPECT_TRUE(aligned_to(buf.data(), 4096));
    EXPECT_EQ(std::vector<uint8_t>(buf.data(), buf.data() + 3), std::vector<uint8_t>({1, 2, 3}));
    for (std::size_t i = 3; i < 36; ++i) ASSERT_EQ(buf.data()[i], 0) << i;

    // Shrinking keeps the capacity.
    const std::size_t cap = buf.capacity();
    buf.resize(1);
    EXPECT_EQ(buf.capacity(), cap);
    // set_len may not run past the capacity, and the panic names both numbers.
    EXPECT_EQ(panic_message([&] { buf.set_len(cap + 1); }), "length " + std::to_string(cap + 1) +
                                                                 " exceeds the capacity " + std::to_string(cap));
}

TEST(AlignedBytes, AppendFromItselfAcrossGrowth) {
    AlignedBytes buf(RuntimeAlign(1));
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    buf.append(bytes, 8);
    ASSERT_EQ(buf.capacity(), 8u);
    // The source pointer lies inside the memory being replaced; the result below is only right if
    // the bytes are copied out before the old block is freed.
    buf.append(buf.data(), 8);  // forces a reallocation of the source
    ASSERT_EQ(buf.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(buf.data()[i], bytes[i % 8]);
}

TEST(AlignedBytes, MoveLeavesTheSourceEmpty) {
    AlignedBytes a = AlignedBytes::with_capacity(100, RuntimeAlign(128));
    a.resize(10);
    const uint8_t* p = a.data();
    AlignedBytes b(std::move(a));
    EXPECT_EQ(b.data(), p);
    EXPECT_EQ(b.size(), 10u);
    EXPECT_EQ(b.capacity(), 100u);
    // After the move, a is empty but still reports the placeholder address equal to its own
    // alignment, 128.
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()), 128u);
    AlignedBytes c(RuntimeAlign(8));
    c.append_zeros(5);
    c = std::move(b);  // frees c's old memory
    EXPECT_EQ(c.data(), p);
    // Move assignment also takes over the source's alignment, replacing c's 8 with 128.
    EXPECT_EQ(c.alignment(), 128u);
}

// ---- BufferPool ----

TEST(BufferPool, SmallAlignmentsShareTheDefaultListAndReuseMemory) {
    BufferPool pool;
    const uint8_t* first;
    {
        PoolBuf a = pool.get(100, 8);
        EXPECT_EQ(a.size(), 100u);
        EXPECT_EQ(a.capacity(), 100u);
        // A request for alignment 8 is served at 64, the alignment of the default list.
        EXPECT_EQ(a.alignment(), 64u);
        EXPECT_TRUE(aligned_to(a.data(), 64));
        EXPECT_EQ(a.pool(), &pool);
        first = a.data();
    }
    // The loan's destructor returned the buffer, so the list now holds it.
    ASSERT_EQ(pool.default_list().size(), 1u);
    EXPECT_EQ(pool.default_list()[0].size(), 0u);  // length reset on release
    PoolBuf b = pool.get(50, 4);
    // The second request takes the returned buffer: it gets its own length of 50 but keeps the old
    // capacity of 100.
    EXPECT_EQ(b.data(), first);
    EXPECT_EQ(b.size(), 50u);
    EXPECT_EQ(b.capacity(), 100u);
    EXPECT_TRUE(pool.default_list().empty());
    // No alignment above 64 was requested, so no class list exists.
    EXPECT_TRUE(pool.class_lists().empty());
}

TEST(BufferPool, LastReturnedIsLentFirst) {
    BufferPool pool;
    PoolBuf small = pool.get(10, 1);
    PoolBuf large = pool.get(1000, 1);
    const uint8_t* large_data = large.data();
    small.release();
    large.release();
    EXPECT_EQ(small.capacity(), 0u);
    EXPECT_EQ(small.size(), 0u);
    // The free list works last in, first out: the 1000-byte buffer is lent even though the 10-byte
    // one would also fit.
    PoolBuf again = pool.get(20, 1);
    EXPECT_EQ(again.data(), large_data);
    EXPECT_EQ(again.capacity(), 1000u);
    ASSERT_EQ(pool.default_list().size(), 1u);
    EXPECT_EQ(pool.default_list()[0].capacity(), 10u);
}

TEST(BufferPool, ShortBufferGrowsByTheAmortisedRule) {
    BufferPool pool;
    pool.get(50, 8).release();
    // This takes the 50-byte buffer and grows it: the required 200 beats twice 50, so the capacity
    // becomes exactly 200.
    PoolBuf b = pool.get(200, 8);
    EXPECT_EQ(b.capacity(), 200u);
    EXPECT_EQ(b.size(), 200u);
    EXPECT_TRUE(aligned_to(b.data(), 64));
    b.release();
    PoolBuf c = pool.get(300, 8);
    EXPECT_EQ(c.capacity(), 400u);  // twice 200 beats 300
}

TEST(BufferPool, ZeroLengthLoans) {
    BufferPool pool;
    {
        PoolBuf empty = pool.get(0, 16);
        EXPECT_EQ(empty.size(), 0u);
        // A zero-length loan allocates nothing, yet data() still returns an aligned non-null
        // placeholder.
        EXPECT_EQ(empty.capacity(), 0u);
        EXPECT_NE(empty.data(), nullptr);
        EXPECT_TRUE(aligned_to(empty.data(), 64));
    }
    ASSERT_EQ(pool.default_list().size(), 1u);
    // Even an empty buffer is pushed back onto the list when the loan ends.
    EXPECT_EQ(pool.default_list()[0].capacity(), 0u);
    PoolBuf small = pool.get(3, 16);
    // This reuses the zero-capacity entry, which grows to the floor of 8.
    EXPECT_EQ(small.capacity(), 8u);
    EXPECT_EQ(small.size(), 3u);
    small.release();

    pool.get(0, 1).release();  // pushes a second zero-capacity entry
    PoolBuf big = pool.get(100, 1);
    // 100 is above the floor and above twice any capacity now in the list, so the growth gives
    // exactly 100.
    EXPECT_EQ(big.capacity(), 100u);
}

TEST(BufferPool, ClassListsStaySorted) {
    BufferPool pool;
    // The request order is scrambled and 256 appears twice. Each loan returns at the end of its
    // iteration, so the repeated 256 reuses its class's single buffer.
    for (uint16_t a : {4096, 256, 1024, 256, 32768, 128}) {
        PoolBuf buf = pool.get(10, a);
        EXPECT_EQ(buf.alignment(), a);
        EXPECT_TRUE(aligned_to(buf.data(), a));
    }
    // Each alignment above 64 gets its own class, and the classes are kept in ascending order
    // whatever order they were first requested in.
    EXPECT_EQ(class_alignments(pool), (std::vector<uint16_t>{128, 256, 1024, 4096, 32768}));
    EXPECT_TRUE(pool.default_list().empty());
    for (const auto& entry : pool.class_lists()) EXPECT_EQ(entry.second.size(), 1u) << entry.first.value();

    // get_pool creates an empty class that stays for the pool's life.
    auto [list, served] = pool.get_pool(512);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(served, 512u);
    EXPECT_EQ(class_alignments(pool), (std::vector<uint16_t>{128, 256, 512, 1024, 4096, 32768}));
    // An alignment of 0 or 64 maps to the default list, served at 64.
    EXPECT_EQ(pool.get_pool(0).second, 64u);
    EXPECT_EQ(pool.get_pool(64).second, 64u);
}

TEST(BufferPool, ClassesDoNotServeEachOther) {
    BufferPool pool;
    PoolBuf a128 = pool.get(64, 128);
    const uint8_t* p128 = a128.data();
    a128.release();
    PoolBuf a64 = pool.get(64, 64);
    PoolBuf a256 = pool.get(64, 256);
    // The released 128-aligned buffer stays in its own class: neither the 64 request nor the 256
    // request takes it.
    EXPECT_NE(a64.data(), p128);
    EXPECT_NE(a256.data(), p128);
    EXPECT_TRUE(aligned_to(a256.data(), 256));
    PoolBuf again = pool.get(64, 128);
    // A later request in the same class gets it back.
    EXPECT_EQ(again.data(), p128);
}

TEST(BufferPool, NonPowerAboveTheDefaultPanicsWithoutAddingAClass) {
    BufferPool pool;
    EXPECT_EQ(panic_message([&] { pool.get(8, 96); }), "alignment (96) is not a power of two.");
    // The alignment is checked before a class is inserted, so the failed request leaves no class
    // behind.
    EXPECT_TRUE(pool.class_lists().empty());
}

TEST(BufferPool, SteadyStateReusesTheSameBuffers) {
    BufferPool pool;
    const uint8_t* pa = nullptr;
    const uint8_t* pb = nullptr;
    for (int round = 0; round < 5; ++round) {
        PoolBuf a = pool.get(4000, 8);
        PoolBuf b = pool.get(300, 2);
        if (round == 0) {
            pa = a.data();
            pb = b.data();
        }
        // Released in reverse order of the loans (b first), so each request
        // meets the buffer it had last time.
        EXPECT_EQ(a.data(), pa);
        EXPECT_EQ(b.data(), pb);
    }
    // Five rounds needed only the two buffers first allocated, and both are back in the list.
    EXPECT_EQ(pool.default_list().size(), 2u);
}

TEST(PoolBuf, MovesTransferTheLoan) {
    BufferPool pool;
    PoolBuf a = pool.get(32, 8);
    const uint8_t* pa = a.data();
    PoolBuf b(std::move(a));
    EXPECT_EQ(a.pool(), nullptr);
    // The moved-from loan has no pool and no capacity.
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(b.data(), pa);
    a.release();  // an empty loan returns nothing
    EXPECT_TRUE(pool.default_list().empty());

    PoolBuf c = pool.get(16, 8);
    const uint8_t* pc = c.data();
    // Move assignment first returns c's own buffer to the pool, which is why the list now holds
    // pc.
    c = std::move(b);  // c's own buffer goes back to the pool
    EXPECT_EQ(c.data(), pa);
    ASSERT_EQ(pool.default_list().size(), 1u);
    EXPECT_EQ(pool.default_list()[0].data(), pc);
    PoolBuf none;
    // A default-constructed loan is empty and belongs to no pool.
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.pool(), nullptr);
}

TEST(CheckedAlignment, RangeAndMessage) {
    for (uint64_t good : {1u, 2u, 64u, 32768u}) EXPECT_EQ(checked_alignment(good).value(), good);
    // 65536 is a power of two but above the 32768 ceiling; 1 << 40 checks that the full 64-bit
    // value is judged and quoted in the message.
    for (uint64_t bad : {uint64_t{0}, uint64_t{3}, uint64_t{65536}, uint64_t{1} << 40}) {
        try {
            checked_alignment(bad);
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            // checked_alignment reports bad input as a thrown Error of kind InvalidArgument, not
            // as a panic.
            EXPECT_EQ(e.kind(), ErrorKind::InvalidArgument);
            EXPECT_EQ(e.message(), "invalid alignment " + std::to_string(bad) +
                                       ": must be a non-zero power of two, and less than or equal to 32768");
        }
    }
}

}  // namespace
}  // namespace quv
