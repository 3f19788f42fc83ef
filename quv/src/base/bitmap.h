// A per-dimension bit set of two bytes: bit d marks dimension d, `len` is the
// number of dimensions it describes (at most NDIM_MAX). It marks the block
// dimensions a caller fixed, so that tuning never rescales them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/dimension.h"
#include "base/error.h"

namespace quv {

struct DimBitmap {
    static_assert(NDIM_MAX <= 8, "one byte of bits");

    uint8_t bits = 0;
    uint8_t len = 0;

    // n dimensions, none marked.
    static DimBitmap none(std::size_t n) {
        QUV_ASSERT(n <= NDIM_MAX);
        return {0, static_cast<uint8_t>(n)};
    }
    // n dimensions, every one marked.
    static DimBitmap all(std::size_t n) {
        QUV_ASSERT(n <= NDIM_MAX);
        return {static_cast<uint8_t>((1u << n) - 1u), static_cast<uint8_t>(n)};
    }
    // Bit d = flags[d], len = flags.size(); callers bound the length first.
    static DimBitmap from_bools(std::span<const bool> flags) {
        QUV_ASSERT(flags.size() <= NDIM_MAX);
        DimBitmap out = none(flags.size());
        for (std::size_t d = 0; d < flags.size(); ++d) out.set(d, flags[d]);
        return out;
    }

    bool get(std::size_t d) const noexcept { return d < 8 && ((bits >> d) & 1u) != 0; }
    void set(std::size_t d, bool on) {
        QUV_ASSERT(d < NDIM_MAX);
        const auto mask = static_cast<uint8_t>(1u << d);
        bits = on ? static_cast<uint8_t>(bits | mask) : static_cast<uint8_t>(bits & ~mask);
    }
    // Every one of the `len` dimensions is marked (true for len = 0).
    bool all_set() const noexcept {
        const unsigned want = len >= 8 ? 0xffu : (1u << len) - 1u;
        return (bits & want) == want;
    }

    friend bool operator==(const DimBitmap&, const DimBitmap&) = default;
};

}  // namespace quv
