// Ordered iteration over an n-dimensional box in C order (last dimension
// fastest), with extensions that keep values derived from the position up to
// date incrementally: they are told of every step and rewind instead of
// recomputing from the position.
//
// Usage:
//   auto it = NdIter<DimDyn, E>::new_with_begin(begin, end, std::move(ext));
//   for (; !it.done(); it.advance()) use(it.index(), it.item());
// or it.for_each([](const DimDyn& index, auto item) { ... }).
#pragma once

#include <array>
#include <tuple>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "base/dimension.h"
#include "base/error.h"
#include "base/inline_vec.h"

namespace quv {

// Per-dimension lists of another element type, shaped like the index space:
// a fixed array for Dim<N>, an inline vector for DimDyn.
template <class D, class T>
struct PerDimOf;
template <class T>
struct PerDimOf<DimDyn, T> {
    using type = InlineVec<T, NDIM_MAX>;
};
template <std::size_t N, class T>
struct PerDimOf<Dim<N>, T> {
    using type = std::array<T, N>;
};
template <class D, class T>
using PerDim = typename PerDimOf<D, T>::type;

template <class D>
inline constexpr bool is_fixed_dim_v = false;
template <std::size_t N>
inline constexpr bool is_fixed_dim_v<Dim<N>> = true;

// A per-dimension list of n value-initialised entries. A fixed-rank list
// cannot hold another number of entries: that is a broken invariant.
template <class V>
V per_dim_of_len(std::size_t n) {
    V out{};
    if constexpr (requires(V& v) { v.resize(n); }) {
        out.resize(n);
    } else {
        QUV_ASSERT(n == std::tuple_size_v<V>);
    }
    return out;
}

// An extension that keeps nothing and yields nothing.
struct NdIterExtEmpty {
    struct Item {};
    bool check(std::size_t) const noexcept { return true; }
    template <class D>
    void step(std::size_t, const D&) noexcept {}
    template <class D>
    void rewind(std::size_t, const D&, const D&) noexcept {}
    Item item() const noexcept { return {}; }
};

// Two extensions at once: notifications go to the first, then the second.
template <class A, class B>
struct NdIterExtPair {
    A first;
    B second;

    bool check(std::size_t ndim) const { return first.check(ndim) && second.check(ndim); }
    template <class D>
    void step(std::size_t i, const D& index) {
        first.step(i, index);
        second.step(i, index);
    }
    template <class D>
    void rewind(std::size_t i, const D& index, const D& extent) {
        first.rewind(i, index, extent);
        second.rewind(i, index, extent);
    }
    auto item() const { return std::pair{first.item(), second.item()}; }
};

template <class D, class E = NdIterExtEmpty>
class NdIter {
public:
    using Ext = E;

    // Panics when end or the extension does not match begin's number of
    // dimensions, or when begin exceeds end in some dimension.
    static NdIter new_with_begin(const D& begin, const D& end, E ext) {
        const std::size_t ndim = begin.size();
        if (end.size() != ndim || !ext.check(ndim)) [[unlikely]]
            panic("assertion failed: end.size() == ndim && ext.check(ndim)");
        for (std::size_t i = 0; i < ndim; ++i) {
            if (begin[i] > end[i]) [[unlikely]]
                panic("assertion failed: begin[i] <= end[i]");
        }
        NdIter it(begin, std::move(ext));
        bool empty = false;
        for (std::size_t i = 0; i < ndim; ++i) {
            it.extent_[i] = end[i] - begin[i];
            // Any empty dimension empties the box; a product of the extents
            // could wrap to zero (or away from it) and must not decide this.
            empty |= it.extent_[i] == 0;
        }
        it.remaining_ = it.extent_;
        it.done_ = empty;
        return it;
    }

    bool done() const noexcept { return done_; }
    // The current position and the extensions' values for it; meaningful
    // while !done().
    const D& index() const noexcept { return index_; }
    const E& ext() const noexcept { return ext_; }
    auto item() const { return ext_.item(); }
    const D& extent() const noexcept { return extent_; }
    const D& remaining() const noexcept { return remaining_; }

    // Moves to the next position in C order, or sets done() after the last.
    void advance() {
        std::size_t i = index_.size();
        while (i > 0) {
            --i;
            if (--remaining_[i] != 0) [[likely]] {
                ++index_[i];
                ext_.step(i, index_);
                return;
            }
            remaining_[i] = extent_[i];
            index_[i] -= extent_[i] - 1;
            ext_.rewind(i, index_, extent_);
        }
        done_ = true;
    }

    // Calls f(index, item) for every remaining position.
    template <class F>
    void for_each(F&& f) {
        while (!done_) {
            f(static_cast<const D&>(index_), ext_.item());
            advance();
        }
    }

private:
    NdIter(const D& begin, E ext) : extent_(begin), remaining_(begin), index_(begin), ext_(std::move(ext)) {}

    D extent_;
    D remaining_;
    D index_;
    E ext_;
    bool done_ = false;
};

// The box and the extensions of an iterator yet to be made. Extensions are
// added by consuming the builder (see util/iter/block.h).
template <class D, class E = NdIterExtEmpty>
struct NdIterBuilder {
    D begin;
    D end;
    E ext;

    NdIterBuilder(D begin_, D end_)
        requires std::is_same_v<E, NdIterExtEmpty>
        : begin(std::move(begin_)), end(std::move(end_)) {}
    NdIterBuilder(D begin_, D end_, E ext_) : begin(std::move(begin_)), end(std::move(end_)), ext(std::move(ext_)) {}

    NdIter<D, E> build() && { return NdIter<D, E>::new_with_begin(begin, end, std::move(ext)); }
};

}  // namespace quv
