// Visiting every element of one to three strided operands that share a
// shape, in whatever order is cheapest: dimensions of length 1 are dropped,
// dimensions are reordered so that larger strides are outermost, and
// neighbours that are contiguous for every operand are merged. The caller's
// per-run function owns the innermost loop; it is called once per run with
//   f(const std::array<size_t, N>& offsets, size_t inner_len,
//     const std::array<size_t, N>& inner_strides)
// where offsets are the byte offsets of the run's first element from each
// operand's base. Byte strides are unsigned words; negative strides are
// their two's complement and offsets wrap accordingly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/dimension.h"
#include "base/error.h"
#include "base/inline_vec.h"
#include "nd/iter/nd.h"
#include "nd/iter/strides.h"

namespace quv {

using WordVec = InlineVec<std::size_t, NDIM_MAX>;

// Item size and alignment (a power of two) of one operand's elements.
struct NdLayout {
    uint16_t itemsize = 1;
    uint16_t alignment = 1;
};

// A non-owning reference to a per-run function: the deeper walkers are
// compiled once per operand count and call through it.
template <std::size_t N>
class RunFnRef {
public:
    using Offsets = std::array<std::size_t, N>;

    template <class F>
        requires(!std::is_same_v<std::remove_cv_t<F>, RunFnRef>)
    explicit RunFnRef(F& f) noexcept
        : obj_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, const Offsets& off, std::size_t len, const Offsets& st) {
              (*static_cast<F*>(o))(off, len, st);
          }) {}

    void operator()(const Offsets& off, std::size_t len, const Offsets& st) const { call_(obj_, off, len, st); }

private:
    void* obj_;
    void (*call_)(void*, const Offsets&, std::size_t, const Offsets&);
};

namespace detail {
[[noreturn]] void unordered_strides_len_mismatch(std::size_t left, std::size_t right);
}  // namespace detail

// Walks a merged shape of two or more dimensions: the last is the run
// dimension, the others (their number given by OuterD: Dim<1>, Dim<2>,
// Dim<3> or DimDyn) are visited in C order.
template <std::size_t N, class OuterD, class F>
void nd_iter_unordered_nd_walk_impl(std::span<const std::size_t> shape, std::size_t ndim,
                                    const std::array<WordVec, N>& strides, F& f) {
    using Offsets = std::array<std::size_t, N>;
    QUV_ASSERT(ndim >= 1 && ndim <= shape.size());
    const std::size_t r = ndim - 1;  // the run dimension
    for (std::size_t k = 0; k < N; ++k) QUV_ASSERT(r < strides[k].size());
    const std::size_t outer = r;
    const std::size_t inner_len = shape[r];
    Offsets inner_strides;
    for (std::size_t k = 0; k < N; ++k) inner_strides[k] = strides[k][r];

    if constexpr (std::is_same_v<OuterD, DimDyn>) {
        if (!(outer <= NDIM_MAX)) [[unlikely]] panic("assertion failed: ndim <= NDIM_MAX");
        DimDyn begin = DimDyn::filled(outer, 0), end;
        NdIterExtStridesOffsetMulti<DimDyn, N> ext;
        for (std::size_t d = 0; d < outer; ++d) {
            end.push_back(shape[d]);
            for (std::size_t k = 0; k < N; ++k) ext.strides[k].push_back(strides[k][d]);
        }
        for (std::size_t d = 0; d < outer; ++d)
            if (shape[d] == 0) return;
        auto it = NdIter<DimDyn, NdIterExtStridesOffsetMulti<DimDyn, N>>::new_with_begin(begin, end, ext);
        for (; !it.done(); it.advance()) f(it.item(), inner_len, inner_strides);
    } else {
        constexpr std::size_t M = std::tuple_size_v<OuterD>;
        static_assert(M >= 1 && M <= 3);
        if constexpr (M == 1) {
            QUV_ASSERT(outer == 1);
        } else {
            if (outer != M) [[unlikely]] assert_dim_fail(outer, M);
        }
        for (std::size_t d = 0; d < M; ++d)
            if (shape[d] == 0) return;
        Offsets o0{};
        if constexpr (M == 1) {
            for (std::size_t i0 = 0; i0 < shape[0]; ++i0) {
                f(static_cast<const Offsets&>(o0), inner_len, inner_strides);
                for (std::size_t k = 0; k < N; ++k) o0[k] += strides[k][0];
            }
        } else if constexpr (M == 2) {
            for (std::size_t i0 = 0; i0 < shape[0]; ++i0) {
                Offsets o1 = o0;
                for (std::size_t i1 = 0; i1 < shape[1]; ++i1) {
                    f(static_cast<const Offsets&>(o1), inner_len, inner_strides);
                    for (std::size_t k = 0; k < N; ++k) o1[k] += strides[k][1];
                }
                for (std::size_t k = 0; k < N; ++k) o0[k] += strides[k][0];
            }
        } else {
            for (std::size_t i0 = 0; i0 < shape[0]; ++i0) {
                Offsets o1 = o0;
                for (std::size_t i1 = 0; i1 < shape[1]; ++i1) {
                    Offsets o2 = o1;
                    for (std::size_t i2 = 0; i2 < shape[2]; ++i2) {
                        f(static_cast<const Offsets&>(o2), inner_len, inner_strides);
                        for (std::size_t k = 0; k < N; ++k) o2[k] += strides[k][2];
                    }
                    for (std::size_t k = 0; k < N; ++k) o1[k] += strides[k][1];
                }
                for (std::size_t k = 0; k < N; ++k) o0[k] += strides[k][0];
            }
        }
    }
}

template <std::size_t N>
struct NdIterUnordered {
    static_assert(N >= 1 && N <= 3);
    using Offsets = std::array<std::size_t, N>;

    // The merged shape: never empty; its last entry is the run length.
    WordVec shape;
    // Per operand, per merged dimension: the stride of the innermost input
    // dimension of that group.
    std::array<WordVec, N> strides;
    // Operand k: every entry of strides[k] is a multiple of its alignment.
    std::array<bool, N> aligned{};
    // Operand k: its run stride equals its item size.
    std::array<bool, N> contiguous{};

    // shape: the common shape; strides[k]: operand k's byte strides, as long
    // as shape; sort_by[k]: operand k's strides take part in reordering.
    static NdIterUnordered new_with(std::span<const std::size_t> shape,
                                    const std::array<std::span<const std::size_t>, N>& strides,
                                    const std::array<NdLayout, N>& layouts, const std::array<bool, N>& sort_by);

    // Calls f once per run. Runs in one outer dimension call f inline; deeper
    // nests call it through a RunFnRef so that few walker bodies exist.
    template <class F>
    void walk(F&& f) const {
        const std::size_t ndim = shape.size();
        if (ndim == 1) {
            if (shape[0] != 0) f(Offsets{}, shape[0], inner_strides());
            return;
        }
        if (ndim == 2) {
            nd_iter_unordered_nd_walk_impl<N, Dim<1>>(shape.span(), ndim, strides, f);
            return;
        }
        RunFnRef<N> ref(f);
        walk_deep(ref);
    }

    // Like walk, but every walker is compiled for F, so the call can be
    // inlined at every depth (for hot per-run functions of few kinds).
    template <class F>
    void walk_inlined(F&& f) const {
        switch (shape.size()) {
            case 1:
                if (shape[0] != 0) f(Offsets{}, shape[0], inner_strides());
                return;
            case 2: return nd_iter_unordered_nd_walk_impl<N, Dim<1>>(shape.span(), shape.size(), strides, f);
            case 3: return nd_iter_unordered_nd_walk_impl<N, Dim<2>>(shape.span(), shape.size(), strides, f);
            case 4: return nd_iter_unordered_nd_walk_impl<N, Dim<3>>(shape.span(), shape.size(), strides, f);
            default: return nd_iter_unordered_nd_walk_impl<N, DimDyn>(shape.span(), shape.size(), strides, f);
        }
    }

    Offsets inner_strides() const noexcept {
        Offsets out;
        for (std::size_t k = 0; k < N; ++k) out[k] = strides[k].back();
        return out;
    }

private:
    // Two or more outer dimensions, through the shared walkers.
    void walk_deep(const RunFnRef<N>& f) const;
};

extern template struct NdIterUnordered<1>;
extern template struct NdIterUnordered<2>;
extern template struct NdIterUnordered<3>;

}  // namespace quv
