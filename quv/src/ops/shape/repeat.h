// The lazy repetition of every element `repeats` times in a row along one
// axis: output index j on the axis shows input index j / repeats. A read
// reads the covering input elements once and expands them with at most three
// strided copies over one extra (repetition) axis, hence fewer than NDIM_MAX
// axes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ops/shape/axis_repeat.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"

namespace quv {

class Repeat final : public RepeatAlongAxis {
public:
    // Throws InvalidShapeOperation, checked in this order:
    //   "repeat requires ndim < NDIM_MAX (8); got {} (one extra axis is used
    //   internally during reads)", "repeat axis {} is out of bounds for array
    //   with ndim {}", "repeat overflow: shape[{}] ({}) * repeats ({})
    //   exceeds u64", then the byte-size overflow of the output shape. The
    //   input is released on failure.
    static Repeat create(ArrayStorageAny input, uint64_t repeats, std::size_t axis);

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Repeat", {&input_}); }

private:
    using RepeatAlongAxis::RepeatAlongAxis;
};

}  // namespace quv
