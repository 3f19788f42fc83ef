// Small pieces shared by the selection nodes that assemble their output from
// several input reads (roll, tile, repeat, concatenate, stack, where): the
// region's extents, writable sub-views of an output buffer, the guard that
// keeps a copy from reading memory it is writing, and the extra axis with
// which tile and repeat expand a read in one copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/dimension.h"
#include "base/dtype.h"
#include "storage/buf.h"
#include "storage/array_spec.h"
#include "base/bitmap.h"
#include "mem/buf_pool.h"
#include "base/inline_vec.h"

namespace quv {

using Extents = InlineVec<std::size_t, NDIM_MAX>;

// end - begin per axis of an already checked request.
Extents region_extents(std::span<const Range> index);

bool has_zero_extent(std::span<const std::size_t> extents) noexcept;

// The checks a read of a node of `shape` starts with, the index first
// (InvalidIndex) and then the out buffer; returns the region's extents.
Extents checked_region(std::span<const uint64_t> shape, std::span<const Range> index, const StridedBuf* out,
                       std::size_t itemsize);

// The output of a region read: `out`, or a new C-order buffer of the
// region's extents from ctx's pool.
StridedBuf region_output(StridedBuf* out, ReadContext& ctx, std::span<const std::size_t> extents, const Dtype& dtype);

// The byte offset of position `pos` along `axis` of a writable buffer:
// pos * stride. A result outside [0, the buffer's byte length] is a broken
// invariant (the region was checked against the buffer) and panics.
std::size_t axis_byte_offset(StridedBuf& buf, std::size_t axis, uint64_t pos);

// A writable view of `buf` from position `pos` along `axis` to the end of
// its bytes, with `buf`'s strides.
StridedBuf sub_view_at(StridedBuf& buf, std::size_t axis, uint64_t pos);
// The same with the given strides.
StridedBuf sub_view_at(StridedBuf& buf, std::size_t axis, uint64_t pos, const Strides& strides);
// A writable view of exactly `len` bytes from position `pos` along `axis`,
// with the given strides (a contiguous piece).
StridedBuf sub_view_exact(StridedBuf& buf, std::size_t axis, uint64_t pos, std::size_t len,
                          const Strides& strides);

// The bytes of `src` from position `pos` along `axis` to the end of its
// bytes (strides may be negative: only the start address matters to a
// copier walking the region with `src`'s strides).
std::span<const uint8_t> source_at(const StridedBuf& src, std::size_t axis, uint64_t pos);

// v with [first, second] in place of v[axis]: one axis split in two, for a
// copy that walks a count axis beside the original one.
template <class V, class T>
V split_axis(const V& v, std::size_t axis, T first, T second) {
    V out;
    for (std::size_t d = 0; d < v.size(); ++d) {
        if (d == axis) {
            out.push_back(first);
            out.push_back(second);
        } else {
            out.push_back(v[d]);
        }
    }
    return out;
}

// Whether the bytes that the elements of a region occupy in one buffer
// (from its first element's address, with its strides and extents) meet
// those of a region in another. Empty regions occupy nothing.
bool regions_overlap(const uint8_t* a, std::span<const int64_t> a_strides, std::span<const std::size_t> a_extents,
                     const uint8_t* b, std::span<const int64_t> b_strides, std::span<const std::size_t> b_extents,
                     std::size_t itemsize);

// When the region `src_extents` held by `src` shares bytes with the region
// `dst_extents` that `dst` will receive, replaces `src` by a C-order copy of
// its region from `pool`.
// Copies into a caller's buffer go through this first: the caller may pass
// memory that one of the node's inputs lends, and a copy must never
// overwrite elements it has still to read.
void detach_from(StridedBuf& src, std::span<const std::size_t> src_extents, StridedBuf& dst,
                 std::span<const std::size_t> dst_extents, const Dtype& dtype, BufferPool& pool);

// The read-shape scale order with `axis` first, then `order` without it.
ScaleOrder axis_first_scale_order(std::size_t axis, std::span<const uint8_t> order);

// `bits` with a cleared bit inserted at `pos`: the bits at `pos` and above
// move up one place and the length grows by one. Panics "assertion failed:
// pos <= self.len() && self.len() < NDIM_MAX" otherwise.
DimBitmap dim_bitmap_insert_cleared(DimBitmap bits, std::size_t pos);

// Saturates to the largest 32-bit value.
inline uint32_t saturate_u32(uint64_t v) noexcept {
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

}  // namespace quv
