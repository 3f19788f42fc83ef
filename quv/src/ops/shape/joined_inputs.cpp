/*
 * Implements the helpers that the joining nodes share: the shape and dtype refusals, the layout
 * spec combined from every input's dynamic spec, and the info listing of inputs.
 */
#include "ops/shape/joined_inputs.h"

#include "storage/layout_hints.h"
#include "base/format.h"

namespace quv {

// Returns the error rather than throwing it, so the caller throws it at the failing check.
Error joined_shape_mismatch(const DimDyn& expected, const DimDyn& got) {
    return Error(format("cannot stack arrays of different shapes: {} != {}", expected.debug(), got.debug()),
                 ErrorKind::InvalidShapeOperation);
}

void check_joined_dtype(const Dtype& first, const Dtype& dtype) {
    if (!(dtype == first)) [[unlikely]] {
        throw Error(format("cannot stack arrays of different dtypes: {} != {}", first, dtype),
                    ErrorKind::UnsupportedDtype);
    }
}

ArraySpecDynamic joined_spec(const JoinedInputs& inputs) {
    std::vector<BlockLayoutInput> layouts;
    std::vector<ReadHintInput> hints;
    layouts.reserve(inputs.size());
    hints.reserve(inputs.size());
    // One layout entry and one hint entry per input, in input order, both taken from that input's
    // dynamic spec.
    for (const Array<ArrayStorageAny>& input : inputs) {
        const ArraySpecDynamic& d = *input.storage().cached_spec().dynamic_part;
        layouts.emplace_back(d);
        hints.emplace_back(d);
    }
    const BlockLayout layout = combine_block_layout(layouts);
    ReadShapeHint hint = combine_select_hints(hints);
    // Only the block shape, the fixed flags, the read cost and the scale order are set. Every
    // other field keeps its default.
    ArraySpecDynamic spec;
    spec.block_shape = layout.block_shape;
    spec.block_shape_fixed_dims = layout.block_shape_fixed_dims;
    spec.read_cost = hint.read_cost;
    spec.read_shape_scale_order = hint.read_shape_scale_order;
    return spec;
}

ArrayStorageInfo joined_info(std::string_view name, const JoinedInputs& inputs) {
    // One or two inputs go straight into the braced list. Larger counts are collected into a
    // vector first.
    if (inputs.size() == 1) return ArrayStorageInfo(name, {&inputs[0].storage()});
    if (inputs.size() == 2) return ArrayStorageInfo(name, {&inputs[0].storage(), &inputs[1].storage()});
    std::vector<const ArrayStorage*> list;
    list.reserve(inputs.size());
    for (const Array<ArrayStorageAny>& input : inputs) list.push_back(&input.storage());
    return ArrayStorageInfo(name, std::move(list));
}

}  // namespace quv
