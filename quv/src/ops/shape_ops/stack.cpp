/*
 * Builds and reads the Stack node. create checks that every input matches the first in shape and
 * dtype, and inserts a new axis whose extent is the input count. It combines all inputs' block
 * layouts and read hints, shifted to make room for that axis. read_data drops the new axis from
 * the request and has each selected input write into its slice of the output, as a plain byte run
 * when the layout allows.
 */
#include "ops/shape_ops/stack.h"

#include <utility>

#include "ops/shape_ops/region_views.h"
#include "storage/layout_hints.h"
#include "util/format.h"

namespace quv {

DimBitmap dim_bitmap_insert_cleared(DimBitmap bits, std::size_t pos) {
    if (!(pos <= bits.len && bits.len < NDIM_MAX)) [[unlikely]]
        panic("assertion failed: pos <= self.len() && self.len() < NDIM_MAX");
    // Bits below pos stay and the rest shift up one place. For example, 0b101 of length 3 with pos
    // 1 gives 0b1001 of length 4, with the new bit 1 cleared.
    const unsigned low_mask = (1u << pos) - 1u;
    const unsigned low = bits.bits & low_mask;
    const unsigned high = (static_cast<unsigned>(bits.bits) & ~low_mask) << 1;
    return DimBitmap{static_cast<uint8_t>(low | high), static_cast<uint8_t>(bits.len + 1)};
}

Stack Stack::create(std::vector<Array<ArrayStorageAny>> inputs, std::size_t axis) {
    if (inputs.empty()) [[unlikely]] throw Error("cannot stack zero arrays", ErrorKind::InvalidShapeOperation);
    const ArrayStorageAny& first = inputs.front().storage();
    const DimDyn& in_shape = first.cached_shape();
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        const ArrayStorageAny& input = inputs[i].storage();
        if (!(input.cached_shape() == in_shape)) [[unlikely]] {
            throw Error(format("cannot stack arrays of different shapes: {} != {}", in_shape.debug(),
                               input.cached_shape().debug()),
                        ErrorKind::InvalidShapeOperation);
        }
        if (!(input.cached_dtype() == first.cached_dtype())) [[unlikely]] {
            throw Error(format("cannot stack arrays of different dtypes: {} != {}", first.cached_dtype(),
                               input.cached_dtype()),
                        ErrorKind::UnsupportedDtype);
        }
    }
    const std::size_t ndim = in_shape.size();
    // axis may equal ndim, which puts the new axis last.
    if (axis > ndim) [[unlikely]] {
        throw Error(format("axis out of bounds: axis {} >= array ndim {}", axis, ndim),
                    ErrorKind::InvalidShapeOperation);
    }
    // The output has ndim + 1 axes, so ndim must stay below NDIM_MAX.
    if (ndim >= NDIM_MAX) [[unlikely]] throw check_dim_fail(ndim + 1);

    DimDyn shape = in_shape;
    shape.insert(axis, static_cast<uint64_t>(inputs.size()));
    check_shape_overflow(shape.span(), first.cached_dtype().itemsize());

    std::vector<BlockLayoutInput> layouts;
    std::vector<ReadHintInput> hints;
    layouts.reserve(inputs.size());
    hints.reserve(inputs.size());
    for (const Array<ArrayStorageAny>& input : inputs) {
        const ArraySpecDynamic& d = *input.storage().cached_spec().dynamic_part;
        layouts.emplace_back(d);
        hints.emplace_back(d);
    }
    // One input per block along the new axis, and that axis scaled last:
    // reads grow along the inputs' own axes before spanning several inputs.
    const BlockLayout layout = combine_block_layout(layouts);
    const ReadShapeHint hint = combine_select_hints(hints);
    ArraySpecDynamic spec;
    spec.block_shape = layout.block_shape;
    // Each block covers a single input along the new axis, and the bitmap below leaves that axis
    // unfixed.
    spec.block_shape.insert(axis, 1);
    spec.block_shape_fixed_dims = dim_bitmap_insert_cleared(layout.block_shape_fixed_dims, axis);
    spec.read_cost = hint.read_cost;
    // Input axes at or after the new one move up by one. With axis 1, the order [0, 2, 1] becomes
    // [0, 3, 2], then [0, 3, 2, 1] once the new axis is appended.
    for (uint8_t d : hint.read_shape_scale_order)
        spec.read_shape_scale_order.push_back(d >= axis ? static_cast<uint8_t>(d + 1) : d);
    spec.read_shape_scale_order.push_back(static_cast<uint8_t>(axis));

    return Stack(std::move(inputs), shape, std::move(spec), static_cast<uint8_t>(axis));
}

ArrayStorageInfo Stack::info() const {
    // One or two inputs are passed as a braced list; more are passed as a pointer list in input
    // order.
    if (inputs_.size() == 1) return ArrayStorageInfo("Stack", {&inputs_[0].storage()});
    if (inputs_.size() == 2) return ArrayStorageInfo("Stack", {&inputs_[0].storage(), &inputs_[1].storage()});
    std::vector<const ArrayStorage*> list;
    list.reserve(inputs_.size());
    for (const Array<ArrayStorageAny>& input : inputs_) list.push_back(&input.storage());
    return ArrayStorageInfo("Stack", std::move(list));
}

StridedBuf Stack::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    const Dtype& dt = dtype();
    check_get_range(shape_.span(), index);
    check_out_buf(out, shape_.size(), index, dt.itemsize());

    const Extents extents = region_extents(index);
    StridedBuf result = materialize_out_buf(out, ctx.pool(), extents.span(), dt.itemsize(), dt.alignment().value());
    // For an empty region the materialised output is returned without reading any input.
    if (has_zero_extent(extents.span())) return result;

    const std::size_t axis = axis_;
    const uint64_t b = index[axis].begin;
    const uint64_t e = index[axis].end;

    RangeDyn request(index);
    // The inputs lack the new axis, so it is removed from both the request and the per-input
    // extents.
    request.erase(axis);
    Extents piece = extents;
    piece.erase(axis);

    // Each input's part is one run of bytes when the output is in C order
    // over the region and every axis before the new one has extent 1.
    bool contiguous = result.strides() == c_order_strides(extents.span(), dt.itemsize());
    // The test uses the full shape, not the region. For example, inputs of shape (1, 4, 5) stacked
    // at axis 1 give (1, 3, 4, 5), and in C order each input's 20 elements lie in one run.
    for (std::size_t d = 0; contiguous && d < axis; ++d) contiguous = shape_[d] == 1;

    std::size_t piece_bytes = dt.itemsize();
    for (std::size_t x : piece) piece_bytes *= x;  // within the region's checked size
    const Strides piece_strides = c_order_strides(piece.span(), dt.itemsize());
    Strides other_strides = result.strides();
    other_strides.erase(axis);

    // Output position k - b holds input k, and k stays below the input count because
    // check_get_range bounds e by shape_[axis]. Each input writes through its view into result, so
    // its returned buffer is not kept.
    for (uint64_t k = b; k < e; ++k) {
        StridedBuf view = contiguous ? sub_view_exact(result, axis, k - b, piece_bytes, piece_strides)
                                     : sub_view_at(result, axis, k - b, other_strides);
        inputs_[static_cast<std::size_t>(k)].storage().read_data(request.span(), ctx, &view);
    }
    return result;
}

}  // namespace quv
