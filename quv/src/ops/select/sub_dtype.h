// The lazy view of one named field of a structured array as an array of its
// own: same shape, the field's dtype, each element the field's bytes inside
// the corresponding record. Without an out buffer a read copies nothing: the
// input's records are handed back re-based at the field's offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/dimension.h"
#include "base/dtype.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/array_spec.h"

namespace quv {

class SubDtype final : public ArrayStorage {
public:
    // Throws UnsupportedDtype: "Can only take sub-field of a struct dtype
    // with non-custom shape, but got dtype {}" for an input dtype with a
    // sub-array shape; "dtype {} does not have a field named '{}'" for a
    // plain scalar or a missing name (the first field of that name is
    // taken); "arrays of a zero-sized dtype are not supported: {}" for a
    // field of item size 0. The input is released on failure.
    static SubDtype create(ArrayStorageAny input, std::string_view name);

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return input_.cached_shape().span(); }
    const Dtype& dtype() const override { return dtype_; }
    ArraySpec spec() const override;
    ArrayStorageInfo info() const override { return ArrayStorageInfo("SubDtype", {&input_}); }

    uint16_t offset() const noexcept { return offset_; }

private:
    SubDtype(ArrayStorageAny input, Dtype dtype, uint16_t offset) noexcept
        : input_(std::move(input)), dtype_(std::move(dtype)), offset_(offset) {}

    ArrayStorageAny input_;
    Dtype dtype_;  // shares the input dtype's immutable field lists
    uint16_t offset_;
};

}  // namespace quv
