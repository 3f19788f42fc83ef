// The leaf storage of one element value presented as an array of a given
// shape in which every element is that value. Read without an out buffer it
// lends a view of its one value with every stride 0, so a scalar operand is
// never materialised.
#pragma once

#include <cstdint>
#include <span>

#include "base/dimension.h"
#include "base/dtype.h"
#include "base/element_type.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/params.h"
#include "storage/array_spec.h"

namespace quv {

template <Element T>
class Scalar final : public ArrayStorage {
public:
    // Throws TooManyDimensions for more than 8 extents (checked first), or
    // an error of ArrayParams::into_spec. Unless the caller fixes block
    // dimensions none is fixed; the read cost is 0.
    static Scalar create(T value, std::span<const uint64_t> shape, ArrayParams params);

    Scalar(Scalar&&) noexcept = default;
    Scalar& operator=(Scalar&&) = delete;

    // Without out: a read-only view of the value with every stride 0. With
    // out: the region filled with the value (one contiguous fill when out is
    // in C order over the region and aligned for T, else the strided copier).
    // The index is checked first, then out.
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return shape_.span(); }
    const Dtype& dtype() const override { return static_dtype(); }
    ArraySpec spec() const override { return spec_.spec(); }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Scalar", NodeKind::Scalar); }

    const T& value() const noexcept { return value_; }

    // The static scalar dtype of T, shared by every Scalar<T>.
    static const Dtype& static_dtype();

private:
    Scalar(T value, const DimDyn& shape, ArraySpecOwned spec) noexcept
        : value_(value), shape_(shape), spec_(std::move(spec)) {}

    T value_;
    DimDyn shape_;
    ArraySpecOwned spec_;
};

extern template class Scalar<int8_t>;
extern template class Scalar<int16_t>;
extern template class Scalar<int32_t>;
extern template class Scalar<int64_t>;
extern template class Scalar<uint8_t>;
extern template class Scalar<uint16_t>;
extern template class Scalar<uint32_t>;
extern template class Scalar<uint64_t>;
extern template class Scalar<f16>;
extern template class Scalar<float>;
extern template class Scalar<double>;
extern template class Scalar<Complex<float>>;
extern template class Scalar<Complex<double>>;
extern template class Scalar<bool>;

}  // namespace quv
