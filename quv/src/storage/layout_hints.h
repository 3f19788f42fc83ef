// How an operation node derives the dynamic part of its spec (block layout
// and read hint) from its inputs, and the planner that scales a block shape
// into a read (tile) shape for one read budget.
#pragma once

#include <cstdint>
#include <span>

#include "base/dimension.h"
#include "storage/array_spec.h"
#include "base/bitmap.h"

namespace quv {

struct BlockLayout {
    BlockShape block_shape;
    DimBitmap block_shape_fixed_dims;
};

// One input of `combine_block_layout`: its block extents and fixed dimensions.
struct BlockLayoutInput {
    std::span<const uint32_t> block_shape;
    DimBitmap block_shape_fixed_dims;

    BlockLayoutInput(std::span<const uint32_t> shape, DimBitmap fixed) : block_shape(shape), block_shape_fixed_dims(fixed) {}
    BlockLayoutInput(const ArraySpecDynamic& d)  // NOLINT: implicit, an input is any node's dynamic spec
        : block_shape(d.block_shape.span()), block_shape_fixed_dims(d.block_shape_fixed_dims) {}
};

struct ReadShapeHint {
    float read_cost = 0.0f;
    ScaleOrder read_shape_scale_order;
};

// One input of the hint combiners: its read cost and scale order.
struct ReadHintInput {
    float read_cost;
    std::span<const uint8_t> read_shape_scale_order;

    ReadHintInput(float cost, std::span<const uint8_t> order) : read_cost(cost), read_shape_scale_order(order) {}
    ReadHintInput(const ArraySpecDynamic& d)  // NOLINT: implicit, an input is any node's dynamic spec
        : read_cost(d.read_cost), read_shape_scale_order(d.read_shape_scale_order.span()) {}
};

// Per dimension the largest input extent; fixed only where some input fixes
// it and every input agrees on the extent. At least one input.
BlockLayout combine_block_layout(std::span<const BlockLayoutInput> inputs);

// Cost 1 + the sum of the input costs (summed in double, rounded once); the
// scale order of the costliest input.
ReadShapeHint combine_elementwise_hints(std::span<const ReadHintInput> inputs);

// Cost 1 + the largest input cost (never below 0, NaN skipped); the scale
// order of the costliest input.
ReadShapeHint combine_select_hints(std::span<const ReadHintInput> inputs);

// The scale order of the first input with the strictly largest cost.
ScaleOrder max_cost_read_shape_scale_order(std::span<const ReadHintInput> inputs);

// Scales `shape` in place so that it holds about [min_elems, max_elems]
// elements: the listed dimensions (visited in the order of `dims`) are first
// clamped to their limits, then cut by halving power-of-two caps, then grown
// towards min_elems; a dimension that reaches its whole limit is widened to
// the array extent. shape, limits and array_shape have equal lengths.
void scale_read_shape(std::span<uint64_t> shape, std::span<const uint64_t> limits,
                      std::span<const uint64_t> array_shape, uint64_t min_elems, uint64_t max_elems,
                      std::span<const uint8_t> dims);

// The dimensions the read-shape planner scales for an ndim-dimensional
// region, in visiting order: every one, innermost first.
ScaleOrder read_shape_heuristic(std::size_t ndim);

}  // namespace quv
