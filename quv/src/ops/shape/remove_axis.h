// The lazy node that drops length-1 axes of its input: the mirror image of
// InsertAxis. A read puts the dropped axes back into the request as [0, 1)
// and lets the input write straight into the caller's buffer, or hands the
// input's buffer back without the strides of the dropped axes.
#pragma once

#include <cstddef>
#include <span>

#include "ops/shape/unit_axes.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"

namespace quv {

class RemoveAxis final : public UnitAxesView {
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
    ArrayStorageInfo info() const override { return ArrayStorageInfo("RemoveAxis", {&input_}); }

    // Input axis of each output axis, ascending; the other input axes are the
    // removed ones.
    const AxisList& kept_axes() const noexcept { return kept_axes_; }

private:
    using UnitAxesView::UnitAxesView;
};

}  // namespace quv
