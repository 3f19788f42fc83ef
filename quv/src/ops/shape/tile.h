// The lazy replication of a whole array `repeats` times along one axis:
// output index j on the axis shows input index j mod n. A read inside one
// copy is one input read, across one boundary two reads into the output, and
// longer reads read one copy once and place every whole copy with a single
// strided copy over one extra axis (hence fewer than NDIM_MAX axes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ops/shape/axis_repeat.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"

namespace quv {

class Tile final : public RepeatAlongAxis {
public:
    // Throws InvalidShapeOperation, checked in this order:
    //   "tile requires ndim < NDIM_MAX (8); got {} (one extra axis is used
    //   internally during reads)", "tile axis {} is out of bounds for array
    //   with ndim {}", "tile overflow: shape[{}] ({}) * repeats ({}) exceeds
    //   u64", then the byte-size overflow of the output shape. The input is
    //   released on failure.
    static Tile create(ArrayStorageAny input, uint64_t repeats, std::size_t axis);

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Tile", {&input_}); }

private:
    using RepeatAlongAxis::RepeatAlongAxis;
};

}  // namespace quv
