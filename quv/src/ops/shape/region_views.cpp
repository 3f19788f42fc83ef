/*
 * Implements the region helpers that the selection nodes share. The out-buffer and index checks
 * give the extents that `region_output` allocates against. `axis_byte_offset` is the bounds guard
 * behind both kinds of writable sub-view. `footprint` turns a strided region into one byte
 * interval; `regions_overlap` compares two such intervals, and `detach_from` uses that result to
 * decide whether a source must be copied before it is written over.
 */
#include "ops/shape/region_views.h"

#include <cstdint>

#include "base/error.h"

namespace quv {

Extents region_extents(std::span<const Range> index) {
    Extents out;
    // Relies on the request already being checked, so begin <= end and the difference never wraps;
    // Range{2, 5} gives 3.
    for (const Range& r : index) out.push_back(static_cast<std::size_t>(r.end - r.begin));
    return out;
}

bool has_zero_extent(std::span<const std::size_t> extents) noexcept {
    for (std::size_t e : extents)
        if (e == 0) return true;
    return false;
}

Extents checked_region(std::span<const uint64_t> shape, std::span<const Range> index, const StridedBuf* out,
                       std::size_t itemsize) {
    check_get_range(shape, index);
    check_out_buf(out, shape.size(), index, itemsize);
    return region_extents(index);
}

StridedBuf region_output(StridedBuf* out, ReadContext& ctx, std::span<const std::size_t> extents, const Dtype& dtype) {
    return materialize_out_buf(out, ctx.pool(), extents, dtype.itemsize(), dtype.alignment().value());
}

std::size_t axis_byte_offset(StridedBuf& buf, std::size_t axis, uint64_t pos) {
    QUV_ASSERT(axis < buf.ndim());
    const std::size_t len = buf.data_mut().size();
    // Position 0 needs no stride and no bounds test: offset 0 is valid even for a buffer of zero
    // bytes.
    if (pos == 0) return 0;
    const int64_t stride = buf.strides()[axis];
    // The 128-bit product cannot overflow for any 64-bit pos and stride, so the range test sees
    // the true offset. A negative stride gives a negative offset and panics. An offset equal to
    // the length is allowed and yields an empty tail; pos 3, stride 16 gives 48, which panics when
    // the buffer holds 40 bytes.
    __int128 off = static_cast<__int128>(pos) * stride;
    if (off < 0 || off > static_cast<__int128>(len)) [[unlikely]]
        panic("axis offset lies outside the output buffer");
    return static_cast<std::size_t>(off);
}

StridedBuf sub_view_at(StridedBuf& buf, std::size_t axis, uint64_t pos) {
    return sub_view_at(buf, axis, pos, buf.strides());
}

StridedBuf sub_view_at(StridedBuf& buf, std::size_t axis, uint64_t pos, const Strides& strides) {
    const std::size_t off = axis_byte_offset(buf, axis, pos);
    std::span<uint8_t> bytes = buf.data_mut();
    // `bytes.size() - off` cannot wrap because `axis_byte_offset` has already bounded off by the
    // length.
    return StridedBuf::view_mut(bytes.data() + off, bytes.size() - off, strides);
}

StridedBuf sub_view_exact(StridedBuf& buf, std::size_t axis, uint64_t pos, std::size_t len,
                          const Strides& strides) {
    const std::size_t off = axis_byte_offset(buf, axis, pos);
    std::span<uint8_t> bytes = buf.data_mut();
    // Compares `len` with the bytes left after off rather than adding to off, so the test itself
    // cannot overflow.
    if (len > bytes.size() - off) [[unlikely]] panic("piece lies outside the output buffer");
    return StridedBuf::view_mut(bytes.data() + off, len, strides);
}

std::span<const uint8_t> source_at(const StridedBuf& src, std::size_t axis, uint64_t pos) {
    const std::span<const uint8_t> bytes = src.data();
    const int64_t off = static_cast<int64_t>(pos) * src.strides()[axis];
    // The span length is the bytes left after off, or 0 when off is negative or past the end; the
    // pointer moves by off in either case.
    const std::size_t rest = off >= 0 && static_cast<uint64_t>(off) <= bytes.size() ? bytes.size() - off : 0;
    return {bytes.data() + off, rest};
}

namespace {

// [lo, hi) in bytes of a region's elements around its first element's address.
struct Footprint {
    __int128 lo;
    __int128 hi;
};

Footprint footprint(const uint8_t* base, std::span<const int64_t> strides, std::span<const std::size_t> extents,
                    std::size_t itemsize) {
    QUV_ASSERT(strides.size() == extents.size());
    // The address is widened to 128 bits so that negative reaches subtracted from it cannot wrap.
    __int128 lo = static_cast<__int128>(reinterpret_cast<std::uintptr_t>(base));
    __int128 hi = lo;
    for (std::size_t d = 0; d < extents.size(); ++d) {
        // `extents[d] - 1` needs a nonzero extent, which `regions_overlap` ensures before calling.
        // Example: base 100, extents {2, 3}, strides {-24, 8}: lo becomes 76 and hi 116, and the
        // result is [76, 124) once itemsize 8 is added.
        const __int128 reach = static_cast<__int128>(extents[d] - 1) * strides[d];
        if (reach < 0) lo += reach; else hi += reach;
    }
    return {lo, hi + static_cast<__int128>(itemsize)};
}

}  // namespace

bool regions_overlap(const uint8_t* a, std::span<const int64_t> a_strides, std::span<const std::size_t> a_extents,
                     const uint8_t* b, std::span<const int64_t> b_strides, std::span<const std::size_t> b_extents,
                     std::size_t itemsize) {
    // Zero itemsize or a zero extent means no bytes are occupied. Returning early also keeps
    // `footprint` from computing extent - 1 on a zero extent.
    if (itemsize == 0 || has_zero_extent(a_extents) || has_zero_extent(b_extents)) return false;
    const Footprint fa = footprint(a, a_strides, a_extents, itemsize);
    const Footprint fb = footprint(b, b_strides, b_extents, itemsize);
    // Two half-open intervals meet exactly when each starts before the other ends. The intervals
    // are bounding ranges, so interleaved regions with no common element still count as
    // overlapping and get copied.
    return fa.lo < fb.hi && fb.lo < fa.hi;
}

void detach_from(StridedBuf& src, std::span<const std::size_t> src_extents, StridedBuf& dst,
                 std::span<const std::size_t> dst_extents, const Dtype& dtype, BufferPool& pool) {
    // A pool loan made for this read shares memory with nothing else.
    if (src.kind() == StridedBuf::Kind::Owned) return;
    const std::span<const uint8_t> from = src.data();
    if (!regions_overlap(from.data(), src.strides().span(), src_extents, dst.data_mut().data(),
                         dst.strides().span(), dst_extents, dtype.itemsize()))
        return;
    // A null out buffer makes `materialize_out_buf` take a fresh C-order buffer from the pool,
    // which shares no memory with dst.
    StridedBuf copy = materialize_out_buf(nullptr, pool, src_extents, dtype.itemsize(), dtype.alignment().value());
    copy.copy_from(from, src.strides().span(), src_extents, dtype);
    // Replacing src means every later read by the caller comes from the private copy.
    src = std::move(copy);
}

ScaleOrder axis_first_scale_order(std::size_t axis, std::span<const uint8_t> order) {
    ScaleOrder out;
    // The axis takes the first slot, so the loop skips it and stops at NDIM_MAX entries; axis 2
    // with order {0, 1, 2, 3} gives {2, 0, 1, 3}.
    out.push_back(static_cast<uint8_t>(axis));
    for (uint8_t d : order) {
        if (d == axis) continue;
        if (out.size() == NDIM_MAX) break;
        out.push_back(d);
    }
    return out;
}

DimBitmap dim_bitmap_insert_cleared(DimBitmap bits, std::size_t pos) {
    if (!(pos <= bits.len && bits.len < NDIM_MAX)) [[unlikely]]
        panic("assertion failed: pos <= self.len() && self.len() < NDIM_MAX");
    // The length check bounds pos below 8, so the shift is defined. Example: bits 0b1011, len 4,
    // pos 2: low 0b11, high 0b10000, result 0b10011 with length 5.
    const unsigned low_mask = (1u << pos) - 1u;
    const unsigned low = bits.bits & low_mask;
    const unsigned high = (static_cast<unsigned>(bits.bits) & ~low_mask) << 1;
    return DimBitmap{static_cast<uint8_t>(low | high), static_cast<uint8_t>(bits.len + 1)};
}

}  // namespace quv
