// The lazy joining of arrays of one shape and dtype along a new axis: output
// index k on the new axis shows input k. A read has every selected input
// write its part straight into the matching part of the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "array.h"
#include "dimension.h"
#include "dtype.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/spec.h"
#include "util/bitmap.h"

namespace quv {

class Stack final : public ArrayStorage {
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
    static Stack create(std::vector<Array<ArrayStorageAny>> inputs, std::size_t axis);

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return shape_.span(); }
    const Dtype& dtype() const override { return inputs_.front().storage().cached_dtype(); }
    ArraySpec spec() const override {
        return ArraySpec{inputs_.front().storage().cached_spec().static_part, &spec_, STORAGE_TAG_COMPUTE};
    }
    ArrayStorageInfo info() const override;

    std::size_t axis() const noexcept { return axis_; }

private:
    Stack(std::vector<Array<ArrayStorageAny>> inputs, const DimDyn& shape, ArraySpecDynamic spec,
          uint8_t axis) noexcept
        : inputs_(std::move(inputs)), shape_(shape), spec_(std::move(spec)), axis_(axis) {}

    std::vector<Array<ArrayStorageAny>> inputs_;
    DimDyn shape_;
    ArraySpecDynamic spec_;
    uint8_t axis_;
};

// `bits` with a cleared bit inserted at `pos`: the bits at `pos` and above
// move up one place and the length grows by one. Panics "assertion failed:
// pos <= self.len() && self.len() < NDIM_MAX" otherwise.
DimBitmap dim_bitmap_insert_cleared(DimBitmap bits, std::size_t pos);

}  // namespace quv
