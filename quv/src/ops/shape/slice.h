// The lazy node that selects a sub-box of its input: per axis a half-open
// range with a positive step; every axis is kept. A step-1 slice forwards
// each read with shifted ranges; a stepped one reads a view with multiplied
// strides from an in-memory leaf, or one input read per stepped position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/dimension.h"
#include "base/dtype.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/array_spec.h"
#include "base/inline_vec.h"

namespace quv {

// A selection resolved against an axis: start <= end <= extent, step >= 1.
struct ResolvedSlice {
    uint64_t start = 0;
    uint64_t end = 0;
    int64_t step = 1;
    friend bool operator==(const ResolvedSlice&, const ResolvedSlice&) = default;
};

// One axis selection as given: negative indices count from the end.
struct DimSlice {
    std::optional<int64_t> start;  // absent: 0
    std::optional<int64_t> end;    // absent: the axis extent
    int64_t step = 1;

    // Checks in this order (InvalidIndex): start within [0, extent] after a
    // negative value is counted from the end, the same for end, start <= end,
    // step >= 1. Nothing is clamped.
    ResolvedSlice resolve(uint64_t extent) const;
};

using SliceItem = DimSlice;

// One item per leading input axis.
struct SliceSpec {
    InlineVec<SliceItem, NDIM_MAX> items;

    // A ninth item is a broken caller and panics.
    static SliceSpec create(std::span<const SliceItem> items) {
        return SliceSpec{InlineVec<SliceItem, NDIM_MAX>(items)};
    }
};

class Slice final : public ArrayStorage {
public:
    // One item per input axis, else InvalidIndex; then each axis resolved
    // in order, the first error returned. The input is released on failure.
    static Slice create(ArrayStorageAny input, const SliceSpec& spec);

    Slice(Slice&&) noexcept = default;
    Slice& operator=(Slice&&) = delete;

    // The index is checked first, then the out buffer.
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return shape_.span(); }
    const Dtype& dtype() const override { return input_.cached_dtype(); }
    ArraySpec spec() const override {
        return ArraySpec{input_.cached_spec().static_part, &spec_, STORAGE_TAG_COMPUTE};
    }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Slice", {&input_}); }

    const ArrayStorageAny& input() const noexcept { return input_; }
    std::span<const ResolvedSlice> selections() const noexcept { return selections_.span(); }
    bool all_steps_one() const noexcept { return unit_steps_; }

private:
    Slice(ArrayStorageAny&& input, const InlineVec<ResolvedSlice, NDIM_MAX>& selections, const DimDyn& shape,
          ArraySpecDynamic&& spec, bool unit_steps) noexcept
        : input_(std::move(input)),
          selections_(selections),
          shape_(shape),
          spec_(std::move(spec)),
          unit_steps_(unit_steps) {}

    StridedBuf read_stepped(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const;
    // The in-memory input's covering box, restrided by the steps.
    StridedBuf lend_stepped(std::span<const Range> index, ReadContext& ctx) const;
    // One input read per position of the stepped axes into `dst`, each
    // filling the sub-box that its step-1 axes span.
    void read_positions(std::span<const Range> index, std::span<const std::size_t> extents, StridedBuf& dst,
                        ReadContext& ctx) const;

    ArrayStorageAny input_;
    InlineVec<ResolvedSlice, NDIM_MAX> selections_;
    DimDyn shape_;
    ArraySpecDynamic spec_;
    bool unit_steps_;
};

}  // namespace quv
