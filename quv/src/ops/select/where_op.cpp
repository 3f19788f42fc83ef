/*
 * Builds Where nodes, reads them, and selects their blend kernels. create requires equal dtypes
 * and shapes and merges the three inputs' block layouts and read hints into the node's dynamic
 * spec. read_data reads the condition and y into buffers of their own and x straight into the
 * result. It then walks the three buffers with an unordered n-d iterator and runs one blend per
 * run of elements, overwriting with y each element whose condition byte is zero. where_blend_row
 * picks a word-typed kernel by item size and alignment, or a byte-copy loop.
 */
#include "ops/select/where_op.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "ops/shape/region_views.h"
#include "storage/layout_hints.h"
#include "base/format.h"
#include "nd/nd_iter_unordered.h"

namespace quv {

namespace {

// Strides are unsigned words and the product wraps, so converting to ptrdiff_t turns a
// two's-complement stride into a backward step: stride -8 and i = 2 give 2^64 - 16, which is -16.
inline const uint8_t* advance(const uint8_t* p, std::size_t i, std::size_t stride) noexcept {
    return p + static_cast<std::ptrdiff_t>(i * stride);
}
inline uint8_t* advance(uint8_t* p, std::size_t i, std::size_t stride) noexcept {
    return p + static_cast<std::ptrdiff_t>(i * stride);
}

// Elements of K words W. The contiguous form blends blocks of BLOCK elements
// with a mask per element, which compilers turn into vector selects.
template <class W, std::size_t K>
struct Blend {
    static constexpr std::size_t ELEM = sizeof(W) * K;
    // Each block is at most 64 bytes: 16 elements of up to 4 bytes, 8 of 8 bytes, or 4 of 16
    // bytes.
    static constexpr std::size_t BLOCK = ELEM <= 4 ? 16 : ELEM == 8 ? 8 : 4;

    // The unnamed stride and item-size parameters only match WhereBlendFn, because a contiguous
    // run needs none of them.
    static void contiguous(uint8_t* out, const uint8_t* y, const uint8_t* cond, std::size_t n, std::size_t,
                           std::size_t, std::size_t, std::size_t) {
        std::size_t i = 0;
        for (; i + BLOCK <= n; i += BLOCK) {
            W ov[BLOCK * K];
            W yv[BLOCK * K];
            uint8_t cv[BLOCK];
            // Copying through local arrays with memcpy means out, y and cond need no particular
            // alignment for W.
            std::memcpy(ov, out + i * ELEM, sizeof(ov));
            std::memcpy(yv, y + i * ELEM, sizeof(yv));
            std::memcpy(cv, cond + i, sizeof(cv));
            for (std::size_t j = 0; j < BLOCK; ++j) {
                // A true condition gives an all-ones mask, which keeps x's word, and a false one
                // gives zero, which takes y's.
                const W m = cv[j] != 0 ? static_cast<W>(~W{0}) : W{0};
                for (std::size_t k = 0; k < K; ++k) {
                    const std::size_t l = j * K + k;
                    ov[l] = static_cast<W>((ov[l] & m) | (yv[l] & static_cast<W>(~m)));
                }
            }
            std::memcpy(out + i * ELEM, ov, sizeof(ov));
        }
        // Fewer than BLOCK elements remain here, and they are blended one at a time.
        for (; i < n; ++i)
            if (cond[i] == 0) std::memcpy(out + i * ELEM, y + i * ELEM, ELEM);
    }

    static void strided(uint8_t* out, const uint8_t* y, const uint8_t* cond, std::size_t n, std::size_t so,
                        std::size_t sy, std::size_t sc, std::size_t) {
        for (std::size_t i = 0; i < n; ++i) {
            if (*advance(cond, i, sc) == 0) std::memcpy(advance(out, i, so), advance(y, i, sy), ELEM);
        }
    }
};

// This is the fallback for any item size and alignment without a table entry. It copies itemsize
// bytes where the condition is zero.
void blend_bytes(uint8_t* out, const uint8_t* y, const uint8_t* cond, std::size_t n, std::size_t so, std::size_t sy,
                 std::size_t sc, std::size_t itemsize) {
    for (std::size_t i = 0; i < n; ++i) {
        if (*advance(cond, i, sc) == 0) std::memcpy(advance(out, i, so), advance(y, i, sy), itemsize);
    }
}

template <class W, std::size_t K>
constexpr WhereBlendRow typed_row() {
    return {Blend<W, K>::contiguous, Blend<W, K>::strided, true};
}

// Ordered by (item size, alignment); 16 bytes serve both 8 and 16 alignment.
struct BlendTableEntry {
    uint16_t itemsize;
    uint16_t alignment;
    WhereBlendRow row;
};
// Item size 4 with alignment 2 blends as two uint16_t words, and both 16-byte rows use two
// uint64_t words. A pair that is not listed, such as 3/1 or 8/2, gets the byte loop.
constexpr BlendTableEntry BLEND_TABLE[] = {
    {1, 1, typed_row<uint8_t, 1>()},   {2, 2, typed_row<uint16_t, 1>()}, {4, 2, typed_row<uint16_t, 2>()},
    {4, 4, typed_row<uint32_t, 1>()},  {8, 4, typed_row<uint32_t, 2>()}, {8, 8, typed_row<uint64_t, 1>()},
    {16, 8, typed_row<uint64_t, 2>()}, {16, 16, typed_row<uint64_t, 2>()},
};

// All three stride lists must have one entry per region axis so the iterator can pair them.
Strides checked_strides(const StridedBuf& buf, std::size_t ndim) {
    QUV_ASSERT(buf.ndim() == ndim);
    return buf.strides();
}

}  // namespace

WhereBlendRow where_blend_row(uint16_t itemsize, uint16_t alignment) noexcept {
    for (const BlendTableEntry& e : BLEND_TABLE)
        if (e.itemsize == itemsize && e.alignment == alignment) return e.row;
    return {blend_bytes, blend_bytes, false};
}

Where Where::create(IntoType<bool> condition, ArrayStorageAny x, ArrayStorageAny y) {
    // Plain equality is required, with no casting between dtypes.
    if (!(x.cached_dtype() == y.cached_dtype())) [[unlikely]] {
        throw Error(format("x and y arrays must have the same dtype, got {} and {}", x.cached_dtype(),
                           y.cached_dtype()),
                    ErrorKind::UnsupportedDtype);
    }
    const DimDyn& shape = condition.any().cached_shape();
    // The shapes must match exactly, so nothing is broadcast.
    if (!(x.cached_shape() == shape) || !(y.cached_shape() == shape)) [[unlikely]] {
        throw Error(format("condition, x, and y arrays must have the same shape, got {}, {}, and {}", shape.debug(),
                           x.cached_shape().debug(), y.cached_shape().debug()),
                    ErrorKind::InvalidArgument);
    }

    const ArraySpecDynamic& dc = *condition.any().cached_spec().dynamic_part;
    const ArraySpecDynamic& dx = *x.cached_spec().dynamic_part;
    const ArraySpecDynamic& dy = *y.cached_spec().dynamic_part;
    // Inputs are listed in the order condition, x, y for both combinations.
    const std::array<BlockLayoutInput, 3> layouts{BlockLayoutInput(dc), BlockLayoutInput(dx), BlockLayoutInput(dy)};
    const std::array<ReadHintInput, 3> hints{ReadHintInput(dc), ReadHintInput(dx), ReadHintInput(dy)};
    const BlockLayout layout = combine_block_layout(layouts);
    const ReadShapeHint hint = combine_elementwise_hints(hints);
    ArraySpecDynamic spec;
    spec.block_shape = layout.block_shape;
    spec.block_shape_fixed_dims = layout.block_shape_fixed_dims;
    spec.read_cost = hint.read_cost;
    spec.read_shape_scale_order = hint.read_shape_scale_order;

    return Where(std::move(condition), std::move(x), std::move(y), std::move(spec));
}

ArrayStorageInfo Where::info() const {
    return ArrayStorageInfo("Where", std::vector<const ArrayStorage*>{&condition_, &x_, &y_});
}

StridedBuf Where::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    const DimDyn& shape = condition_.any().cached_shape();
    const Dtype& dt = x_.cached_dtype();
    check_get_range(shape.span(), index);
    check_out_buf(out, shape.size(), index, dt.itemsize());

    const Extents extents = region_extents(index);
    // A nullptr out lets these reads lend existing memory instead of copying.
    StridedBuf cond = condition_.any().read_data(index, ctx, nullptr);
    StridedBuf ys = y_.read_data(index, ctx, nullptr);
    // The result is the caller's out buffer, or one taken from the pool when out is null.
    StridedBuf result = materialize_out_buf(out, ctx.pool(), extents.span(), dt.itemsize(), dt.alignment().value());
    // x is about to be written over the caller's memory, which may be the
    // very memory the condition or y is lent from.
    if (out != nullptr) {
        // This must run before x is written into result. The condition is detached as bool and y
        // with the shared dtype.
        detach_from(cond, extents.span(), result, extents.span(), elementwise::static_dtype<bool>(), ctx.pool());
        detach_from(ys, extents.span(), result, extents.span(), dt, ctx.pool());
    }
    {
        // The scoped borrow ends before result's strides and data are used below.
        StridedBuf filled = result.borrow_mut();
        x_.read_data(index, ctx, &filled);
    }

    const std::size_t ndim = extents.size();
    const Strides so = checked_strides(result, ndim);
    const Strides sy = checked_strides(ys, ndim);
    const Strides sc = checked_strides(cond, ndim);
    WordVec wo, wy, wc;
    for (std::size_t d = 0; d < ndim; ++d) {
        wo.push_back(static_cast<std::size_t>(so[d]));
        wy.push_back(static_cast<std::size_t>(sy[d]));
        wc.push_back(static_cast<std::size_t>(sc[d]));
    }
    const NdLayout lx{dt.itemsize(), dt.alignment().value()};
    // The condition's layout is one byte with alignment 1, and x and y share one layout.
    const auto it = NdIterUnordered<3>::new_with(extents.span(), {wo.span(), wy.span(), wc.span()},
                                                 {lx, lx, NdLayout{1, 1}}, {true, true, true});

    const WhereBlendRow row = where_blend_row(dt.itemsize(), dt.alignment().value());
    // The contiguous form runs only when all three operands are contiguous. Otherwise the row's
    // strided form runs, and for the byte fallback both forms are blend_bytes.
    const WhereBlendFn fn =
        row.typed && it.contiguous[0] && it.contiguous[1] && it.contiguous[2] ? row.contiguous : row.strided;
    uint8_t* const o = result.data_mut().data();
    const uint8_t* const y = ys.data().data();
    const uint8_t* const c = cond.data().data();
    const std::size_t itemsize = dt.itemsize();
    // Each call gets the run's byte offsets, element count n and per-operand byte strides.
    it.walk([&](const std::array<std::size_t, 3>& off, std::size_t n, const std::array<std::size_t, 3>& st) {
        fn(o + static_cast<std::ptrdiff_t>(off[0]), y + static_cast<std::ptrdiff_t>(off[1]),
           c + static_cast<std::ptrdiff_t>(off[2]), n, st[0], st[1], st[2], itemsize);
    });
    return result;
}

}  // namespace quv
