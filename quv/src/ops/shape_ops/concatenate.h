// The lazy joining of arrays of one dtype end to end along an existing axis.
// A read has every input that overlaps the requested range write its part
// straight into the matching part of the output.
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

namespace quv {

class Concatenate final : public ArrayStorage {
public:
    // Up to this many inputs the first overlapping one is found by a linear
    // scan, beyond it by binary search.
    static constexpr std::size_t LINEAR_SCAN_MAX = 32;

    // Throws, in this order: InvalidShapeOperation "cannot concatenate zero
    // arrays"; "concat axis {} out of bounds for arrays with ndim {}"; then
    // per input, shape before dtype: "cannot stack arrays of different
    // shapes: {} != {}" (the running shape, whose joined extent sums the
    // inputs before, and this input's) and UnsupportedDtype "cannot stack
    // arrays of different dtypes: {} != {}"; then the byte-size overflow of
    // the output shape. Every input is released on failure.
    static Concatenate create(std::vector<Array<ArrayStorageAny>> inputs, std::size_t axis);

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return shape_.span(); }
    const Dtype& dtype() const override { return inputs_.front().storage().cached_dtype(); }
    ArraySpec spec() const override {
        return ArraySpec{inputs_.front().storage().cached_spec().static_part, &spec_, STORAGE_TAG_COMPUTE};
    }
    ArrayStorageInfo info() const override;

    std::size_t axis() const noexcept { return axis_; }
    // Entry i: the end of input i along the joined axis.
    std::span<const uint64_t> end_offsets() const noexcept { return end_offsets_; }

private:
    Concatenate(std::vector<Array<ArrayStorageAny>> inputs, std::vector<uint64_t> end_offsets, const DimDyn& shape,
                ArraySpecDynamic spec, uint8_t axis) noexcept
        : inputs_(std::move(inputs)),
          end_offsets_(std::move(end_offsets)),
          shape_(shape),
          spec_(std::move(spec)),
          axis_(axis) {}

    std::size_t first_overlapping(uint64_t begin) const noexcept;

    std::vector<Array<ArrayStorageAny>> inputs_;
    std::vector<uint64_t> end_offsets_;
    DimDyn shape_;
    ArraySpecDynamic spec_;
    uint8_t axis_;
};

}  // namespace quv
