#include "storage/scalar.h"

#include <cstring>

#include "storage/plain.h"

namespace quv {

template <Element T>
const Dtype& Scalar<T>::static_dtype() {
    static const Dtype dtype = Dtype::of<T>();
    return dtype;
}

template <Element T>
Scalar<T> Scalar<T>::create(T value, std::span<const uint64_t> shape, ArrayParams params) {
    const DimDyn dims = dim_dyn_from_slice(shape);
    complete_leaf_params(params, dims.size());
    ArraySpecOwned spec = params.into_spec(dims.span(), static_dtype(), STORAGE_TAG_IN_MEMORY);
    // Cheaper than any other leaf: a combined hint takes a costlier input's
    // scale order over the scalar's.
    spec.dynamic_part.read_cost = 0.0f;
    return Scalar(value, dims, std::move(spec));
}

template <Element T>
StridedBuf Scalar<T>::read_data(std::span<const Range> index, ReadContext&, StridedBuf* out) const {
    constexpr std::size_t width = sizeof(T);
    check_get_range(shape_.span(), index);
    check_out_buf(out, shape_.size(), index, width);

    const std::size_t ndim = shape_.size();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value_);
    if (out == nullptr) return StridedBuf::view(bytes, width, Strides::filled(ndim, 0));

    InlineVec<std::size_t, NDIM_MAX> extents;
    for (std::size_t d = 0; d < ndim; ++d) {
        extents.push_back(index[d].end - index[d].begin);
        // Tested per extent: a product of huge extents may wrap to zero.
        if (extents[d] == 0) return out->borrow_mut();
    }

    // Straight fill when out's strides are exactly the region's C-order
    // strides and its bytes are aligned for T. The C-order strides are
    // computed with checked arithmetic, so wrapped values never match.
    bool c_order = true;
    uint64_t run = width;  // bytes of the dimensions from d inwards
    for (std::size_t d = ndim; d-- > 0 && c_order;) {
        c_order = out->strides()[d] >= 0 && static_cast<uint64_t>(out->strides()[d]) == run;
        if (__builtin_mul_overflow(run, extents[d], &run)) c_order = false;
    }
    std::span<uint8_t> dst = out->data_mut();
    const auto align = static_cast<std::uintptr_t>(static_dtype().alignment().value());
    if (c_order && reinterpret_cast<std::uintptr_t>(dst.data()) % align == 0) {
        // The run is one contiguous block of `count` elements, and
        // check_out_buf proved that it lies inside out.
        const std::size_t count = run / width;
        uint8_t* p = dst.data();
        if constexpr (width == 1) {
            std::memset(p, bytes[0], count);
        } else {
            for (std::size_t i = 0; i < count; ++i) std::memcpy(p + i * width, bytes, width);
        }
    } else {
        const Strides zero = Strides::filled(ndim, 0);
        out->copy_from(std::span<const uint8_t>(bytes, width), zero.span(), extents.span(), static_dtype());
    }
    return out->borrow_mut();
}

template class Scalar<int8_t>;
template class Scalar<int16_t>;
template class Scalar<int32_t>;
template class Scalar<int64_t>;
template class Scalar<uint8_t>;
template class Scalar<uint16_t>;
template class Scalar<uint32_t>;
template class Scalar<uint64_t>;
template class Scalar<f16>;
template class Scalar<float>;
template class Scalar<double>;
template class Scalar<Complex<float>>;
template class Scalar<Complex<double>>;
template class Scalar<bool>;

}  // namespace quv
