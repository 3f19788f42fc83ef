// The lazy node that reverses the element order along a set of axes. A read
// mirrors the request on the flipped axes, reads that box from the input and
// copies it into the output with negative source strides there.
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
#include "base/inline_vec.h"

namespace quv {

class Flip final : public ArrayStorage {
public:
    // Flips the given axes (already normalised to 0..ndim-1). In the order
    // given, InvalidShapeOperation for an axis >= ndim or one already
    // listed; the input is released. An empty list gives a node that reads
    // its input unchanged (callers keep the input itself instead).
    static Flip create(ArrayStorageAny input, std::span<const std::size_t> axes);

    Flip(Flip&&) noexcept = default;
    Flip& operator=(Flip&&) = delete;

    // The index is checked first, then the out buffer. The input's box is
    // read before anything is written.
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return input_.cached_shape().span(); }
    const Dtype& dtype() const override { return input_.cached_dtype(); }
    // The input's spec, layout included, with the tag of a computing node.
    ArraySpec spec() const override {
        ArraySpec s = input_.cached_spec();
        s.storage_tag = STORAGE_TAG_COMPUTE;
        return s;
    }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Flip", {&input_}); }

    const ArrayStorageAny& input() const noexcept { return input_; }
    // One flag per axis: true where the order is reversed.
    const InlineVec<bool, NDIM_MAX>& flipped() const noexcept { return flipped_; }

private:
    Flip(ArrayStorageAny&& input, const InlineVec<bool, NDIM_MAX>& flipped) noexcept
        : input_(std::move(input)), flipped_(flipped) {}

    ArrayStorageAny input_;
    InlineVec<bool, NDIM_MAX> flipped_;
};

}  // namespace quv
