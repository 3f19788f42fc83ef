// What Tile and Repeat share: one input shown `repeats` times along one
// axis, the output extent there being the input's times the count. The two
// differ in which input index an output index shows (the whole array again,
// or each element in a row) and so in their layouts and reads. Both expand
// a read with one extra axis, hence fewer than NDIM_MAX axes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/dimension.h"
#include "base/dtype.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/array_spec.h"

namespace quv {

class RepeatAlongAxis : public ArrayStorage {
public:
    std::span<const uint64_t> shape() const final { return shape_.span(); }
    const Dtype& dtype() const final { return input_.cached_dtype(); }
    ArraySpec spec() const final { return ArraySpec{input_.cached_spec().static_part, &spec_, STORAGE_TAG_COMPUTE}; }

    uint64_t repeats() const noexcept { return repeats_; }
    std::size_t axis() const noexcept { return axis_; }

protected:
    // The output shape of `input` repeated along `axis`. Throws
    // InvalidShapeOperation, checked in this order, with `op` naming the
    // node: "{op} requires ndim < NDIM_MAX (8); got {} (one extra axis is
    // used internally during reads)", "{op} axis {} is out of bounds for
    // array with ndim {}", "{op} overflow: shape[{}] ({}) * repeats ({})
    // exceeds u64", then the byte-size overflow of the output shape.
    static DimDyn repeated_shape(const char* op, const ArrayStorageAny& input, uint64_t repeats, std::size_t axis);

    RepeatAlongAxis(ArrayStorageAny input, uint64_t repeats, const DimDyn& shape, ArraySpecDynamic spec,
                    std::size_t axis) noexcept
        : input_(std::move(input)),
          repeats_(repeats),
          shape_(shape),
          spec_(std::move(spec)),
          axis_(static_cast<uint8_t>(axis)) {}

    ArrayStorageAny input_;
    uint64_t repeats_;
    DimDyn shape_;
    ArraySpecDynamic spec_;
    uint8_t axis_;
};

}  // namespace quv
