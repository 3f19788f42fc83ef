// The lazy node that repeats the length-1 axes of its input to other
// extents (broadcasting between arrays of equal ndim; leading axes are added
// by an InsertAxis below it). A read asks the input for one position along
// every repeated axis and hands back the input's own buffer with byte
// stride 0 there; only a caller's out buffer receives a copy.
//
// Two forms of one design: over a shared handle, and over an InsertAxis
// held by value, which operand broadcasting builds when it adds leading axes
// (no second shared node for the inserted axes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/dimension.h"
#include "base/dtype.h"
#include "ops/shape/insert_axis.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/array_spec.h"
#include "base/inline_vec.h"

namespace quv {

template <class S>
class Broadcast final : public ArrayStorage {
public:
    // Broadcasts to `shape`, which has the input's ndim; each extent equals
    // the input's or replaces an input extent of 1. Throws
    // InvalidShapeOperation, in this order, for a different number of
    // extents, an element-byte count beyond 64 bits, or the first axis that
    // cannot be broadcast; the input is released.
    static Broadcast create(S input, std::span<const uint64_t> shape);

    Broadcast(Broadcast&&) noexcept = default;
    Broadcast& operator=(Broadcast&&) = delete;

    // The index is checked first, then the out buffer. Without out the
    // result aliases the input's buffer (stride 0 on repeated axes).
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return shape_.span(); }
    const Dtype& dtype() const override { return input_.dtype(); }
    ArraySpec spec() const override { return ArraySpec{input_.spec().static_part, &spec_, STORAGE_TAG_COMPUTE}; }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Broadcast", {&input_}); }

    const S& input() const noexcept { return input_; }
    // True on the axes whose input extent 1 is repeated.
    const InlineVec<bool, NDIM_MAX>& broadcast_dims() const noexcept { return broadcast_dims_; }

private:
    Broadcast(S&& input, const DimDyn& shape, ArraySpecDynamic&& spec, const InlineVec<bool, NDIM_MAX>& dims) noexcept
        : input_(std::move(input)), shape_(shape), spec_(std::move(spec)), broadcast_dims_(dims) {}

    S input_;
    DimDyn shape_;
    ArraySpecDynamic spec_;
    InlineVec<bool, NDIM_MAX> broadcast_dims_;
};

extern template class Broadcast<ArrayStorageAny>;
extern template class Broadcast<InsertAxis>;

}  // namespace quv
