// The lazy joining of arrays of one shape and dtype along a new axis: output
// index k on the new axis shows input k. A read has every selected input
// write its part straight into the matching part of the output.
#pragma once

#include <cstddef>
#include <span>

#include "ops/shape/joined_inputs.h"
#include "storage/buf.h"
#include "storage/core_trait.h"

namespace quv {

class Stack final : public JoinedArrays {
public:
    // `axis` is the new axis's position in the output, 0 to the input ndim.
    // Throws, in this order: InvalidShapeOperation "cannot stack zero
    // arrays"; per input after the first, "cannot stack arrays of different
    // shapes: {} != {}" (the first input's shape and this one's) then
    // UnsupportedDtype "cannot stack arrays of different dtypes: {} != {}";
    // InvalidShapeOperation "axis out of bounds: axis {} >= array ndim {}";
    // TooManyDimensions "Too many dimensions: {} (max=8)" for an output of
    // more than 8 axes; the byte-size overflow of the output shape. Every
    // input is released on failure.
    static Stack create(JoinedInputs inputs, std::size_t axis);

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    ArrayStorageInfo info() const override { return joined_info("Stack", inputs_); }

private:
    using JoinedArrays::JoinedArrays;
};

}  // namespace quv
