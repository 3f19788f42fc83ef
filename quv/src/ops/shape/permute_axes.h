// The lazy generalised transpose: output axis k is input axis axes[k]. A
// pure view: a read permutes the request back into the input's axis order
// and lets the input write straight into the caller's buffer through
// permuted strides, or hands the input's buffer back with its strides
// permuted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/dimension.h"
#include "base/dtype.h"
#include "ops/shape/insert_axis.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/array_spec.h"

namespace quv {

class PermuteAxes final : public ArrayStorage {
public:
    // Builds the node for a permutation of 0..ndim-1. The caller validates
    // the permutation with its own messages (and keeps the input itself for
    // the identity); anything that is not a permutation here is a broken
    // caller and panics.
    static PermuteAxes create(ArrayStorageAny input, std::span<const std::size_t> axes);

    PermuteAxes(PermuteAxes&&) noexcept = default;
    PermuteAxes& operator=(PermuteAxes&&) = delete;

    // The index is checked first, then the out buffer.
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return shape_.span(); }
    const Dtype& dtype() const override { return input_.cached_dtype(); }
    ArraySpec spec() const override {
        return ArraySpec{input_.cached_spec().static_part, &spec_, STORAGE_TAG_COMPUTE};
    }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("PermuteAxes", {&input_}); }

    const ArrayStorageAny& input() const noexcept { return input_; }
    // Output axis k is input axis axes()[k]; input axis i is output axis
    // inverse_axes()[i].
    const AxisList& axes() const noexcept { return axes_; }
    const AxisList& inverse_axes() const noexcept { return inverse_axes_; }

private:
    PermuteAxes(ArrayStorageAny&& input, const DimDyn& shape, ArraySpecDynamic&& spec, const AxisList& axes,
                const AxisList& inverse) noexcept
        : input_(std::move(input)), shape_(shape), spec_(std::move(spec)), axes_(axes), inverse_axes_(inverse) {}

    ArrayStorageAny input_;
    DimDyn shape_;
    ArraySpecDynamic spec_;
    AxisList axes_;
    AxisList inverse_axes_;
};

}  // namespace quv
