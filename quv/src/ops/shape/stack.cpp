/*
 * Builds and reads the Stack node. create checks that all inputs share the first input's shape and
 * dtype. It then inserts the new axis with the input count as its extent, and adapts the joined
 * layout so that axis has block size 1 and is scaled last. read_data removes the new axis from the
 * request and has each selected input fill its own slice of the output.
 */
#include "ops/shape/stack.h"

#include <utility>

#include "ops/shape/joined_inputs.h"
#include "ops/shape/region_views.h"
#include "base/format.h"

namespace quv {

Stack Stack::create(JoinedInputs inputs, std::size_t axis) {
    if (inputs.empty()) [[unlikely]] throw Error("cannot stack zero arrays", ErrorKind::InvalidShapeOperation);
    const ArrayStorageAny& first = inputs.front().storage();
    const DimDyn& in_shape = first.cached_shape();
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        const ArrayStorageAny& input = inputs[i].storage();
        if (!(input.cached_shape() == in_shape)) [[unlikely]] throw joined_shape_mismatch(in_shape, input.cached_shape());
        check_joined_dtype(first.cached_dtype(), input.cached_dtype());
    }
    const std::size_t ndim = in_shape.size();
    // axis == ndim is accepted and puts the new axis last.
    if (axis > ndim) [[unlikely]] {
        throw Error(format("axis out of bounds: axis {} >= array ndim {}", axis, ndim),
                    ErrorKind::InvalidShapeOperation);
    }
    // The output has ndim + 1 axes, so ndim itself must stay below NDIM_MAX.
    if (ndim >= NDIM_MAX) [[unlikely]] throw check_dim_fail(ndim + 1);

    DimDyn shape = in_shape;
    shape.insert(axis, static_cast<uint64_t>(inputs.size()));
    check_shape_overflow(shape.span(), first.cached_dtype().itemsize());

    // One input per block along the new axis, and that axis scaled last:
    // reads grow along the inputs' own axes before spanning several inputs.
    ArraySpecDynamic spec = joined_spec(inputs);
    spec.block_shape.insert(axis, 1);
    spec.block_shape_fixed_dims = dim_bitmap_insert_cleared(spec.block_shape_fixed_dims, axis);
    ScaleOrder order;
    // Axis numbers at or after the insertion point shift up by one. Example: axis 1 turns the
    // order [0, 1, 2] into [0, 2, 3] and then appends 1.
    for (uint8_t d : spec.read_shape_scale_order) order.push_back(d >= axis ? static_cast<uint8_t>(d + 1) : d);
    order.push_back(static_cast<uint8_t>(axis));
    spec.read_shape_scale_order = order;

    return Stack(std::move(inputs), shape, std::move(spec), axis);
}

StridedBuf Stack::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    const Dtype& dt = dtype();
    const Extents extents = checked_region(shape_.span(), index, out, dt.itemsize());
    StridedBuf result = region_output(out, ctx, extents.span(), dt);
    if (has_zero_extent(extents.span())) return result;

    const std::size_t axis = axis_;
    const uint64_t b = index[axis].begin;
    const uint64_t e = index[axis].end;

    RangeDyn request(index);
    request.erase(axis);
    Extents piece = extents;
    piece.erase(axis);

    // Each input's part is one run of bytes when the output is in C order
    // over the region and every axis before the new one has extent 1.
    bool contiguous = result.strides() == c_order_strides(extents.span(), dt.itemsize());
    // With every earlier axis of extent 1, stepping the new axis moves by one whole input part.
    // Each part is then one exact run of piece_bytes.
    for (std::size_t d = 0; contiguous && d < axis; ++d) contiguous = shape_[d] == 1;

    std::size_t piece_bytes = dt.itemsize();
    for (std::size_t x : piece) piece_bytes *= x;  // within the region's checked size
    const Strides piece_strides = c_order_strides(piece.span(), dt.itemsize());
    Strides other_strides = result.strides();
    other_strides.erase(axis);

    // k is both the output index on the new axis and the input number; its part sits at offset k -
    // b within the region.
    for (uint64_t k = b; k < e; ++k) {
        StridedBuf view = contiguous ? sub_view_exact(result, axis, k - b, piece_bytes, piece_strides)
                                     : sub_view_at(result, axis, k - b, other_strides);
        inputs_[static_cast<std::size_t>(k)].storage().read_data(request.span(), ctx, &view);
    }
    return result;
}

}  // namespace quv
