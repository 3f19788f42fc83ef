// The lazy repetition of every element `repeats` times in a row along one
// axis: output index j on the axis shows input index j / repeats. A read
// reads the covering input elements once and expands them with at most three
// strided copies over one extra (repetition) axis, hence fewer than NDIM_MAX
// axes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dimension.h"
#include "dtype.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/spec.h"

namespace quv {

class Repeat final : public ArrayStorage {
public:
    // Throws InvalidShapeOperation, checked in this order:
    //   "repeat requires ndim < NDIM_MAX (8); got {} (one extra axis is used
    //   internally during reads)", "repeat axis {} is out of bounds for array
    //   with ndim {}", "repeat overflow: shape[{}] ({}) * repeats ({})
    //   exceeds u64", then the byte-size overflow of the output shape. The
    //   input is released on failure.
    static Repeat create(ArrayStorageAny input, uint64_t repeats, std::size_t axis);

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return shape_.span(); }
    const Dtype& dtype() const override { return input_.cached_dtype(); }
    ArraySpec spec() const override {
        return ArraySpec{input_.cached_spec().static_part, &spec_, STORAGE_TAG_COMPUTE};
    }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Repeat", {&input_}); }

    uint64_t repeats() const noexcept { return repeats_; }
    std::size_t axis() const noexcept { return axis_; }

private:
    Repeat(ArrayStorageAny input, uint64_t repeats, const DimDyn& shape, ArraySpecDynamic spec,
           uint8_t axis) noexcept
        : input_(std::move(input)), repeats_(repeats), shape_(shape), spec_(std::move(spec)), axis_(axis) {}

    ArrayStorageAny input_;
    uint64_t repeats_;
    DimDyn shape_;
    ArraySpecDynamic spec_;
    uint8_t axis_;
};

}  // namespace quv
