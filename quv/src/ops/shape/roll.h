// The lazy cyclic rotation of an array along one axis: output index i on the
// axis shows input index (i - shift) mod n. Nothing is held but the input;
// a read is one input read, or two when it crosses the wrap point, each
// written straight into the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/dimension.h"
#include "base/dtype.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/array_spec.h"

namespace quv {

class Roll final : public ArrayStorage {
public:
    // Positive shifts move elements toward larger indices; the shift is
    // stored as its Euclidean remainder by the axis extent (0 for an empty
    // axis). Throws InvalidShapeOperation "roll axis {} is out of bounds for
    // array with ndim {}"; the input is released on failure.
    static Roll create(ArrayStorageAny input, int64_t shift, std::size_t axis);

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return input_.cached_shape().span(); }
    const Dtype& dtype() const override { return input_.cached_dtype(); }
    ArraySpec spec() const override;
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Roll", {&input_}); }

    uint64_t shift() const noexcept { return shift_; }
    std::size_t axis() const noexcept { return axis_; }

private:
    Roll(ArrayStorageAny input, uint64_t shift, uint8_t axis) noexcept
        : input_(std::move(input)), shift_(shift), axis_(axis) {}

    ArrayStorageAny input_;
    uint64_t shift_;  // in [0, n), 0 for an empty axis
    uint8_t axis_;
};

// The Euclidean remainder of `shift` by `n` (0 when n is 0), computed without
// a signed conversion of n.
uint64_t normalize_roll_shift(int64_t shift, uint64_t n) noexcept;

}  // namespace quv
