// The lazy elementwise selection: for a boolean condition and two arrays x
// and y of one shape and one dtype (any dtype, structured ones included),
// each result element is x's where the condition is true, y's where it is
// false. Nothing is broadcast. Elements move as opaque words or bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/dimension.h"
#include "base/dtype.h"
#include "ops/common/into_type.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/array_spec.h"

namespace quv {

class Where final : public ArrayStorage {
public:
    // Throws UnsupportedDtype "x and y arrays must have the same dtype, got
    // {} and {}", then InvalidArgument "condition, x, and y arrays must have
    // the same shape, got {}, {}, and {}". All three handles are released on
    // failure.
    static Where create(IntoType<bool> condition, ArrayStorageAny x, ArrayStorageAny y);

    // x is read straight into the output; the condition and y are read into
    // buffers of their own choosing and blended in. A condition byte is true
    // when it is non-zero.
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return condition_.shape(); }
    const Dtype& dtype() const override { return x_.cached_dtype(); }
    ArraySpec spec() const override {
        return ArraySpec{x_.cached_spec().static_part, &spec_, STORAGE_TAG_COMPUTE};
    }
    // "Where" with the condition (as its typed view), x and y.
    ArrayStorageInfo info() const override;

private:
    Where(IntoType<bool> condition, ArrayStorageAny x, ArrayStorageAny y, ArraySpecDynamic spec) noexcept
        : condition_(std::move(condition)), x_(std::move(x)), y_(std::move(y)), spec_(std::move(spec)) {}

    IntoType<bool> condition_;
    ArrayStorageAny x_;
    ArrayStorageAny y_;
    ArraySpecDynamic spec_;
};

// One blend over a run of n elements: out[i] keeps x (already there) where
// cond[i] != 0 and takes y[i] otherwise. Byte strides per operand are words
// (negative ones as two's complement); `itemsize` serves the byte-copy loop.
using WhereBlendFn = void (*)(uint8_t* out, const uint8_t* y, const uint8_t* cond, std::size_t n,
                              std::size_t out_stride, std::size_t y_stride, std::size_t cond_stride,
                              std::size_t itemsize);

// The blend loops for elements of one item size and alignment: a typed row
// (contiguous and strided forms) or the byte-copy loop for both.
struct WhereBlendRow {
    WhereBlendFn contiguous;
    WhereBlendFn strided;
    bool typed;
};
WhereBlendRow where_blend_row(uint16_t itemsize, uint16_t alignment) noexcept;

}  // namespace quv
