#include "eval/export.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "nd/iter/tiles.h"
#include "storage/region_memo.h"

namespace quv {

namespace {

// Reads one tile into its window of the output: the bytes from the window's
// first element to the output's end, with the output's strides.
struct TileReader {
    const ArrayStorage& array;
    ReadContext& ctx;
    std::span<const Range> region;  // ndim ranges
    std::span<uint8_t> bytes;       // the output's writable bytes
    const Strides& strides;

    void read(std::span<const Range> tile) const {
        int64_t offset = 0;
        for (std::size_t d = 0; d < region.size(); ++d) {
            int64_t step = 0;
            // The output was checked to hold the region, so these cannot
            // overflow or leave it; a failure is a broken invariant.
            const auto rel = static_cast<int64_t>(tile[d].begin - region[d].begin);
            QUV_ASSERT(!__builtin_mul_overflow(rel, strides[d], &step));
            QUV_ASSERT(!__builtin_add_overflow(offset, step, &offset));
        }
        QUV_ASSERT(offset >= 0 && static_cast<uint64_t>(offset) <= bytes.size());
        StridedBuf window = StridedBuf::view_mut(bytes.data() + offset, bytes.size() - offset, strides);
        // The result only views the window; dropping it releases nothing.
        array.read_data(tile, ctx, &window);
    }
};

// The tile shape of a region: the array spec's read shape scaled into the
// array's read budget, the grid anchored at index 0.
DimDyn tile_shape(const ArrayStorage& array, std::span<const uint64_t> extents, std::size_t itemsize) {
    const ArraySpec spec = array.spec();
    const ReadSize read_size = spec.read_size();
    const uint64_t min_elems = std::max<uint64_t>(read_size.min / itemsize, 1);
    const uint64_t max_elems = std::max<uint64_t>(read_size.max / itemsize, 1);
    return spec.read_shape_scale_dims(extents, array.shape(), min_elems, max_elems);
}

// The node under any pass-through adapters (handles, static types).
const ArrayStorage& through_adapters(const ArrayStorage* node) {
    for (;;) {
        const ArrayStorageInfo info = node->info();
        if (info.kind() != NodeKind::PassThrough || info.inputs().size() != 1) return *node;
        node = info.inputs()[0];
    }
}

}  // namespace

namespace {

// Depth of fused nodes followed before giving up (tiles are always right).
constexpr int FUSED_DEPTH_MAX = 8;

bool is_single_pass(const ArrayStorage& node) { return node.info().kind() == NodeKind::SinglePass; }

// Whether a read of `node` without an out buffer, past pass-through
// adapters, hands over one value repeated with every stride 0, whatever the
// region: a scalar leaf, or a marked single pass whose every input does (the
// pass keeps only the axes along which some leaf varies, here none, so a
// cast of a scalar is computed for one element).
bool repeats_one_value(const ArrayStorage& node, int depth) {
    if (depth > FUSED_DEPTH_MAX) return false;
    const ArrayStorage& n = through_adapters(&node);
    // The info owns the input list: keep it alive through the loop.
    const ArrayStorageInfo info = n.info();
    if (info.kind() == NodeKind::Scalar) return true;
    if (!is_single_pass(n) || info.inputs().empty()) return false;
    for (const ArrayStorage* input : info.inputs())
        if (!repeats_one_value(*input, depth + 1)) return false;
    return true;
}

// Whether `node` is a marked single pass whose inputs are fused marked nodes
// of the same kind, or lend views past pass-through adapters: caller memory,
// or one repeated value.
bool fused_over_views(const ArrayStorage& node, int depth) {
    if (depth > FUSED_DEPTH_MAX || !is_single_pass(node)) return false;
    const ArrayStorageInfo info = node.info();
    for (const ArrayStorage* input : info.inputs()) {
        // Held directly (no adapter), a marked input is part of this pass.
        if (is_single_pass(*input)) {
            if (!fused_over_views(*input, depth + 1)) return false;
            continue;
        }
        const ArrayStorage& leaf = through_adapters(input);
        if (leaf.info().kind() == NodeKind::Plain || repeats_one_value(leaf, depth + 1)) continue;
        return false;
    }
    return true;
}

}  // namespace

// A chain of operations through handles reads its inner nodes into buffers
// of the read's size, so it keeps its tiles; a single pass over views has no
// such buffer, and one read of the whole region gives the tiles' bytes
// without their short rows.
bool reads_views_in_one_pass(const ArrayStorage& root) { return fused_over_views(through_adapters(&root), 0); }

template <class D>
StridedBuf to_ndarray_buf_slow(const ArrayStorage& array, std::span<const Range> region, ReadContext& ctx,
                               StridedBuf* out) {
    const std::size_t ndim = array.shape().size();
    if constexpr (is_fixed_dim_v<D>) QUV_ASSERT(ndim == std::tuple_size_v<D>);
    QUV_ASSERT(region.size() >= ndim);
    region = region.first(ndim);

    const Dtype& dtype = array.dtype();
    const std::size_t itemsize = dtype.itemsize();
    QUV_ASSERT(itemsize != 0);

    DimDyn extents;
    for (const Range& r : region) {
        QUV_ASSERT(r.begin <= r.end);
        extents.push_back(r.end - r.begin);
    }
    // A caller's buffer too small for the region would make a later tile's
    // window start past its end; refuse it before any tile is written.
    check_out_buf(out, ndim, region, itemsize);
    StridedBuf result = materialize_out_buf(out, ctx.pool(), extents.span(), dtype.itemsize(),
                                            dtype.alignment().value());
    for (uint64_t e : extents)
        if (e == 0) return result;

    // The window offsets use the output's own strides; a read-only view here
    // is a broken invariant (materialize_out_buf made a writable buffer).
    const TileReader reader{array, ctx, region, result.data_mut(), result.strides()};
    for_each_tile(region, tile_shape(array, extents.span(), itemsize).span(),
                  [&](std::span<const Range> tile, std::span<const uint64_t>) { reader.read(tile); });
    return result;
}

template StridedBuf to_ndarray_buf_slow<Dim<1>>(const ArrayStorage&, std::span<const Range>, ReadContext&,
                                                StridedBuf*);
template StridedBuf to_ndarray_buf_slow<Dim<2>>(const ArrayStorage&, std::span<const Range>, ReadContext&,
                                                StridedBuf*);
template StridedBuf to_ndarray_buf_slow<Dim<3>>(const ArrayStorage&, std::span<const Range>, ReadContext&,
                                                StridedBuf*);
template StridedBuf to_ndarray_buf_slow<Dim<4>>(const ArrayStorage&, std::span<const Range>, ReadContext&,
                                                StridedBuf*);
template StridedBuf to_ndarray_buf_slow<DimDyn>(const ArrayStorage&, std::span<const Range>, ReadContext&,
                                                StridedBuf*);

void read_region_into(const ArrayStorageAny& array, std::span<const Range> region, StridedBuf& dst,
                      ReadContext& ctx) {
    const std::size_t ndim = array.cached_shape().size();
    const std::size_t itemsize = array.cached_dtype().itemsize();
    check_get_range(array.cached_shape().span(), region);
    check_out_buf(&dst, ndim, region, itemsize);

    uint64_t count = 1;
    for (const Range& r : region) {
        if (__builtin_mul_overflow(count, r.end - r.begin, &count)) count = UINT64_MAX;
    }
    const ArraySpec spec = array.cached_spec();
    const uint64_t budget = itemsize == 0 ? UINT64_MAX : std::max<uint64_t>(1, spec.read_size().min / itemsize);
    if (is_in_memory_tag(spec.storage_tag) || count <= budget || reads_views_in_one_pass(array)) {
        StridedBuf result = array.read_data(region, ctx, &dst);
        return;  // the result views dst; releasing it frees nothing
    }
    switch (ndim) {
        case 1: (void)to_ndarray_buf_slow<Dim<1>>(array, region, ctx, &dst); break;
        case 2: (void)to_ndarray_buf_slow<Dim<2>>(array, region, ctx, &dst); break;
        case 3: (void)to_ndarray_buf_slow<Dim<3>>(array, region, ctx, &dst); break;
        case 4: (void)to_ndarray_buf_slow<Dim<4>>(array, region, ctx, &dst); break;
        default: (void)to_ndarray_buf_slow<DimDyn>(array, region, ctx, &dst); break;
    }
}

void export_region(const ArrayStorageAny& array, std::span<const Range> region, StridedBuf& dst, ReadContext& ctx,
                   std::vector<const void*> repeated_tables, bool streaming, bool may_repeat_regions) {
    // A fresh array is not streamed into: its pages are zeroed by the first
    // store into them, which leaves them cached for the plain store that
    // follows.
    const StreamScope stream(ctx, streaming ? dst.data() : std::span<const uint8_t>());
    // An input that the expression reads more than once is decoded once per
    // region, not once per use.
    std::optional<BlockMemoScope> memo;
    if (!repeated_tables.empty()) memo.emplace(ctx, std::move(repeated_tables));
    // A node that feeds several others, or a reduction that several tiles
    // ask for the same region, is computed once per region.
    std::optional<RegionMemoScope> kept_regions;
    if (may_repeat_regions) kept_regions.emplace(ctx, array);
    read_region_into(array, region, dst, ctx);
}

}  // namespace quv
