// The lazy node that reinterprets its input with another shape of the same
// element count, in row-major element order. A read rewrites the requested
// box into reads of the input that land straight in the output buffer: the
// leading axes that match the input's are passed through, and the rest of
// the box, a set of runs of consecutive elements, is cut into as few input
// boxes as those runs allow.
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

class Reshape final : public ArrayStorage {
public:
    // Reshapes to `shape` (no -1: the caller resolves it). Throws
    // TooManyDimensions for more than NDIM_MAX extents, InvalidShapeOperation
    // "cannot reshape array of shape {} into shape {}" for another element
    // count (or one beyond 64 bits); the input is released.
    static Reshape create(ArrayStorageAny input, std::span<const uint64_t> shape);

    Reshape(Reshape&&) noexcept = default;
    Reshape& operator=(Reshape&&) = delete;

    // The index is checked first, then the out buffer. A region with an empty
    // range returns without reading the input.
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return shape_.span(); }
    const Dtype& dtype() const override { return input_.cached_dtype(); }
    ArraySpec spec() const override {
        return ArraySpec{input_.cached_spec().static_part, &spec_, STORAGE_TAG_COMPUTE};
    }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Reshape", {&input_}); }

    const ArrayStorageAny& input() const noexcept { return input_; }

private:
    Reshape(ArrayStorageAny&& input, const DimDyn& shape, ArraySpecDynamic&& spec) noexcept
        : input_(std::move(input)), shape_(shape), spec_(std::move(spec)) {}

    ArrayStorageAny input_;
    DimDyn shape_;
    ArraySpecDynamic spec_;
};

}  // namespace quv
