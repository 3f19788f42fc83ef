#include "ops/reduce/reduce_driver.h"

#include <algorithm>

#include "base/error.h"
#include "nd/iter/tiles.h"
#include "storage/layout_hints.h"

namespace quv {

DimDyn reduction_tile_shape(std::span<const uint64_t> box_extents, std::span<const uint64_t> input_shape,
                            const ReducedAxes& reduced_axes, const ArraySpec& spec, std::size_t itemsize) {
    const std::size_t n = input_shape.size();
    if (itemsize == 0) [[unlikely]] panic("attempt to divide by zero");
    const ReadSize rs = spec.read_size();
    const uint64_t min_elems = std::max<uint64_t>(1, rs.min / itemsize);
    const uint64_t max_elems = std::max<uint64_t>(1, rs.max / itemsize);
    const BlockShape& blocks = spec.block_shape();
    QUV_ASSERT(blocks.size() >= n && reduced_axes.size() >= n);
    DimDyn shape;
    for (std::size_t d = 0; d < n; ++d) shape.push_back(blocks[d]);
    // Reduced axes first: a tile grows along what folds into the same cells
    // before it takes in more cells.
    ScaleOrder order;
    for (std::size_t d = n; d-- > 0;)
        if (reduced_axes[d]) order.push_back(static_cast<uint8_t>(d));
    for (std::size_t d = n; d-- > 0;)
        if (!reduced_axes[d]) order.push_back(static_cast<uint8_t>(d));
    scale_read_shape(shape.span(), box_extents, input_shape, min_elems, max_elems, order.span());
    return shape;
}

namespace {

// The part of the input that the requested output region folds: a reduced
// axis whole, a kept axis the requested range.
struct InputBox {
    RangeDyn box;
    InlineVec<uint64_t, NDIM_MAX> extents;
    // Per input axis: the step of the reduced position (the C-order index
    // among the reduced axes of the box); 0 on a kept axis.
    WordExtents reduced_strides;
    // Input elements folded into every state: the product of the reduced
    // extents.
    uint64_t reduced_count = 1;
};

InputBox input_box(std::span<const uint64_t> in_shape, const ReducedAxes& reduced_axes, std::span<const Range> ranges) {
    const std::size_t in_ndim = in_shape.size();
    InputBox b;
    std::size_t next_kept = 0;
    for (std::size_t d = 0; d < in_ndim; ++d) {
        if (reduced_axes[d]) {
            b.box.push_back(Range{0, in_shape[d]});
            b.reduced_count *= in_shape[d];
        } else {
            QUV_ASSERT(next_kept < ranges.size());
            b.box.push_back(ranges[next_kept++]);
        }
        b.extents.push_back(b.box.back().len());
    }
    b.reduced_strides = WordExtents::filled(in_ndim, 0);
    std::size_t p = 1;
    for (std::size_t d = in_ndim; d-- > 0;) {
        if (!reduced_axes[d]) continue;
        b.reduced_strides[d] = p;
        p *= static_cast<std::size_t>(b.extents[d]);
    }
    return b;
}

// Where the accumulator states live while the tiles are folded.
struct StateStore {
    PoolBuf loan;  // empty when the states live in the output
    std::span<uint8_t> states;
    ByteStrides strides;  // per output axis
};

// The states live in the output itself when a state is an output element
// in size and the output memory suits the state's alignment; otherwise in a
// C-order pool buffer of the region's shape.
StateStore state_store(StridedBuf& out_buf, const Dtype& out_dtype, std::size_t state_size, std::size_t state_align,
                       const WordExtents& region, std::size_t region_elems, ReadContext& ctx) {
    std::span<uint8_t> out_bytes = out_buf.data_mut();
    const Strides& out_strides = out_buf.strides();
    const uint16_t out_align = out_dtype.alignment().value();
    bool in_place = state_size == out_dtype.itemsize() && state_align <= out_align &&
                    reinterpret_cast<uintptr_t>(out_bytes.data()) % out_align == 0;
    for (int64_t s : out_strides) in_place = in_place && static_cast<uint64_t>(s) % out_align == 0;
    StateStore store;
    if (in_place) {
        store.states = out_bytes;
        for (int64_t s : out_strides) store.strides.push_back(static_cast<std::ptrdiff_t>(s));
    } else {
        store.loan = ctx.pool().get(region_elems * state_size, static_cast<uint16_t>(state_align));
        store.states = std::span<uint8_t>(store.loan.data(), store.loan.size());
        for (int64_t s : c_order_strides(region.span(), state_size))
            store.strides.push_back(static_cast<std::ptrdiff_t>(s));
    }
    return store;
}

// Per input axis: the state stride of the output axis a kept axis becomes;
// 0 on a reduced axis.
ByteStrides cell_strides_of(const ReducedAxes& reduced_axes, std::size_t in_ndim, const ByteStrides& state_strides) {
    ByteStrides cell_strides;
    std::size_t k = 0;
    for (std::size_t d = 0; d < in_ndim; ++d) {
        if (reduced_axes[d]) {
            cell_strides.push_back(0);
        } else {
            QUV_ASSERT(k < state_strides.size());
            cell_strides.push_back(state_strides[k++]);
        }
    }
    return cell_strides;
}

// Reads the input box tile by tile and hands each tile to the callback.
// Outer tiles cover whole reduced axes, so they are the groups of cells that
// one tile of the kept axes covers; inner tiles cut such a group along the
// reduced axes, in C order, so the tile holding every cell's reduced
// position 0 comes first.
void fold_tiles(const ArrayStorage& input, const InputBox& in, const ReducedAxes& reduced_axes,
                std::span<const uint64_t> tile_shape, std::span<uint8_t> states, const ByteStrides& cell_strides,
                const ReduceTileFn& reduce_tile, ReadContext& ctx) {
    const std::span<const uint64_t> in_shape = input.shape();
    const std::size_t in_ndim = in_shape.size();
    InlineVec<uint64_t, NDIM_MAX> outer_step;
    for (std::size_t d = 0; d < in_ndim; ++d)
        outer_step.push_back(reduced_axes[d] ? std::max<uint64_t>(1, in_shape[d]) : tile_shape[d]);

    for_each_tile(in.box.span(), outer_step.span(), [&](std::span<const Range> group, std::span<const uint64_t>) {
        for_each_tile(group, tile_shape, [&](std::span<const Range> tile, std::span<const uint64_t>) {
            StridedBuf buf = input.read_data(tile, ctx, nullptr);
            std::size_t offset = 0;
            std::size_t pos = 0;
            ReduceTileArgs args;
            for (std::size_t d = 0; d < in_ndim; ++d) {
                const std::size_t rel = static_cast<std::size_t>(tile[d].begin - in.box[d].begin);
                offset += rel * static_cast<std::size_t>(cell_strides[d]);
                pos += rel * in.reduced_strides[d];
                args.tile_shape.push_back(static_cast<std::size_t>(tile[d].len()));
            }
            args.tile = std::move(buf);
            QUV_ASSERT(offset <= states.size());
            args.states = states.subspan(offset);
            args.cell_strides = cell_strides;
            args.reduced_strides = in.reduced_strides;
            args.reduced_pos = static_cast<uint64_t>(pos);
            reduce_tile(std::move(args));
        });
    });
}

}  // namespace

StridedBuf read_data_impl(const ArrayStorage& input, std::span<const uint64_t> out_shape, const Dtype& out_dtype,
                          std::size_t state_size, std::size_t state_align, const ReducedAxes& reduced_axes,
                          const ReduceTileFn& reduce_tile, const FinalizeFn& finalize, std::span<const Range> ranges,
                          ReadContext& ctx, StridedBuf* out) {
    // The request, and the output it goes to.
    const std::size_t out_ndim = out_shape.size();
    check_get_range(out_shape, ranges);
    check_out_buf(out, out_ndim, ranges, out_dtype.itemsize());
    if (out_ndim > NDIM_MAX) [[unlikely]] panic("assertion failed: ndim <= NDIM_MAX");
    WordExtents region;
    std::size_t region_elems = 1;
    for (const Range& r : ranges) {
        region.push_back(static_cast<std::size_t>(r.len()));
        region_elems *= static_cast<std::size_t>(r.len());
    }
    StridedBuf out_buf =
        materialize_out_buf(out, ctx.pool(), region.span(), out_dtype.itemsize(), out_dtype.alignment().value());
    if (region_elems == 0) return out_buf;

    // What of the input it folds, and in which tiles.
    const std::span<const uint64_t> in_shape = input.shape();
    const std::size_t in_ndim = in_shape.size();
    if (in_ndim > NDIM_MAX) [[unlikely]] panic("assertion failed: ndim <= NDIM_MAX");
    QUV_ASSERT(reduced_axes.size() >= in_ndim);
    const InputBox in = input_box(in_shape, reduced_axes, ranges);
    const DimDyn tile_shape =
        reduction_tile_shape(in.extents.span(), in_shape, reduced_axes, input.spec(), input.dtype().itemsize());

    // Fold every tile into the states, then finish them into the output.
    StateStore store = state_store(out_buf, out_dtype, state_size, state_align, region, region_elems, ctx);
    const ByteStrides cell_strides = cell_strides_of(reduced_axes, in_ndim, store.strides);
    fold_tiles(input, in, reduced_axes, tile_shape.span(), store.states, cell_strides, reduce_tile, ctx);

    FinalizeStateArgs fin;
    fin.shape = region;
    fin.state_strides = store.strides;
    for (int64_t s : out_buf.strides()) fin.out_strides.push_back(static_cast<std::ptrdiff_t>(s));
    fin.states = store.states.data();
    fin.out = out_buf.data_mut().data();
    fin.reduced_count = in.reduced_count;
    finalize(std::move(fin));
    return out_buf;
}

}  // namespace quv
