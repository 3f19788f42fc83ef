// Shapes: the dynamic-rank `DimDyn` (at most NDIM_MAX extents) and the
// fixed-rank `Dim<N>` for N = 1..4, with the checks that guard them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "error.h"
#include "util/inline_vec.h"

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

}  // namespace quv
