// The lazy node that adds length-1 axes to its input. A pure view: a read
// drops the inserted axes from the request and lets the input write straight
// into the caller's buffer, or hands the input's own buffer back with a
// stride for each new axis. Nothing is copied.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "ops/shape/unit_axes.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"

namespace quv {

class InsertAxis final : public UnitAxesView {
public:
    // Inserts one length-1 axis per gap. Gap g (0..=ndim) lies before input
    // axis g; gaps may come in any order and repeat (a gap given n times
    // inserts n adjacent axes). Throws TooManyDimensions when the result
    // would have more than NDIM_MAX axes (tested first), or
    // InvalidShapeOperation for the first gap above the input's ndim; the
    // input is released in both cases.
    static InsertAxis create(ArrayStorageAny input, std::span<const std::size_t> gaps);
    static InsertAxis create(ArrayStorageAny input, std::size_t gap) {
        return create(std::move(input), std::span<const std::size_t>(&gap, 1));
    }

    InsertAxis(InsertAxis&&) noexcept = default;
    InsertAxis& operator=(InsertAxis&&) = delete;

    // The out buffer is checked first, then the index. A region with an
    // empty range returns without reading the input.
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    ArrayStorageInfo info() const override { return ArrayStorageInfo("InsertAxis", {&input_}); }

    // Output axis of each input axis, ascending; the other output axes are
    // the inserted ones.
    const AxisList& kept_axes() const noexcept { return kept_axes_; }

private:
    using UnitAxesView::UnitAxesView;
};

}  // namespace quv
