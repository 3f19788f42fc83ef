/*
 * Builds the merged iteration plan that NdIterUnordered walks. new_with checks stride lengths and
 * drops length-1 dimensions. An empty or all-ones shape gets a one-dimensional plan; otherwise the
 * remaining dimension indices are sorted by descending stride over the operands chosen by sort_by,
 * and neighbours whose strides chain are merged. Per-operand alignment and contiguity flags are
 * then computed from the merged strides. walk_deep sends plans of three or four merged dimensions
 * to fixed-depth walkers and deeper ones to the dynamic walker.
 */
#include "nd/nd_iter_unordered.h"

#include "base/format.h"

namespace quv {

namespace detail {

// Declared noreturn in the header; new_with calls it when an operand's stride count differs from
// the shape's length.
void unordered_strides_len_mismatch(std::size_t left, std::size_t right) {
    panic(format("assertion `left == right` failed\n  left: {}\n right: {}", left, right));
}

}  // namespace detail

namespace {

enum class StrideOrder { Greater, Less, Equal, Incomparable };

// Compares dimension a (the key being inserted) with dimension b by the
// first sorting operand whose strides differ; zero strides (broadcast
// dimensions) carry no order and are skipped.
template <std::size_t N>
StrideOrder compare_dims(const std::array<std::span<const std::size_t>, N>& strides,
                         const std::array<bool, N>& sort_by, std::size_t a, std::size_t b) {
    bool saw_equal = false;
    for (std::size_t k = 0; k < N; ++k) {
        if (!sort_by[k]) continue;
        const std::size_t sa = strides[k][a], sb = strides[k][b];
        if (sa == 0 || sb == 0) continue;
        // Example: strides 24 for a and 8 for b in the first sorting operand give Greater, so a is
        // placed outside b.
        if (sa != sb) return sa > sb ? StrideOrder::Greater : StrideOrder::Less;
        saw_equal = true;
    }
    return saw_equal ? StrideOrder::Equal : StrideOrder::Incomparable;
}

using KeptDims = InlineVec<uint8_t, NDIM_MAX>;

// Stable insertion sort, larger strides first. A key passes over dimensions
// it cannot be compared with (all strides zero) but stops at an equal or a
// larger one.
template <std::size_t N>
void sort_by_stride(KeptDims& kept, const std::array<std::span<const std::size_t>, N>& strides,
                    const std::array<bool, N>& sort_by) {
    for (std::size_t i = 1; i < kept.size(); ++i) {
        const uint8_t key = kept[i];
        std::size_t insert_at = i;
        for (std::size_t j = i; j-- > 0;) {
            const StrideOrder order = compare_dims<N>(strides, sort_by, key, kept[j]);
            // Example: kept {0, 1} with strides {8, 24}; key 1 against dimension 0 gives Greater,
            // so insert_at becomes 0 and kept becomes {1, 0}.
            if (order == StrideOrder::Greater) {
                insert_at = j;
            } else if (order != StrideOrder::Incomparable) {
                // Stopping at Equal or Less keeps equal-stride dimensions in their input order,
                // which makes the sort stable.
                break;
            }
        }
        for (std::size_t j = i; j > insert_at; --j) kept[j] = kept[j - 1];
        kept[insert_at] = key;
    }
}

// Appends the merged dimensions of the sorted `kept` to out: a dimension
// joins the group before it when, for every operand, stepping the group's
// innermost dimension equals running over the whole of the new one.
template <std::size_t N>
void merge_dims(NdIterUnordered<N>& out, const KeptDims& kept, std::span<const std::size_t> shape,
                const std::array<std::span<const std::size_t>, N>& strides) {
    uint8_t group_inner = kept[0];
    std::size_t group_extent = shape[group_inner];
    auto close_group = [&] {
        out.shape.push_back(group_extent);
        for (std::size_t k = 0; k < N; ++k) out.strides[k].push_back(strides[k][group_inner]);
    };
    for (std::size_t i = 1; i < kept.size(); ++i) {
        const uint8_t d = kept[i];
        bool joins = true;
        // Example: kept {0, 1}, shape {3, 4}, strides {32, 8}; 32 == 8 * 4, so both merge into one
        // dimension of extent 12 and stride 8.
        for (std::size_t k = 0; k < N; ++k)
            joins &= strides[k][group_inner] == strides[k][d] * static_cast<std::size_t>(shape[d]);
        if (joins) {
            group_extent *= shape[d];
        } else {
            close_group();
            group_extent = shape[d];
        }
        // The group's innermost dimension always moves to d, so the next test and the stride that
        // close_group records come from the last dimension taken in.
        group_inner = d;
    }
    close_group();
}

}  // namespace

template <std::size_t N>
NdIterUnordered<N> NdIterUnordered<N>::new_with(std::span<const std::size_t> shape,
                                                const std::array<std::span<const std::size_t>, N>& strides,
                                                const std::array<NdLayout, N>& layouts,
                                                const std::array<bool, N>& sort_by) {
    for (std::size_t k = 0; k < N; ++k)
        if (strides[k].size() != shape.size()) [[unlikely]]
            detail::unordered_strides_len_mismatch(strides[k].size(), shape.size());

    NdIterUnordered out;
    // Each canonical plan has a single dimension whose stride is the item size, so every operand
    // counts as aligned and contiguous.
    auto canonical = [&](std::size_t extent) {
        out.shape = {extent};
        for (std::size_t k = 0; k < N; ++k) {
            out.strides[k] = {layouts[k].itemsize};
            out.aligned[k] = true;
            out.contiguous[k] = true;
        }
        return out;
    };

    KeptDims kept;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        // A length-1 dimension's stride is never stepped, so dropping it changes no offset and
        // lets its neighbours merge.
        if (shape[d] == 1) continue;
        // Any zero extent means no elements; the plan gets extent 0, and walk makes no call for
        // it.
        if (shape[d] == 0) return canonical(0);
        // Indices are kept as uint8_t in a vector of NDIM_MAX slots.
        if (!(kept.size() < NDIM_MAX)) [[unlikely]] panic("assertion failed: self.len() < Self::CAPACITY");
        kept.push_back(static_cast<uint8_t>(d));
    }
    if (kept.empty()) return canonical(1);

    sort_by_stride<N>(kept, strides, sort_by);
    merge_dims<N>(out, kept, shape, strides);
    for (std::size_t k = 0; k < N; ++k) {
        // Alignment is a power of two, so for alignment 4 the mask is 3: a stride of 12 passes and
        // 6 fails.
        const std::size_t mask = static_cast<std::size_t>(layouts[k].alignment) - 1;
        bool aligned = true;
        for (std::size_t s : out.strides[k]) aligned &= (s & mask) == 0;
        out.aligned[k] = aligned;
        // Only the run stride, the last merged one, decides contiguity.
        out.contiguous[k] = out.strides[k].back() == layouts[k].itemsize;
    }
    return out;
}

template <std::size_t N>
void NdIterUnordered<N>::walk_deep(const RunFnRef<N>& f) const {
    // walk handles plans of one and two dimensions inline, so this is reached with three or more;
    // three and four mean two and three outer dimensions.
    switch (shape.size()) {
        case 3: return nd_iter_unordered_nd_walk_impl<N, Dim<2>>(shape.span(), shape.size(), strides, f);
        case 4: return nd_iter_unordered_nd_walk_impl<N, Dim<3>>(shape.span(), shape.size(), strides, f);
        default: return nd_iter_unordered_nd_walk_impl<N, DimDyn>(shape.span(), shape.size(), strides, f);
    }
}

// These match the extern declarations in the header.
template struct NdIterUnordered<1>;
template struct NdIterUnordered<2>;
template struct NdIterUnordered<3>;

}  // namespace quv
