// What InsertAxis and RemoveAxis share: pure views that add or drop axes of
// extent 1, holding their input, their shape and layout, and the kept axes
// that pair the input's axes with the output's. A read moves the request and
// the strides between the two numberings; nothing is copied.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "base/dimension.h"
#include "base/dtype.h"
#include "storage/any.h"
#include "storage/core_trait.h"
#include "storage/array_spec.h"
#include "base/inline_vec.h"

namespace quv {

// One axis index per entry; a list of at most NDIM_MAX.
using AxisList = InlineVec<uint8_t, NDIM_MAX>;

class UnitAxesView : public ArrayStorage {
public:
    std::span<const uint64_t> shape() const final { return shape_.span(); }
    const Dtype& dtype() const final { return input_.cached_dtype(); }
    // The input's static part, the node's own layout, and the input's tag
    // with a compact leaf's turned into a computing node's: the view keeps an
    // in-memory leaf readable as a view, but is no block table itself.
    ArraySpec spec() const final {
        const ArraySpec in = input_.cached_spec();
        const uint8_t tag = in.storage_tag == STORAGE_TAG_COMPACT ? STORAGE_TAG_COMPUTE : in.storage_tag;
        return ArraySpec{in.static_part, &spec_, tag};
    }

    const ArrayStorageAny& input() const noexcept { return input_; }

protected:
    UnitAxesView(ArrayStorageAny&& input, const DimDyn& shape, ArraySpecDynamic&& spec, const AxisList& kept) noexcept
        : input_(std::move(input)), shape_(shape), spec_(std::move(spec)), kept_axes_(kept) {}

    ArrayStorageAny input_;
    DimDyn shape_;
    ArraySpecDynamic spec_;
    AxisList kept_axes_;
};

}  // namespace quv
