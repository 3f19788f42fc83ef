// Shapes: the dynamic-rank `DimDyn` (at most NDIM_MAX extents) and the
// fixed-rank `Dim<N>` for N = 1..4, with the checks that guard them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/error.h"
#include "base/inline_vec.h"

namespace quv {

inline constexpr std::size_t NDIM_MAX = 8;

using DimDyn = InlineVec<uint64_t, NDIM_MAX>;
// Byte strides, one per dimension; may be negative or zero.
using Strides = InlineVec<int64_t, NDIM_MAX>;

template <std::size_t N>
using Dim = std::array<uint64_t, N>;

// One half-open range per axis of a read request.
struct Range {
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t len() const noexcept { return end - begin; }
    friend bool operator==(const Range&, const Range&) = default;
};
using RangeDyn = InlineVec<Range, NDIM_MAX>;

// C-order byte strides of a region: the last is itemsize, each earlier one
// the next times the next extent. Callers have checked the byte size.
inline Strides c_order_strides(std::span<const std::size_t> shape, std::size_t itemsize) {
    Strides strides = Strides::filled(shape.size(), 0);
    std::size_t s = itemsize;
    for (std::size_t d = shape.size(); d-- > 0;) {
        strides[d] = static_cast<int64_t>(s);
        s *= shape[d];
    }
    return strides;
}

// The number of pieces of `b` that cover `a` (b > 0); never overflows.
constexpr uint64_t ceil_div(uint64_t a, uint64_t b) noexcept { return a / b + (a % b != 0 ? 1 : 0); }

// ---- Checks ------------------------------------------------------------

// A shape of `ndim` extents must fit in a DimDyn; "Too many dimensions"
// (TooManyDimensions) otherwise.
inline void check_ndim(std::size_t ndim) {
    if (ndim > NDIM_MAX) [[unlikely]] throw check_dim_fail(ndim);
}

// A shape from outside as a DimDyn, refused with check_ndim when too long.
inline DimDyn dim_dyn_from_slice(std::span<const uint64_t> shape) {
    check_ndim(shape.size());
    DimDyn out;
    out.extend(shape.begin(), shape.end());
    return out;
}

// A shape slice taken as DimDyn or Dim<N> where a wrong length is a broken
// invariant: assert_dim<DimDyn>(s), assert_dim<Dim<3>>(s). Panics.
template <class D>
D assert_dim(std::span<const uint64_t> shape);

template <>
inline DimDyn assert_dim<DimDyn>(std::span<const uint64_t> shape) {
    if (shape.size() > NDIM_MAX) [[unlikely]] assert_dim_fail(shape.size());
    DimDyn out;
    out.extend(shape.begin(), shape.end());
    return out;
}

namespace detail {
template <std::size_t N>
Dim<N> assert_fixed_dim(std::span<const uint64_t> shape) {
    static_assert(N >= 1 && N <= 4, "fixed-rank shapes have 1 to 4 dimensions");
    if (shape.size() != N) [[unlikely]] assert_dim_fail(shape.size(), N);
    Dim<N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = shape[i];
    return out;
}
}  // namespace detail

template <>
inline Dim<1> assert_dim<Dim<1>>(std::span<const uint64_t> shape) { return detail::assert_fixed_dim<1>(shape); }
template <>
inline Dim<2> assert_dim<Dim<2>>(std::span<const uint64_t> shape) { return detail::assert_fixed_dim<2>(shape); }
template <>
inline Dim<3> assert_dim<Dim<3>>(std::span<const uint64_t> shape) { return detail::assert_fixed_dim<3>(shape); }
template <>
inline Dim<4> assert_dim<Dim<4>>(std::span<const uint64_t> shape) { return detail::assert_fixed_dim<4>(shape); }

// A read request (one range per dimension) must fit the shape: as many
// ranges as dimensions, and in each dimension begin <= end <= extent. The
// first failing dimension is reported (InvalidIndex).
inline void check_get_range(std::span<const uint64_t> shape, std::span<const Range> ranges) {
    if (ranges.size() != shape.size()) [[unlikely]] throw get_range_fail_ndim(ranges.size(), shape.size());
    for (std::size_t d = 0; d < shape.size(); ++d) {
        const Range r = ranges[d];
        if (r.end < r.begin || r.end > shape[d]) [[unlikely]] throw check_range_fail(r.begin, r.end, d, shape[d]);
    }
}

}  // namespace quv
