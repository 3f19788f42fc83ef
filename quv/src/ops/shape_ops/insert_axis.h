// The lazy node that adds length-1 axes to its input. A pure view: a read
// drops the inserted axes from the request and lets the input write straight
// into the caller's buffer, or hands the input's own buffer back with a
// stride for each new axis. Nothing is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dimension.h"
#include "dtype.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/spec.h"
#include "util/inline_vec.h"

namespace quv {

// One axis index per entry; a list of at most NDIM_MAX.
using AxisList = InlineVec<uint8_t, NDIM_MAX>;

class InsertAxis final : public ArrayStorage {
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
    std::span<const uint64_t> shape() const override { return shape_.span(); }
    const Dtype& dtype() const override { return input_.cached_dtype(); }
    // The input's static part, the node's own layout and the input's tag,
    // with a block-compressed tag reported as a computing node's.
    ArraySpec spec() const override;
    ArrayStorageInfo info() const override { return ArrayStorageInfo("InsertAxis", {&input_}); }

    const ArrayStorageAny& input() const noexcept { return input_; }
    // Output axis of each input axis, ascending; the other output axes are
    // the inserted ones.
    const AxisList& kept_axes() const noexcept { return kept_axes_; }

private:
    InsertAxis(ArrayStorageAny&& input, const DimDyn& shape, ArraySpecDynamic&& spec, const AxisList& kept) noexcept
        : input_(std::move(input)), shape_(shape), spec_(std::move(spec)), kept_axes_(kept) {}

    ArrayStorageAny input_;
    DimDyn shape_;
    ArraySpecDynamic spec_;
    AxisList kept_axes_;
};

}  // namespace quv
