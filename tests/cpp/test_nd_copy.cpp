#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "base/dtype.h"
#include "nd/nd_copy.h"
#include "nd/nd_iter_unordered.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

using Words = std::vector<std::size_t>;

Dtype scalar(ScalarKind k) { return Dtype::scalar(k); }

Dtype make_struct(std::vector<std::pair<uint16_t, Dtype>> fields, uint16_t itemsize, uint16_t alignment) {
    std::vector<DtypeField> list;
    for (std::size_t i = 0; i < fields.size(); ++i)
        list.push_back(DtypeField{"f" + std::to_string(i), fields[i].first, fields[i].second});
    return Dtype::new_struct(std::move(list), {}, itemsize, alignment);
}

// The padded record: u8 at 0, u16 at 2, u32 at 4, u8 at 8; size 12.
Dtype padded_record() {
    return make_struct({{0, scalar(ScalarKind::U8)},
                        {2, scalar(ScalarKind::U16)},
                        {4, scalar(ScalarKind::U32)},
                        {8, scalar(ScalarKind::U8)}},
                       12, 4);
}

Dtype packed_u8_f32() { return make_struct({{0, scalar(ScalarKind::U8)}, {1, scalar(ScalarKind::F32)}}, 5, 1); }

TEST(NdCopier, ChoosesTheCopyWordFromSizeAndAlignment) {
    struct Case {
        const char* name;
        Dtype dtype;
        NdCopyFn fn;
    };
    const Case cases[] = {
        {"bool", scalar(ScalarKind::Bool), NdCopier::scalar_fn<uint8_t>},
        {"f16", scalar(ScalarKind::F16), NdCopier::scalar_fn<uint16_t>},
        {"f32", scalar(ScalarKind::F32), NdCopier::scalar_fn<uint32_t>},
        {"complex f32", scalar(ScalarKind::ComplexF32), NdCopier::scalar_fn<CopyWordU32x2>},
        {"f64", scalar(ScalarKind::F64), NdCopier::scalar_fn<uint64_t>},
        {"complex f64", scalar(ScalarKind::ComplexF64), NdCopier::scalar_fn<CopyWordU64x2>},
        {"aligned u8,u32 record", make_struct({{0, scalar(ScalarKind::U8)}, {4, scalar(ScalarKind::U32)}}, 8, 4),
         NdCopier::scalar_fn<CopyWordU32x2>},
        {"f32 x2", with_shape(scalar(ScalarKind::F32), {2}), NdCopier::scalar_fn<CopyWordU32x2>},
        {"f32 x3", with_shape(scalar(ScalarKind::F32), {3}), NdCopier::copy_untyped},
        {"two u32 fields", make_struct({{0, scalar(ScalarKind::U32)}, {4, scalar(ScalarKind::U32)}}, 8, 4),
         NdCopier::scalar_fn<CopyWordU32x2>},
        {"u8 x5", with_shape(scalar(ScalarKind::U8), {5}), NdCopier::copy_untyped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NdCopier copier(c.dtype);
        EXPECT_FALSE(copier.is_struct_copier());
        EXPECT_EQ(copier.single_fn(), c.fn);
    }
}

TEST(NdCopier, StructCopierOnlyForRecordsTheFieldsCover) {
    const Dtype packed = packed_u8_f32();
    NdCopier copier(packed);
    ASSERT_TRUE(copier.is_struct_copier());
    EXPECT_EQ(std::vector<NdCopyFn>(copier.field_fns().begin(), copier.field_fns().end()),
              (std::vector<NdCopyFn>{NdCopier::scalar_fn<uint8_t>, NdCopier::scalar_fn<uint32_t>}));
    EXPECT_EQ(std::vector<uint16_t>(copier.field_offsets().begin(), copier.field_offsets().end()),
              (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(copier.field_dtypes()[1], &packed.fields()[1].dtype);

    // Nested packed records flatten into one list.
    const Dtype nested =
        make_struct({{0, packed}, {5, scalar(ScalarKind::I16)}, {7, scalar(ScalarKind::U8)}}, 8, 1);
    NdCopier nested_copier(nested);
    ASSERT_TRUE(nested_copier.is_struct_copier());
    EXPECT_EQ(std::vector<uint16_t>(nested_copier.field_offsets().begin(), nested_copier.field_offsets().end()),
              (std::vector<uint16_t>{0, 1, 5, 7}));

    // A record with no fields copies nothing.
    EXPECT_TRUE(NdCopier(make_struct({}, 0, 1)).is_struct_copier());
    EXPECT_EQ(NdCopier(make_struct({}, 0, 1)).field_fns().size(), 0u);

    // A scalar given straight to new_slow is one entry at offset 0.
    const Dtype f32 = scalar(ScalarKind::F32);
    EXPECT_EQ(NdCopier::new_slow(f32).field_fns().size(), 1u);

    const Dtype untyped[] = {
        padded_record(),  // padding bytes 1, 9, 10, 11
        make_struct({{0, scalar(ScalarKind::U8)},
                     {2, scalar(ScalarKind::U16)},
                     {4, scalar(ScalarKind::U32)},
                     {8, scalar(ScalarKind::U8)},
                     {9, scalar(ScalarKind::U8)}},
                    12, 4),  // five leaves
        make_struct({{0, scalar(ScalarKind::U8)}, {1, with_shape(scalar(ScalarKind::U16), {2})}}, 5, 1),
        make_struct({{0, scalar(ScalarKind::U8)}, {1, scalar(ScalarKind::U8)}, {2, scalar(ScalarKind::U8)}}, 3, 1)
            .as_borrowed(),
    };
    EXPECT_TRUE(NdCopier(untyped[3]).is_struct_copier());  // three u8 fields tile the record
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        NdCopier c(untyped[i]);
        EXPECT_FALSE(c.is_struct_copier());
        EXPECT_EQ(c.single_fn(), NdCopier::copy_untyped);
    }
}

// A buffer holding one strided region: its strides address every element
// inside it, from `base` (possibly in the middle, for negative strides).
struct Region {
    std::vector<uint8_t> bytes;
    std::size_t base = 0;
    Words strides;
};

Region make_region(const Words& shape, std::size_t itemsize, std::mt19937_64& rng, bool allow_zero,
                   std::size_t misalign) {
    const std::size_t ndim = shape.size();
    std::vector<std::size_t> perm(ndim);
    std::iota(perm.begin(), perm.end(), 0);
    if (rng() % 2) std::shuffle(perm.begin(), perm.end(), rng);
    Region r;
    r.strides.assign(ndim, 0);
    std::size_t step = std::max<std::size_t>(itemsize, 1) * (rng() % 4 == 0 ? 2 : 1);
    for (std::size_t p = ndim; p-- > 0;) {
        r.strides[perm[p]] = step;
        step *= std::max<std::size_t>(shape[perm[p]], 1);
        if (rng() % 6 == 0) step += itemsize;  // a gap between rows
    }
    int64_t lo = 0, hi = 0;
    for (std::size_t d = 0; d < ndim; ++d) {
        const auto roll = rng() % 8;
        if (roll == 0) r.strides[d] = std::size_t{0} - r.strides[d];
        if (roll == 1 && allow_zero) r.strides[d] = 0;
        const int64_t span = static_cast<int64_t>(r.strides[d]) * static_cast<int64_t>(shape[d] ? shape[d] - 1 : 0);
        (span < 0 ? lo : hi) += span;
    }
    r.base = static_cast<std::size_t>(-lo) + misalign;
    r.bytes.assign(r.base + static_cast<std::size_t>(hi) + itemsize + 8, 0);
    return r;
}

// The reference: element by element in C order.
void naive_copy(const Region& src, Region& dst, const Words& shape, std::size_t itemsize) {
    std::size_t total = 1;
    for (auto e : shape) total *= e;
    for (std::size_t flat = 0; flat < total; ++flat) {
        std::size_t rest = flat;
        int64_t so = static_cast<int64_t>(src.base), d_o = static_cast<int64_t>(dst.base);
        for (std::size_t d = shape.size(); d-- > 0;) {
            const auto i = static_cast<int64_t>(rest % shape[d]);
            rest /= shape[d];
            so += i * static_cast<int64_t>(src.strides[d]);
            d_o += i * static_cast<int64_t>(dst.strides[d]);
        }
        std::memcpy(dst.bytes.data() + d_o, src.bytes.data() + so, itemsize);
    }
}

void run_copier(const NdCopier& copier, const Dtype& dtype, const Region& src, Region& dst, const Words& shape) {
    copier.copy(std::span<const uint8_t>(src.bytes).subspan(src.base), std::span<uint8_t>(dst.bytes).subspan(dst.base),
                shape, src.strides, dst.strides, dtype);
}

// One dtype per copy word, a packed and a padded struct, and two sub-array
// dtypes (one untyped, one a pair of words).
std::vector<Dtype> copy_dtypes() {
    return {
        scalar(ScalarKind::U8),
        scalar(ScalarKind::I16),
        scalar(ScalarKind::F32),
        scalar(ScalarKind::ComplexF32),
        scalar(ScalarKind::F64),
        scalar(ScalarKind::ComplexF64),
        packed_u8_f32(),
        padded_record(),
        with_shape(scalar(ScalarKind::U8), {3}),
        with_shape(scalar(ScalarKind::F64), {3}),
    };
}

// Every copy word, the struct copier and the untyped copy against the
// naive loop, over random shapes, orders, negative and broadcast source
// strides, and misaligned bases (the unaligned variants).
TEST(NdCopier, MatchesANaiveLoop) {
    const std::vector<Dtype> dtypes = copy_dtypes();
    const std::size_t extents[] = {1, 2, 3, 4, 5, 8, 16, 32, 64, 7};
    std::mt19937_64 rng(5);
    for (const Dtype& dtype : dtypes) {
        SCOPED_TRACE(dtype.debug());
        const NdCopier copier(dtype);
        const std::size_t itemsize = dtype.itemsize();
        for (int round = 0; round < 300; ++round) {
            const std::size_t ndim = rng() % 6;
            Words shape(ndim);
            std::size_t total = 1;
            for (auto& e : shape) {
                e = extents[rng() % (total > 256 ? 3 : std::size(extents))];
                total *= e;
            }
            if (rng() % 25 == 0 && ndim > 0) shape[rng() % ndim] = 0;
            const std::size_t mis_src = rng() % 3 == 0 ? rng() % 8 : 0;
            const std::size_t mis_dst = rng() % 3 == 0 ? rng() % 8 : 0;
            Region src = make_region(shape, itemsize, rng, true, mis_src);
            for (auto& b : src.bytes) b = static_cast<uint8_t>(rng());
            Region dst = make_region(shape, itemsize, rng, false, mis_dst);
            for (auto& b : dst.bytes) b = static_cast<uint8_t>(rng());
            Region want = dst;
            naive_copy(src, want, shape, itemsize);
            run_copier(copier, dtype, src, dst, shape);
            ASSERT_EQ(dst.bytes, want.bytes) << "round " << round;
        }
    }
}

// A region laid out in `order` (outermost dimension first), `spread` items
// between neighbours of the innermost dimension; dimensions in `flips` run
// backwards and those in `broadcast` have stride 0.
Region laid_out(const Words& shape, const Words& order, std::size_t itemsize, std::size_t spread, unsigned flips,
                unsigned broadcast, std::size_t misalign) {
    Region r;
    r.strides.assign(shape.size(), 0);
    std::size_t step = itemsize * spread;
    for (std::size_t p = order.size(); p-- > 0;) {
        r.strides[order[p]] = step;
        step *= shape[order[p]];
    }
    std::size_t lo = 0, hi = 0;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (broadcast >> d & 1) r.strides[d] = 0;
        const std::size_t span = r.strides[d] * (shape[d] - 1);
        if (flips >> d & 1) {
            r.strides[d] = std::size_t{0} - r.strides[d];
            lo += span;
        } else {
            hi += span;
        }
    }
    r.base = lo + misalign;
    r.bytes.assign(r.base + hi + itemsize, 0);  // no slack: a read past the region is caught
    return r;
}

// Transpose-like layouts, which the copier moves in square tiles: odd
// extents that leave partial tiles, 3-D and 4-D permutations, reversed and
// broadcast dimensions, spread-out destinations and misaligned bases, for
// every copy word, the struct copier and the untyped copy.
TEST(NdCopier, TransposedLayoutsMatchANaiveLoop) {
    struct Case {
        Words shape, src_order, dst_order;
        std::size_t src_spread = 1, dst_spread = 1;
        unsigned src_flips = 0, dst_flips = 0, src_broadcast = 0;
    };
    const Case cases[] = {
        {{67, 131}, {1, 0}, {0, 1}},
        {{128, 64}, {1, 0}, {0, 1}},
        {{8, 8}, {1, 0}, {0, 1}},
        {{9, 300}, {1, 0}, {0, 1}},
        {{300, 9}, {1, 0}, {0, 1}},
        {{67, 131}, {1, 0}, {0, 1}, 1, 1, 0b01},      // source reversed along its contiguous dimension
        {{67, 131}, {1, 0}, {0, 1}, 1, 1, 0b10},      // source rows in reverse order
        {{67, 131}, {1, 0}, {0, 1}, 1, 1, 0, 0b11},   // destination reversed both ways
        {{67, 131}, {1, 0}, {0, 1}, 1, 3},            // destination every third element
        {{67, 131}, {1, 0}, {0, 1}, 2, 1},            // source never contiguous
        {{13, 17, 19}, {0, 2, 1}, {0, 1, 2}},
        {{13, 17, 19}, {1, 0, 2}, {0, 1, 2}},
        {{13, 17, 19}, {1, 2, 0}, {0, 1, 2}},
        {{13, 17, 19}, {2, 0, 1}, {0, 1, 2}},
        {{13, 17, 19}, {2, 1, 0}, {0, 1, 2}},
        {{13, 17, 19}, {2, 0, 1}, {0, 1, 2}, 1, 1, 0b010},
        {{13, 17, 19}, {2, 1, 0}, {1, 0, 2}, 1, 1, 0, 0b100},
        {{40, 33, 20}, {2, 1, 0}, {0, 1, 2}, 1, 1, 0, 0, 0b010},  // a broadcast source dimension
        {{40, 33, 20}, {2, 1, 0}, {0, 1, 2}, 1, 1, 0, 0, 0b100},  // broadcast along the destination's run
        {{5, 9, 11, 10}, {3, 2, 1, 0}, {0, 1, 2, 3}},
        {{5, 9, 11, 10}, {1, 3, 0, 2}, {0, 1, 2, 3}},
        {{5, 9, 11, 10}, {3, 0, 2, 1}, {2, 0, 3, 1}},
        {{5, 9, 11, 10}, {2, 3, 1, 0}, {0, 1, 2, 3}, 1, 1, 0b1001, 0b0010},
    };
    const std::vector<Dtype> dtypes = copy_dtypes();
    const std::pair<std::size_t, std::size_t> misaligns[] = {{0, 0}, {3, 5}, {0, 4}, {1, 0}};
    std::mt19937_64 rng(11);
    for (const Dtype& dtype : dtypes) {
        SCOPED_TRACE(dtype.debug());
        const NdCopier copier(dtype);
        const std::size_t itemsize = dtype.itemsize();
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            for (const auto& [mis_src, mis_dst] : misaligns) {
                SCOPED_TRACE(testing::Message() << "case " << i << ", misaligned by " << mis_src << " and " << mis_dst);
                Region src = laid_out(c.shape, c.src_order, itemsize, c.src_spread, c.src_flips, c.src_broadcast,
                                      mis_src);
                for (auto& b : src.bytes) b = static_cast<uint8_t>(rng());
                Region dst = laid_out(c.shape, c.dst_order, itemsize, c.dst_spread, c.dst_flips, 0, mis_dst);
                for (auto& b : dst.bytes) b = static_cast<uint8_t>(rng());
                Region want = dst;
                naive_copy(src, want, c.shape, itemsize);
                run_copier(copier, dtype, src, dst, c.shape);
                ASSERT_EQ(dst.bytes, want.bytes);
            }
        }
    }
}

// Element by element in the order of the plain walk, which decides what a
// destination that writes some bytes twice ends up holding.
void walk_order_copy(const Region& src, Region& dst, const Words& shape, std::size_t itemsize) {
    const NdLayout layout{static_cast<uint16_t>(itemsize), 1};
    const auto it = NdIterUnordered<2>::new_with(shape, {std::span<const std::size_t>(dst.strides), src.strides},
                                                 {layout, layout}, {true, true});
    it.walk([&](const std::array<std::size_t, 2>& off, std::size_t len, const std::array<std::size_t, 2>& st) {
        for (std::size_t i = 0; i < len; ++i)
            std::memcpy(dst.bytes.data() + dst.base + off[0] + i * st[0],
                        src.bytes.data() + src.base + off[1] + i * st[1], itemsize);
    });
}

// A transposed source into a destination whose elements overlap: the
// order of writes decides the result, so it stays the plain walk's.
TEST(NdCopier, OverlappingDestinationKeepsTheWalkOrder) {
    struct Case {
        Words shape, src_strides, dst_strides;  // in items
    };
    const Case cases[] = {
        {{40, 40}, {1, 40}, {40, 2}},               // rows overlapping their neighbours
        {{3, 40, 40}, {1600, 1, 40}, {0, 40, 1}},   // three layers written to one place
        {{40, 40, 2}, {2, 80, 1}, {80, 2, 80}},     // interleaved outer dimensions
    };
    const Dtype dtypes[] = {scalar(ScalarKind::U8), scalar(ScalarKind::F32), with_shape(scalar(ScalarKind::U8), {3})};
    std::mt19937_64 rng(3);
    for (const Dtype& dtype : dtypes) {
        SCOPED_TRACE(dtype.debug());
        const std::size_t itemsize = dtype.itemsize();
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(i);
            const Case& c = cases[i];
            auto region = [&](const Words& items) {
                Region r;
                std::size_t hi = 0;
                for (std::size_t d = 0; d < items.size(); ++d) {
                    r.strides.push_back(items[d] * itemsize);
                    hi += r.strides[d] * (c.shape[d] - 1);
                }
                r.bytes.resize(hi + itemsize);
                for (auto& b : r.bytes) b = static_cast<uint8_t>(rng());
                return r;
            };
            const Region src = region(c.src_strides);
            Region dst = region(c.dst_strides);
            Region want = dst;
            walk_order_copy(src, want, c.shape, itemsize);
            run_copier(NdCopier(dtype), dtype, src, dst, c.shape);
            ASSERT_EQ(dst.bytes, want.bytes);
        }
    }
}

// Records with padding are copied whole, so no byte of an earlier use of
// the destination survives in an element.
TEST(NdCopier, PaddedRecordsCopyEveryByte) {
    const Dtype dtype = padded_record();
    std::vector<uint8_t> src(12 * 6), dst(12 * 6, 0xEE);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
    NdCopier(dtype).copy(src, dst, Words{2, 3}, Words{36, 12}, Words{36, 12}, dtype);
    EXPECT_EQ(dst, src);  // bytes 1, 9, 10 and 11 of each element included
}

// A packed record copied field by field writes exactly its 5 bytes per
// element and nothing between the elements.
TEST(NdCopier, PackedRecordWritesOnlyItsElements) {
    const Dtype dtype = packed_u8_f32();
    const Words shape{3, 4};
    std::vector<uint8_t> src(60), dst(3 * 4 * 8, 0xEE);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i + 1);
    NdCopier(dtype).copy(src, dst, shape, Words{20, 5}, Words{32, 8}, dtype);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 4; ++j)
            for (std::size_t b = 0; b < 8; ++b)
                EXPECT_EQ(dst[i * 32 + j * 8 + b], b < 5 ? src[i * 20 + j * 5 + b] : 0xEE);
}

TEST(NdCopier, EmptyAndZeroDimensionalRegions) {
    const Dtype f32 = scalar(ScalarKind::F32);
    std::vector<uint8_t> src{1, 2, 3, 4, 5, 6, 7, 8}, dst(8, 0);
    NdCopier(f32).copy(src, dst, Words{2, 0}, Words{4, 4}, Words{4, 4}, f32);
    EXPECT_EQ(dst, std::vector<uint8_t>(8, 0));
    NdCopier(f32).copy(src, dst, Words{}, Words{}, Words{}, f32);
    EXPECT_EQ(dst, (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));

    const Dtype empty = make_struct({}, 0, 1);
    std::vector<uint8_t> none;
    NdCopier(empty).copy(none, none, Words{3}, Words{0}, Words{0}, empty);

    const Dtype odd = with_shape(scalar(ScalarKind::U8), {3});
    std::vector<uint8_t> dst3(6, 0);
    NdCopier(odd).copy(src, dst3, Words{2, 0}, Words{3, 3}, Words{3, 3}, odd);
    EXPECT_EQ(dst3, std::vector<uint8_t>(6, 0));
}

// A destination transposed relative to the source; signed strides as
// `Strides` holds them, negative ones included.
TEST(NdCopier, TransposedAndSignedStrides) {
    const Dtype f64 = scalar(ScalarKind::F64);
    std::vector<double> src(6), dst(6, 0.0);
    std::iota(src.begin(), src.end(), 1.0);
    auto bytes = [](std::vector<double>& v) { return std::span<uint8_t>(reinterpret_cast<uint8_t*>(v.data()), 48); };
    // dst[j][i] = src[i][j] for a 2 by 3 source.
    NdCopier(f64).copy(bytes(src), bytes(dst), Words{2, 3}, Words{24, 8}, Words{8, 16}, f64);
    EXPECT_EQ(dst, (std::vector<double>{1, 4, 2, 5, 3, 6}));

    // Reversed rows through a negative source stride.
    const std::vector<int64_t> ss{-24, 8}, ds{24, 8};
    NdCopier(f64).copy(bytes(src).subspan(24), bytes(dst), Words{2, 3}, ss, ds, f64);
    EXPECT_EQ(dst, (std::vector<double>{4, 5, 6, 1, 2, 3}));
}

}  // namespace
}  // namespace quv
