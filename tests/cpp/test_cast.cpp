// The cast node: every pair of the table, built through the run-time
// dispatch and read in every loop form at block and chunk boundaries, against
// the scalar kernel bit for bit; bool sources with bytes other than 0 and 1;
// the node's shape, dtype, spec, read cost and description; the caller's
// buffer and the errors of a read; the refused pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "ops/cast/cast.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/compact.h"
#include "eval/elementwise_pipeline.h"
#include "storage/params.h"
#include "storage/plain.h"
#include "base/format.h"
#include "loop_forms_support.h"

namespace quv {
namespace {

using namespace loop_forms;
using C32 = Complex<float>;
using C64 = Complex<double>;

// ---- Every pair in every loop form ------------------------------------------------

template <class T, class U>
void check_pair() {
    // The value pool is seeded from a hash of the source type's name, so each source type gets its
    // own set of inputs.
    const std::vector<Bytes> pool = value_pool<T>(std::hash<std::string>{}(name_of<T>()));
    // check_every_layout builds the source in each loop form, casts it through the run-time
    // dispatch by ScalarKind, and compares every element with the reference lambda below.
    check_every_layout<T, U>(
        name_of<T>() + " to " + name_of<U>(), pool, [](const Array<ArrayStorageAny>& a) { return cast(a, scalar_kind_of<U>); },
        [](const uint8_t* in) {
            cast_input_t<T> x;
            // The reference reads sizeof(T) raw bytes of the element into the kernel's input type.
            std::memcpy(&x, in, sizeof(T));
            // An identity cast hands the source bits on untouched (signalling
            // NaNs and negative zeros included), whatever the kernel says.
            if constexpr (std::is_same_v<T, U> && !std::is_same_v<T, bool>) {
                U same;
                std::memcpy(&same, in, sizeof(T));
                return same;
            } else {
                // This branch also takes bool to bool, so that pair's expected value is the
                // kernel's conversion and not a copy of the byte.
                return CastKernel<U>::apply(x);
            }
        });
}

struct PairCase {
    // The test name, plus a pointer to the check_pair instance for that pair.
    std::string name;
    void (*check)();
};

std::vector<PairCase> all_pairs() {
    std::vector<PairCase> v;
// QUV_CAST_PAIRS expands this macro once per pair in the cast table, adding one entry for each.
#define QUV_TEST_PAIR(T, U) v.push_back({name_of<T>() + "_to_" + name_of<U>(), &check_pair<T, U>});
    QUV_CAST_PAIRS(QUV_TEST_PAIR)
#undef QUV_TEST_PAIR
    return v;
}

class CastPair : public testing::TestWithParam<PairCase> {};

TEST_P(CastPair, EveryLoopFormMatchesTheKernelBitForBit) { GetParam().check(); }

// gtest parameter names may hold only letters, digits and underscores; type names such as
// Complex<...> contain other characters, so each of those becomes '_'.
INSTANTIATE_TEST_SUITE_P(AllPairs, CastPair, testing::ValuesIn(all_pairs()), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(CastTable, ListsEachOfThe174PairsOnce) {
    const std::vector<PairCase> pairs = all_pairs();
    EXPECT_EQ(pairs.size(), 174u);
    std::vector<std::string> names;
    for (const PairCase& p : pairs) names.push_back(p.name);
    std::sort(names.begin(), names.end());
    // After sorting, no two neighbours are equal, so no pair name appears twice in the table.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

// ---- Bool sources -----------------------------------------------------------------

// A bool byte other than 0 or 1 converts as true in every loop form and at
// every position: the result equals that of the byte 1, element for element.
TEST(CastBoolSource, AnyNonZeroByteIsTrueInEveryLoopForm) {
    const std::vector<uint8_t> odd = {2, 0x80, 0xFF, 0x7F, 0x10, 3};
    for_each_type(AllElementTypes{}, [&](auto u) {
        using U = typename decltype(u)::type;
        // n is the number of U elements in one block, so lengths n − 1, n + 3 and 2n + 3 end just
        // before, just after and past a second block boundary.
        const uint64_t n = BLOCK_BYTES / sizeof(U);
        ReadContext ctx;
        for (uint64_t len : {uint64_t{3}, uint64_t{5}, n - 1, n + 3, 2 * n + 3}) {
            for (int in_stride : {1, 2}) {
                for (int out_stride : {0, 1, 3}) {  // 0: a fresh buffer
                    SCOPED_TRACE("bool to " + name_of<U>() + ", " + std::to_string(len) + " elements, input stride " +
                                 std::to_string(in_stride) + ", output stride " + std::to_string(out_stride));
                    // Two sources alike but for the true bytes: other bytes in
                    // the first, ones in the second.
                    std::vector<Bytes> a, b;
                    for (uint64_t i = 0; i < len; ++i) {
                        // The pattern repeats true, false, true, so indices 1, 4, 7, and so on
                        // hold 0 in both sources.
                        const bool t = (i % 3) != 1;
                        // True positions cycle through the odd bytes in a; in b the same positions
                        // hold 1.
                        a.push_back({static_cast<uint8_t>(t ? odd[i % odd.size()] : 0)});
                        b.push_back({static_cast<uint8_t>(t ? 1 : 0)});
                    }
                    // The bytes written in order at the input stride.
                    auto fill = [&](const std::vector<Bytes>& vals) {
                        Source s = make_source(static_dtype<bool>(), {len}, {in_stride}, {Bytes{0}});
                        // A bool is one byte, so the stride in elements equals the stride in
                        // bytes, and element i sits at byte i × in_stride.
                        for (uint64_t i = 0; i < len; ++i) (*s.mem)[i * static_cast<uint64_t>(in_stride)] = vals[i][0];
                        return s;
                    };
                    const Source sa = fill(a), sb = fill(b);
                    std::vector<Bytes> got;
                    for (const Source* s : {&sa, &sb}) {
                        const Array<ArrayStorageAny> node = cast(s->array, scalar_kind_of<U>);
                        std::optional<OutMem> om;
                        StridedBuf ov;
                        if (out_stride != 0) {
                            // The output stride is given in bytes; a stride of 3 elements leaves
                            // gaps between the written values.
                            const std::vector<int64_t> os = {out_stride * static_cast<int64_t>(sizeof(U))};
                            om = make_out(std::vector<uint64_t>{len}, os, sizeof(U));
                            ov = om->view();
                        }
                        const std::vector<Range> r = {{0, len}};
                        // With no caller buffer the node returns its own; either way the result's
                        // strides tell where each element lies.
                        const StridedBuf res = node.storage().read_data(r, ctx, om ? &ov : nullptr);
                        Bytes out;
                        for (uint64_t i = 0; i < len; ++i) {
                            // Elements are gathered through the returned strides, so both outputs
                            // compare as packed bytes whatever layout they came from.
                            const uint8_t* p = res.data().data() + static_cast<int64_t>(i) * res.strides()[0];
                            out.insert(out.end(), p, p + sizeof(U));
                        }
                        got.push_back(std::move(out));
                    }
                    EXPECT_EQ(got[0], got[1]);
                }
            }
        }
    });
}

// ---- The node ---------------------------------------------------------------------

Source f32_source(std::vector<uint64_t> shape) {
    // Default strides, with float values drawn from the pool seeded with 7.
    return make_source(static_dtype<float>(), std::move(shape), {}, value_pool<float>(7));
}

TEST(CastNode, ShapeDtypeAndSpecOfEveryPair) {
    int built = 0;
    for_each_type(AllElementTypes{}, [&](auto t) {
        using T = typename decltype(t)::type;
        const Source s = make_source(static_dtype<T>(), {3, 4, 5}, {}, value_pool<T>(2));
        const ArraySpec in_spec = s.array.storage().spec();
        for_each_type(AllElementTypes{}, [&](auto u) {
            using U = typename decltype(u)::type;
            // Refused pairs are skipped, so built ends at the number of supported pairs.
            if constexpr (is_cast_pair_v<T, U>) {
                SCOPED_TRACE(name_of<T>() + " to " + name_of<U>());
                const Array<ArrayStorageAny> node = cast(s.array, scalar_kind_of<U>);
                const ArrayStorage& n = node.storage().storage();
                EXPECT_EQ(std::vector<uint64_t>(n.shape().begin(), n.shape().end()), (std::vector<uint64_t>{3, 4, 5}));
                // The dtype is compared by address: the node must return the single static dtype
                // object for U.
                EXPECT_EQ(&n.dtype(), &static_dtype<U>());
                const ArraySpec spec = n.spec();
                EXPECT_EQ(spec.static_part, in_spec.static_part);
                EXPECT_EQ(spec.storage_tag, 0);
                // A cast adds exactly 1.0 to the read cost of its input and leaves the block shape
                // and scale order alone.
                EXPECT_EQ(spec.dynamic_part->read_cost, in_spec.dynamic_part->read_cost + 1.0f);
                EXPECT_EQ(spec.dynamic_part->block_shape, in_spec.dynamic_part->block_shape);
                EXPECT_EQ(spec.dynamic_part->read_shape_scale_order, in_spec.dynamic_part->read_shape_scale_order);
                // The dispatch must yield the concrete Cast<T, U> node for the pair.
                EXPECT_NE((dynamic_cast<const Cast<T, U>*>(&n)), nullptr);
                ++built;
            }
        });
    });
    EXPECT_EQ(built, 174);
}

TEST(CastNode, ReadCostGrowsByOnePerCast) {
    const Source src = f32_source({40, 30});
    const Array<ArrayStorageAny> over_plain = cast(src.array, ScalarKind::F64);
    // Casting a plain source gives 2, the plain cost plus one.
    EXPECT_EQ(over_plain.storage().cached_spec().dynamic_part->read_cost, 2.0f);

    ReadContext ctx;
    const Array<ArrayStorageAny> compacted = compact_with(src.array, ctx, ArrayParams()).into_any();
    // Compaction raises the input's cost to 8, and each cast stacked on top adds one.
    ASSERT_EQ(compacted.storage().cached_spec().dynamic_part->read_cost, 8.0f);
    const Array<ArrayStorageAny> once = cast(compacted, ScalarKind::I32);
    EXPECT_EQ(once.storage().cached_spec().dynamic_part->read_cost, 9.0f);
    const Array<ArrayStorageAny> twice = cast(once, ScalarKind::F16);
    EXPECT_EQ(twice.storage().cached_spec().dynamic_part->read_cost, 10.0f);

    // A compact input arrives as a pooled buffer: the values are those of the
    // kernel all the same.
    const std::vector<Range> r = {{3, 37}, {1, 29}};
    const StridedBuf got = twice.storage().read_data(r, ctx, nullptr);
    for (uint64_t i = 3; i < 37; ++i)
        for (uint64_t j = 1; j < 29; ++j) {
            float x;
            std::memcpy(&x, src.at(std::vector<uint64_t>{i, j}), 4);
            // The expected value chains the two kernels, f32 to i32 and then i32 to f16, matching
            // the two stacked nodes.
            const f16 want = CastKernel<f16>::apply(CastKernel<int32_t>::apply(x));
            f16 g;
            std::memcpy(&g, got.data().data() + (i - 3) * got.strides()[0] + (j - 1) * got.strides()[1], 2);
            ASSERT_EQ(g.bits, want.bits) << i << ", " << j;
        }
}

TEST(CastNode, InfoNamesCastWithTheTypedViewAsItsInput) {
    const Source src = f32_source({4});
    // The typed overload builds a Cast over an IntoType view of the source, rather than going
    // through ScalarKind.
    Array<Cast<float, uint16_t>> node = cast<uint16_t>(Array<IntoType<float>>(IntoType<float>::create(src.array.storage())));
    const ArrayStorageInfo info = node.storage().info();
    EXPECT_EQ(info.name(), "Cast");
    EXPECT_EQ(info.form(), 0);
    ASSERT_EQ(info.inputs().size(), 1u);
    // The input listed in the node's info is the very IntoType object the node holds, compared by
    // address.
    EXPECT_EQ(info.inputs()[0], &node.storage().input());
    EXPECT_EQ(info.inputs()[0]->info().name(), "IntoType");
    // The IntoType view wraps the source's own storage object and does not copy it.
    EXPECT_EQ(&node.storage().input().any().storage(), &src.array.storage().storage());
    // Through the dispatch, the shared node describes itself the same way.
    const Array<ArrayStorageAny> any = cast(src.array, ScalarKind::U16);
    EXPECT_EQ(any.storage().storage().info().name(), "Cast");
}

struct Counted {
    // The counter is shared with the counting leaf, so reads can still be counted after the node
    // is built.
    std::shared_ptr<int> reads;
    Array<ArrayStorageAny> node;
};

Counted counted_cast(const Source& src, ScalarKind target) {
    auto reads = std::make_shared<int>(0);
    // The leaf wraps the source's storage; the tests below expect its counter to go up by one per
    // read of the input.
    Array<ArrayStorageAny> leaf(ArrayStorageAny(std::make_shared<const CountingLeaf>(src.array.storage(), reads)));
    return Counted{reads, cast(leaf, target)};
}

TEST(CastNode, ErrorsOfARead) {
    const Source src = f32_source({2, 3, 4});
    ReadContext ctx;
    const std::vector<Range> r = whole(src.shape);
    struct Case {
        std::string name;
        std::function<StridedBuf()> make_out;
        std::vector<Range> index;
        ErrorKind kind;
        std::string message;
    };
    // 1024 zeroed bytes act as every caller buffer, so any stray write shows up afterwards.
    Bytes mem(1024, 0);
    const std::vector<Case> cases = {
        {"two strides for three dimensions",
         [&] { return StridedBuf::view_mut(mem.data(), mem.size(), Strides{8, 2}); }, r, ErrorKind::InvalidArgument,
         "out buffer has 2 strides but array has 3 dimensions"},
        {"read-only view", [&] { return StridedBuf::view(mem.data(), mem.size(), Strides{24, 8, 2}); }, r,
         ErrorKind::InvalidArgument, "out buffer must be a writable destination, not a read-only view"},
        {"two ranges for three dimensions", nullptr, {{0, 2}, {0, 3}}, ErrorKind::InvalidIndex,
         "Index has different number of dimensions 2 than shape 3"},
        {"range past the extent", nullptr, {{0, 2}, {0, 4}, {0, 4}}, ErrorKind::InvalidIndex, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Counted node = counted_cast(src, ScalarKind::I16);
        std::optional<StridedBuf> out;
        if (c.make_out) out = c.make_out();
        std::string expected = c.message;
        if (expected.empty()) {
            // The input's own range check, whatever its text.
            try {
                // The text for this case is taken from check_get_range itself, so the test follows
                // that function's wording.
                check_get_range(src.shape, c.index);
                FAIL() << "the index should be refused";
            } catch (const Error& e) {
                expected = e.message();
            }
        }
        try {
            (void)node.node.storage().read_data(c.index, ctx, out ? &*out : nullptr);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.message(), expected);
        }
        // A bad caller buffer is refused before the input is read.
        EXPECT_EQ(*node.reads, c.make_out ? 0 : 1);
        // The rejected caller buffer must still hold only zeros.
        EXPECT_TRUE(std::all_of(mem.begin(), mem.end(), [](uint8_t b) { return b == 0; }));
        // The node stays usable.
        EXPECT_NO_THROW((void)node.node.storage().read_data(r, ctx, nullptr));
    }
}

TEST(CastNode, EmptyRegionReadsTheInputAndLeavesTheCallerBufferAlone) {
    const Source src = f32_source({3, 5});
    ReadContext ctx;
    Counted node = counted_cast(src, ScalarKind::F64);
    // The second range is empty, so the region holds no elements at all.
    const std::vector<Range> r = {{1, 3}, {2, 2}};
    Bytes mem(64, 0x5A);
    StridedBuf out = StridedBuf::view_mut(mem.data(), mem.size(), Strides{8, 8});
    const StridedBuf res = node.node.storage().read_data(r, ctx, &out);
    // The input is still read once, although there is nothing to convert.
    EXPECT_EQ(*node.reads, 1);
    // The result still points at the caller's memory, though no byte of it was written.
    EXPECT_EQ(res.data().data(), mem.data());
    EXPECT_TRUE(std::all_of(mem.begin(), mem.end(), [](uint8_t b) { return b == 0x5A; }));
    const StridedBuf fresh = node.node.storage().read_data(r, ctx, nullptr);
    EXPECT_EQ(fresh.data().size(), 0u);
    // A fresh-buffer read of the same empty region returns zero bytes and reads the input a second
    // time.
    EXPECT_EQ(*node.reads, 2);
}

TEST(CastNode, OwnedCallerBufferIsWrittenFromItsStartOffset) {
    const Source src = make_source(static_dtype<int16_t>(), {70}, {}, value_pool<int16_t>(3));
    ReadContext ctx;
    const Array<ArrayStorageAny> node = cast(src.array, ScalarKind::ComplexF32);
    // 16 spare bytes come before room for 70 ComplexF32 values of 8 bytes each, all filled with
    // 0xAB.
    PoolBuf loan = ctx.pool().get(16 + 70 * 8, 8);
    std::memset(loan.data(), 0xAB, loan.size());
    // The owned buffer starts writing at byte offset 16, with an 8-byte stride.
    StridedBuf out = StridedBuf::owned(std::move(loan), 16, Strides{8});
    const std::vector<Range> r = {{0, 70}};
    const StridedBuf res = node.storage().read_data(r, ctx, &out);
    // The result is a writable view into the caller's owned memory, not a new buffer.
    EXPECT_EQ(res.kind(), StridedBuf::Kind::WritableView);
    const uint8_t* base = out.pool_buf()->data();
    // The 16 bytes before the start offset must stay untouched.
    for (int k = 0; k < 16; ++k) ASSERT_EQ(base[k], 0xAB);
    for (uint64_t i = 0; i < 70; ++i) {
        int16_t x;
        std::memcpy(&x, src.at(std::vector<uint64_t>{i}), 2);
        const C32 want = CastKernel<C32>::apply(x);
        ASSERT_EQ(std::memcmp(base + 16 + i * 8, &want, 8), 0) << i;
    }
}

// Identity pairs keep every bit, the patterns a floating conversion would
// change included.
TEST(CastNode, IdentityPairsCopyBits) {
    auto check = [](const Dtype& dtype, ScalarKind kind, std::vector<Bytes> pool) {
        SCOPED_TRACE(dtype.display());
        ReadContext ctx;
        for (int stride : {1, 2}) {
            // Two blocks plus three elements, so each read crosses block boundaries; stride 2 also
            // checks a gapped input.
            const uint64_t n = 2 * BLOCK_BYTES / dtype.itemsize() + 3;
            const Source src = make_source(dtype, {n}, {stride * dtype.itemsize()}, pool);
            const Array<ArrayStorageAny> node = cast(src.array, kind);
            const std::vector<Range> r = {{0, n}};
            const StridedBuf res = node.storage().read_data(r, ctx, nullptr);
            for (uint64_t i = 0; i < n; ++i)
                ASSERT_EQ(std::memcmp(res.data().data() + i * dtype.itemsize(), src.at(std::vector<uint64_t>{i}),
                                      dtype.itemsize()),
                          0)
                    << i;
        }
    };
    check(static_dtype<float>(), ScalarKind::F32,
          {to_bytes(0x7FA00001u), to_bytes(0xFF800001u), to_bytes(0x80000000u), to_bytes(0x00000001u)});
    check(static_dtype<double>(), ScalarKind::F64,
          {to_bytes(0x7FF4000000000001ull), to_bytes(0x8000000000000000ull), to_bytes(0xFFF0000000000001ull)});
    check(static_dtype<f16>(), ScalarKind::F16,
          {to_bytes(uint16_t{0x7C01}), to_bytes(uint16_t{0x8000}), to_bytes(uint16_t{0xFD55})});
    check(static_dtype<C32>(), ScalarKind::ComplexF32, {to_bytes(C32{std::bit_cast<float>(0x7FA00001u), -0.0f})});
    check(static_dtype<C64>(), ScalarKind::ComplexF64,
          {to_bytes(C64{-0.0, std::bit_cast<double>(0x7FF4000000000001ull)})});
}

// ---- Refusals ---------------------------------------------------------------------

TEST(CastDispatch, RefusesComplexToRealAndNonPlainSources) {
    for (ScalarKind from : {ScalarKind::ComplexF32, ScalarKind::ComplexF64}) {
        const Source src = make_source(Dtype::scalar(from), {4}, {}, {Bytes(16, 0)});
        for (std::size_t k = 0; k < SCALAR_KIND_COUNT; ++k) {
            const auto to = static_cast<ScalarKind>(k);
            // A complex source may only be cast to one of the two complex kinds or to bool.
            const bool ok = to == ScalarKind::ComplexF32 || to == ScalarKind::ComplexF64 || to == ScalarKind::Bool;
            // is_cast_supported must agree with what cast actually accepts.
            EXPECT_EQ(is_cast_supported(from, to), ok);
            if (ok) {
                EXPECT_NO_THROW((void)cast(src.array, to));
                continue;
            }
            try {
                (void)cast(src.array, to);
                ADD_FAILURE() << "no error for " << to;
            } catch (const Error& e) {
                EXPECT_EQ(e.kind(), ErrorKind::UnsupportedDtype);
                // Every other target throws UnsupportedDtype, with a message naming both kinds.
                EXPECT_EQ(e.message(), format("Unsupported cast from {} to {}", scalar_kind_name(from), scalar_kind_name(to)));
            }
        }
    }
    try {
        const Source src = make_source(Dtype::scalar(ScalarKind::ComplexF64), {2}, {}, {Bytes(16, 0)});
        (void)cast(src.array, ScalarKind::F32);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // what() carries the same text as message().
        EXPECT_STREQ(e.what(), "Unsupported cast from Complex<f64> to f32");
    }

    // A sub-array dtype is not a plain scalar, even towards its own kind.
    Dtype pair = Dtype::scalar(ScalarKind::F32);
    const std::vector<uint16_t> two = {2};
    // Giving the f32 dtype a shape of {2} makes each element a pair of floats, which is why the
    // pool entry is 8 bytes.
    pair.set_shape(two);
    const Source src = make_source(pair, {3}, {}, {Bytes(8, 0)});
    for (ScalarKind to : {ScalarKind::F32, ScalarKind::F64, ScalarKind::Bool}) {
        try {
            (void)cast(src.array, to);
            ADD_FAILURE() << "no error for " << to;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::UnsupportedDtype);
            // For this source the message names the dtype through debug(), not through
            // scalar_kind_name.
            EXPECT_EQ(e.message(), format("Unsupported cast from {} to {}", pair.debug(), scalar_kind_name(to)));
        }
    }
}

}  // namespace
}  // namespace quv
