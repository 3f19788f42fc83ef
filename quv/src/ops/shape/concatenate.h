// The lazy joining of arrays of one dtype end to end along an existing axis.
// A read has every input that overlaps the requested range write its part
// straight into the matching part of the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/dimension.h"
#include "ops/shape/joined_inputs.h"
#include "storage/buf.h"
#include "storage/core_trait.h"

namespace quv {

class Concatenate final : public JoinedArrays {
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
    static Concatenate create(JoinedInputs inputs, std::size_t axis);

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    ArrayStorageInfo info() const override { return joined_info("Concatenate", inputs_); }

    // Entry i: the end of input i along the joined axis.
    std::span<const uint64_t> end_offsets() const noexcept { return end_offsets_; }

private:
    Concatenate(JoinedInputs inputs, std::vector<uint64_t> end_offsets, const DimDyn& shape, ArraySpecDynamic spec,
                std::size_t axis) noexcept
        : JoinedArrays(std::move(inputs), shape, std::move(spec), axis), end_offsets_(std::move(end_offsets)) {}

    std::size_t first_overlapping(uint64_t begin) const noexcept;

    std::vector<uint64_t> end_offsets_;
};

}  // namespace quv
