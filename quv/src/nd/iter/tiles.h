// The one walk over the tiles of a box that every tiled loop uses: the
// export of a region, the reduction engine and the block encoder. A tile is
// a cell of the grid of tile-shaped boxes anchored at index 0 of every axis,
// clipped to the box; the walk runs the block iterator over the cells that
// meet the box, in C order (last axis fastest).
//
// Before each tile the walk calls check_interrupt(), so every long tiled
// loop stops for an interrupt within one tile of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/dimension.h"
#include "base/error.h"
#include "base/interrupt.h"
#include "nd/iter/block.h"
#include "nd/iter/nd.h"

namespace quv {

// Calls f(tile, cell) for every tile of `box` with the tile shape `tile`
// (no extent 0 where the box is not empty): `tile` the tile's ranges, `cell` its grid position (the
// tile numbers per axis). An empty box yields no tile, a box of no axes one
// (empty) tile. An exception of f or of the interrupt check ends the walk.
template <class F>
void for_each_tile(std::span<const Range> box, std::span<const uint64_t> tile, F&& f) {
    const std::size_t ndim = box.size();
    QUV_ASSERT(tile.size() == ndim);
    for (const Range& r : box) {
        QUV_ASSERT(r.begin <= r.end);
        if (r.begin == r.end) return;
    }
    DimDyn begin, end, first, last;
    for (std::size_t d = 0; d < ndim; ++d) {
        const Range r = box[d];
        QUV_ASSERT(tile[d] != 0);
        begin.push_back(r.begin);
        end.push_back(r.end);
        first.push_back(r.begin / tile[d]);
        last.push_back(ceil_div(r.end, tile[d]));
    }
    auto it = with_block_offset_size_ext(NdIterBuilder<DimDyn>(first, last), begin.span(), end.span(), tile).build();
    RangeDyn ranges = RangeDyn::filled(ndim, Range{});
    for (; !it.done(); it.advance()) {
        check_interrupt();
        const DimDyn& cell = it.index();
        const auto part = it.item();
        for (std::size_t d = 0; d < ndim; ++d) {
            // Inside the box, so neither sum can overflow.
            const uint64_t lo = cell[d] * tile[d] + part.offset[d];
            ranges[d] = Range{lo, lo + part.size[d]};
        }
        f(std::span<const Range>(ranges.span()), std::span<const uint64_t>(cell.span()));
    }
}

}  // namespace quv
