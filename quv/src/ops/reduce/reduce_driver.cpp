#include "ops/reduce/reduce_driver.h"

#include <algorithm>

#include "base/error.h"
#include "storage/layout_hints.h"

namespace quv {

namespace {

// Calls f(tile) for every tile of the grid with steps `step` (anchored at
// index 0 of every axis) that meets `box`, clipped to the box, in C order
// (last axis fastest). An empty box yields no tile.
template <class F>
void for_each_grid_tile(std::span<const Range> box, std::span<const uint64_t> step, F&& f) {
    const std::size_t n = box.size();
    InlineVec<uint64_t, NDIM_MAX> first, limit, g;
    for (std::size_t d = 0; d < n; ++d) {
        const uint64_t t = step[d];
        const Range r = box[d];
        if (r.begin == r.end) return;
        first.push_back(r.begin / t);
        limit.push_back(r.end / t + (r.end % t != 0 ? 1 : 0));
    }
    g = first;
    RangeDyn tile = RangeDyn::filled(n, Range{});
    for (;;) {
        for (std::size_t d = 0; d < n; ++d) {
            tile[d] = Range{std::max(g[d] * step[d], box[d].begin), std::min((g[d] + 1) * step[d], box[d].end)};
        }
        f(std::span<const Range>(tile.span()));
        std::size_t d = n;
        for (;;) {
            if (d == 0) return;
            --d;
            if (++g[d] < limit[d]) break;
            g[d] = first[d];
        }
    }
}

}  // namespace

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

StridedBuf read_data_impl(const ArrayStorage& input, std::span<const uint64_t> out_shape, const Dtype& out_dtype,
                          std::size_t state_size, std::size_t state_align, const ReducedAxes& reduced_axes,
                          const ReduceTileFn& reduce_tile, const FinalizeFn& finalize, std::span<const Range> ranges,
                          ReadContext& ctx, StridedBuf* out) {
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

    // The input box: a reduced axis whole, a kept axis the requested range.
    const std::span<const uint64_t> in_shape = input.shape();
    const std::size_t in_ndim = in_shape.size();
    if (in_ndim > NDIM_MAX) [[unlikely]] panic("assertion failed: ndim <= NDIM_MAX");
    QUV_ASSERT(reduced_axes.size() >= in_ndim);
    RangeDyn box;
    InlineVec<uint64_t, NDIM_MAX> box_extents;
    std::size_t next_kept = 0;
    uint64_t reduced_count = 1;
    for (std::size_t d = 0; d < in_ndim; ++d) {
        if (reduced_axes[d]) {
            box.push_back(Range{0, in_shape[d]});
            reduced_count *= in_shape[d];
        } else {
            QUV_ASSERT(next_kept < ranges.size());
            box.push_back(ranges[next_kept++]);
        }
        box_extents.push_back(box.back().len());
    }
    WordExtents reduced_strides = WordExtents::filled(in_ndim, 0);
    {
        std::size_t p = 1;
        for (std::size_t d = in_ndim; d-- > 0;) {
            if (!reduced_axes[d]) continue;
            reduced_strides[d] = p;
            p *= static_cast<std::size_t>(box_extents[d]);
        }
    }

    const ArraySpec in_spec = input.spec();
    const std::size_t in_itemsize = input.dtype().itemsize();
    const DimDyn tile_shape = reduction_tile_shape(box_extents.span(), in_shape, reduced_axes, in_spec, in_itemsize);
    InlineVec<uint64_t, NDIM_MAX> outer_step;
    for (std::size_t d = 0; d < in_ndim; ++d) {
        outer_step.push_back(reduced_axes[d] ? std::max<uint64_t>(1, in_shape[d]) : tile_shape[d]);
    }

    // The states live in the output itself when a state is an output
    // element in size and the output memory suits the state's alignment.
    std::span<uint8_t> out_bytes = out_buf.data_mut();
    const Strides& out_strides = out_buf.strides();
    const uint16_t out_align = out_dtype.alignment().value();
    bool in_place = state_size == out_dtype.itemsize() && state_align <= out_align &&
                    reinterpret_cast<uintptr_t>(out_bytes.data()) % out_align == 0;
    for (int64_t s : out_strides) in_place = in_place && static_cast<uint64_t>(s) % out_align == 0;
    PoolBuf state_loan;
    std::span<uint8_t> states;
    ByteStrides state_strides;
    if (in_place) {
        states = out_bytes;
        for (int64_t s : out_strides) state_strides.push_back(static_cast<std::ptrdiff_t>(s));
    } else {
        state_loan = ctx.pool().get(region_elems * state_size, static_cast<uint16_t>(state_align));
        states = std::span<uint8_t>(state_loan.data(), state_loan.size());
        for (int64_t s : c_order_strides(region.span(), state_size)) state_strides.push_back(static_cast<std::ptrdiff_t>(s));
    }

    ByteStrides cell_strides;
    {
        std::size_t k = 0;
        for (std::size_t d = 0; d < in_ndim; ++d) {
            if (reduced_axes[d]) {
                cell_strides.push_back(0);
            } else {
                QUV_ASSERT(k < state_strides.size());
                cell_strides.push_back(state_strides[k++]);
            }
        }
    }

    // Outer tiles cover whole reduced axes, so they are the groups of cells
    // that one tile of the kept axes covers; inner tiles cut such a group
    // along the reduced axes, in C order, so the tile holding every cell's
    // reduced position 0 comes first.
    for_each_grid_tile(box.span(), outer_step.span(), [&](std::span<const Range> group) {
        for_each_grid_tile(group, tile_shape.span(), [&](std::span<const Range> tile) {
            StridedBuf buf = input.read_data(tile, ctx, nullptr);
            std::size_t offset = 0;
            std::size_t pos = 0;
            ReduceTileArgs args;
            for (std::size_t d = 0; d < in_ndim; ++d) {
                const std::size_t rel = static_cast<std::size_t>(tile[d].begin - box[d].begin);
                offset += rel * static_cast<std::size_t>(cell_strides[d]);
                pos += rel * reduced_strides[d];
                args.tile_shape.push_back(static_cast<std::size_t>(tile[d].len()));
            }
            args.tile = std::move(buf);
            QUV_ASSERT(offset <= states.size());
            args.states = states.subspan(offset);
            args.cell_strides = cell_strides;
            args.reduced_strides = reduced_strides;
            args.reduced_pos = static_cast<uint64_t>(pos);
            reduce_tile(std::move(args));
        });
    });

    FinalizeStateArgs fin;
    fin.shape = region;
    fin.state_strides = state_strides;
    for (int64_t s : out_strides) fin.out_strides.push_back(static_cast<std::ptrdiff_t>(s));
    fin.states = states.data();
    fin.out = out_bytes.data();
    fin.reduced_count = reduced_count;
    finalize(std::move(fin));
    return out_buf;
}

}  // namespace quv
