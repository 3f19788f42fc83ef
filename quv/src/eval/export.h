// Export of an array region into one buffer: in one read, or tile by tile so
// that no single read exceeds the array's read budget. Each tile is read by
// the storage straight into its window of the output; the export copies
// nothing itself.
#pragma once

#include <span>
#include <vector>

#include "base/dimension.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"

namespace quv {

// Reads `region` of `array` into `dst` with the context: one read when the
// array is an in-memory leaf, the region fits one read budget, or the array
// is one elementwise pass over inputs that lend views (nothing in it sized by
// the read), tile by tile (to_ndarray_buf_slow) otherwise. The region and dst are checked
// first (the errors of check_get_range and check_out_buf); then the first
// read error is thrown as it is.
void read_region_into(const ArrayStorageAny& array, std::span<const Range> region, StridedBuf& dst,
                      ReadContext& ctx);

// Whether a read of `root` is one elementwise pass whose inputs all lend
// views (plain caller memory, a repeated scalar or a single pass over
// repeated values such as a cast of a scalar), past pass-through adapters:
// nothing in it is sized by the read, so read_region_into reads any region of
// it in one piece.
bool reads_views_in_one_pass(const ArrayStorage& root);

// One evaluation of an export: read_region_into, with the decoded blocks of
// `repeated_tables` (the block-compressed leaves the expression reads more
// than once, see scan_graph) kept for its length, `dst` made the context's
// stream target when `streaming` (a caller's buffer written once and read
// later: its loops store around the caches), and the regions of shared
// nodes and reductions kept for its length (RegionMemoScope) unless the
// caller knows that no region is asked for twice (`may_repeat_regions`
// false, see ReadWork), which spares the walk that finds them.
void export_region(const ArrayStorageAny& array, std::span<const Range> region, StridedBuf& dst, ReadContext& ctx,
                   std::vector<const void*> repeated_tables, bool streaming, bool may_repeat_regions = true);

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
