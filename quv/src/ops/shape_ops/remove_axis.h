// The lazy node that drops length-1 axes of its input: the mirror image of
// InsertAxis. A read puts the dropped axes back into the request as [0, 1)
// and lets the input write straight into the caller's buffer, or hands the
// input's buffer back without the strides of the dropped axes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dimension.h"
#include "dtype.h"
#include "ops/shape_ops/insert_axis.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/spec.h"

namespace quv {

class RemoveAxis final : public ArrayStorage {
public:
    // Removes the given input axes (any order). Per axis, in the order given,
    // InvalidShapeOperation for an axis >= ndim, then for a repeated axis,
    // then for an axis whose extent is not 1; the input is released. More
    // than NDIM_MAX axes is a broken caller and panics before any test.
    static RemoveAxis create(ArrayStorageAny input, std::span<const std::size_t> axes);

    RemoveAxis(RemoveAxis&&) noexcept = default;
    RemoveAxis& operator=(RemoveAxis&&) = delete;

    // The out buffer is checked first, then the index. Empty ranges are
    // passed on to the input like any other.
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return shape_.span(); }
    const Dtype& dtype() const override { return input_.cached_dtype(); }
    // The input's static part, the node's own layout, and the input's tag
    // with a compact leaf's turned into a computing node's: dropping a
    // length-1 axis keeps an in-memory leaf readable as a view.
    ArraySpec spec() const override {
        const ArraySpec in = input_.cached_spec();
        const uint8_t tag = in.storage_tag == STORAGE_TAG_COMPACT ? STORAGE_TAG_COMPUTE : in.storage_tag;
        return ArraySpec{in.static_part, &spec_, tag};
    }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("RemoveAxis", {&input_}); }

    const ArrayStorageAny& input() const noexcept { return input_; }
    // Input axis of each output axis, ascending; the other input axes are the
    // removed ones.
    const AxisList& kept_axes() const noexcept { return kept_axes_; }

private:
    RemoveAxis(ArrayStorageAny&& input, const DimDyn& shape, ArraySpecDynamic&& spec, const AxisList& kept) noexcept
        : input_(std::move(input)), shape_(shape), spec_(std::move(spec)), kept_axes_(kept) {}

    ArrayStorageAny input_;
    DimDyn shape_;
    ArraySpecDynamic spec_;
    AxisList kept_axes_;
};

}  // namespace quv
