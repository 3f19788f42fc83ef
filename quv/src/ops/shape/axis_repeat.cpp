/*
 * Validates and computes the output shape shared by axis-repeat nodes. The input's ndim must leave
 * room for one extra axis. The axis must be in range. The product along the axis must fit in u64,
 * and the whole shape's byte size must not overflow. For example, shape [3, 4] with axis 1 and
 * repeats 5 becomes [3, 20].
 */
#include "ops/shape/axis_repeat.h"

#include "base/format.h"

namespace quv {

DimDyn RepeatAlongAxis::repeated_shape(const char* op, const ArrayStorageAny& input, uint64_t repeats,
                                       std::size_t axis) {
    const DimDyn& in_shape = input.cached_shape();
    const std::size_t ndim = in_shape.size();
    if (ndim >= NDIM_MAX) [[unlikely]] {
        throw Error(format("{} requires ndim < NDIM_MAX ({}); got {} (one extra axis is used internally during "
                           "reads)",
                           op, NDIM_MAX, ndim),
                    ErrorKind::InvalidShapeOperation);
    }
    if (axis >= ndim) [[unlikely]] {
        throw Error(format("{} axis {} is out of bounds for array with ndim {}", op, axis, ndim),
                    ErrorKind::InvalidShapeOperation);
    }
    uint64_t extent = 0;
    // Only the repeated axis changes, so this product is the single new extent. Repeats of 0 give
    // an extent of 0.
    if (__builtin_mul_overflow(in_shape[axis], repeats, &extent)) [[unlikely]] {
        throw Error(format("{} overflow: shape[{}] ({}) * repeats ({}) exceeds u64", op, axis, in_shape[axis], repeats),
                    ErrorKind::InvalidShapeOperation);
    }
    DimDyn shape = in_shape;
    shape[axis] = extent;
    // Checks the total byte size, since each extent fitting in u64 does not ensure their product
    // times the item size does.
    check_shape_overflow(shape.span(), input.cached_dtype().itemsize());
    return shape;
}

}  // namespace quv
