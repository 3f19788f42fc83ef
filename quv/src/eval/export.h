// Export of an array region into one buffer, tile by tile, so that no single
// read exceeds the array's read budget. Each tile is read by the storage
// straight into its window of the output; the export copies nothing itself.
#pragma once

#include <span>

#include "base/dimension.h"
#include "storage/buf.h"
#include "storage/core_trait.h"

namespace quv {

// Reads region (at least ndim ranges; the first ndim are used) of `array`
// into `out`, or into a new C-order pool buffer of the region's shape when
// `out` is null, and returns that buffer (a caller's buffer as a writable
// view). D is Dim<1..4> or DimDyn and must match the array's ndim.
//
// Tiles form the grid of the array spec's read shape anchored at index 0 and are
// read in C order. The first read error is thrown after the earlier tiles
// have been written; a pool buffer made here then goes back to its pool.
// The region must lie inside the array (begin <= end everywhere) and the item
// size must be non-zero: the caller has checked both. A caller's buffer that
// cannot hold the region is refused with check_out_buf's errors before any
// tile is read.
template <class D>
StridedBuf to_ndarray_buf_slow(const ArrayStorage& array, std::span<const Range> region, ReadContext& ctx,
                               StridedBuf* out);

extern template StridedBuf to_ndarray_buf_slow<Dim<1>>(const ArrayStorage&, std::span<const Range>, ReadContext&,
                                                       StridedBuf*);
extern template StridedBuf to_ndarray_buf_slow<Dim<2>>(const ArrayStorage&, std::span<const Range>, ReadContext&,
                                                       StridedBuf*);
extern template StridedBuf to_ndarray_buf_slow<Dim<3>>(const ArrayStorage&, std::span<const Range>, ReadContext&,
                                                       StridedBuf*);
extern template StridedBuf to_ndarray_buf_slow<Dim<4>>(const ArrayStorage&, std::span<const Range>, ReadContext&,
                                                       StridedBuf*);
extern template StridedBuf to_ndarray_buf_slow<DimDyn>(const ArrayStorage&, std::span<const Range>, ReadContext&,
                                                       StridedBuf*);

}  // namespace quv
