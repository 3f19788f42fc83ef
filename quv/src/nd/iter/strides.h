// Running byte (or element) offsets for NdIter: one offset from one list of
// per-dimension strides, or M offsets from M lists. All arithmetic wraps in
// the value type, so negative strides work as their two's complement.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "nd/iter/nd.h"

namespace quv {

template <class D, class T>
struct NdIterExtStridesOffset {
    static_assert(std::is_unsigned_v<T>, "offsets wrap, so they are unsigned");

    // The offset of the current position; the maker sets it to the offset
    // of the begin position.
    T offset = 0;
    PerDim<D, T> strides{};

    bool check(std::size_t ndim) const noexcept { return strides.size() == ndim; }
    void step(std::size_t i, const D&) noexcept { offset += strides[i]; }
    void rewind(std::size_t i, const D&, const D& extent) noexcept {
        offset -= static_cast<T>(extent[i] - 1) * strides[i];
    }
    T item() const noexcept { return offset; }
};

template <class D, std::size_t M>
struct NdIterExtStridesOffsetMulti {
    static_assert(M >= 1 && M <= 3);

    std::array<PerDim<D, std::size_t>, M> strides{};
    std::array<std::size_t, M> offsets{};

    bool check(std::size_t ndim) const noexcept {
        for (const auto& s : strides)
            if (s.size() != ndim) return false;
        return true;
    }
    void step(std::size_t i, const D&) noexcept {
        for (std::size_t k = 0; k < M; ++k) offsets[k] += strides[k][i];
    }
    void rewind(std::size_t i, const D&, const D& extent) noexcept {
        const auto back = static_cast<std::size_t>(extent[i] - 1);
        for (std::size_t k = 0; k < M; ++k) offsets[k] -= back * strides[k][i];
    }
    const std::array<std::size_t, M>& item() const noexcept { return offsets; }
};

}  // namespace quv
