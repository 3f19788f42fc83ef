#include "storage/layout_hints.h"

#include <algorithm>

#include "base/error.h"

namespace quv {

namespace {

constexpr uint64_t MAX_READ_CAP = uint64_t{1} << 30;

// Element counts of a read shape saturate instead of wrapping: an exact
// product past u64 is past every budget too, so every comparison made with
// the saturated value comes out as it would with the exact one.
uint64_t saturating_product(std::span<const uint64_t> shape) {
    uint64_t p = 1;
    for (uint64_t e : shape) {
        if (__builtin_mul_overflow(p, e, &p)) p = UINT64_MAX;
    }
    return p;
}

}  // namespace

BlockLayout combine_block_layout(std::span<const BlockLayoutInput> inputs) {
    QUV_ASSERT(!inputs.empty());
    const std::size_t ndim = inputs[0].block_shape.size();
    QUV_ASSERT(ndim <= NDIM_MAX);
    for (const BlockLayoutInput& in : inputs) {
        QUV_ASSERT(in.block_shape.size() >= ndim);
        QUV_ASSERT(in.block_shape_fixed_dims.len >= ndim);
    }

    BlockLayout out;
    out.block_shape = BlockShape::filled(ndim, 0);
    out.block_shape_fixed_dims = DimBitmap::none(ndim);
    for (std::size_t d = 0; d < ndim; ++d) {
        uint32_t widest = 0;
        bool any_fixed = false;
        for (const BlockLayoutInput& in : inputs) {
            widest = std::max(widest, in.block_shape[d]);
            any_fixed |= in.block_shape_fixed_dims.get(d);
        }
        // A dimension stays fixed only where the inputs agree on the extent.
        bool agree = true;
        for (const BlockLayoutInput& in : inputs) agree &= in.block_shape[d] == widest;
        out.block_shape[d] = widest;
        out.block_shape_fixed_dims.set(d, any_fixed && agree);
    }
    return out;
}

ScaleOrder max_cost_read_shape_scale_order(std::span<const ReadHintInput> inputs) {
    QUV_ASSERT(!inputs.empty());
    std::size_t best = 0;
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        // A NaN compares false both ways: it never wins and is never beaten.
        if (inputs[i].read_cost > inputs[best].read_cost) best = i;
    }
    QUV_ASSERT(inputs[best].read_shape_scale_order.size() <= NDIM_MAX);
    return ScaleOrder(inputs[best].read_shape_scale_order);
}

ReadShapeHint combine_elementwise_hints(std::span<const ReadHintInput> inputs) {
    QUV_ASSERT(!inputs.empty());
    double sum = 0.0;
    for (const ReadHintInput& in : inputs) sum += static_cast<double>(in.read_cost);
    ReadShapeHint out;
    out.read_cost = static_cast<float>(1.0 + sum);
    out.read_shape_scale_order = max_cost_read_shape_scale_order(inputs);
    return out;
}

ReadShapeHint combine_select_hints(std::span<const ReadHintInput> inputs) {
    QUV_ASSERT(!inputs.empty());
    float m = 0.0f;
    for (const ReadHintInput& in : inputs) {
        if (in.read_cost > m) m = in.read_cost;
    }
    ReadShapeHint out;
    out.read_cost = 1.0f + m;
    out.read_shape_scale_order = max_cost_read_shape_scale_order(inputs);
    return out;
}

void scale_read_shape(std::span<uint64_t> shape, std::span<const uint64_t> limits,
                      std::span<const uint64_t> array_shape, uint64_t min_elems, uint64_t max_elems,
                      std::span<const uint8_t> dims) {
    const std::size_t n = shape.size();
    QUV_ASSERT(limits.size() == n && array_shape.size() == n);
    QUV_ASSERT(dims.size() <= NDIM_MAX);
    for (uint8_t d : dims) QUV_ASSERT(d < n);

    auto limit = [&](std::size_t d) { return std::max<uint64_t>(limits[d], 1); };

    // Clamp into the limits; an empty extent becomes 1.
    for (uint8_t d : dims) shape[d] = shape[d] == 0 ? 1 : std::min(shape[d], limit(d));

    // Shrink: cap every listed dimension by one power of two, halving it until
    // the shape holds at most about 2 * max_elems elements. One cap for all
    // dimensions cuts the longest first.
    uint64_t cap = 1;
    while (cap < max_elems && cap < MAX_READ_CAP) cap <<= 1;
    if (!dims.empty()) {
        for (;;) {
            for (uint8_t d : dims) shape[d] = std::max<uint64_t>(1, std::min({shape[d], cap, limit(d)}));
            const uint64_t p = saturating_product(shape);
            if (cap < 2) break;
            cap >>= 1;
            if (p / 2 <= max_elems) break;
        }
    }

    // Grow towards min_elems by whole factors, up to each limit.
    for (uint8_t d : dims) {
        const uint64_t p = saturating_product(shape);
        const uint64_t q = min_elems / std::max<uint64_t>(p, 1);
        const uint64_t m = limit(d);
        const uint64_t whole = m / shape[d] + (m % shape[d] != 0);  // ceil(m / shape[d])
        const uint64_t f = std::max<uint64_t>(1, std::min(whole, q));
        // f * shape[d] reaches m exactly when f is the whole factor; below it
        // the product stays under m and cannot overflow.
        shape[d] = f >= whole ? m : f * shape[d];
    }

    // Snap: a read shape covering a whole limit spans the array, so the tile
    // grid (anchored at 0) has a single tile in that dimension.
    for (uint8_t d : dims) {
        if (shape[d] == limits[d]) shape[d] = std::max<uint64_t>(array_shape[d], 1);
    }
}

ScaleOrder read_shape_heuristic(std::size_t ndim) {
    QUV_ASSERT(ndim <= NDIM_MAX);
    ScaleOrder order;
    for (std::size_t d = ndim; d-- > 0;) order.push_back(static_cast<uint8_t>(d));
    return order;
}

DimDyn ArraySpec::read_shape_scale_dims(std::span<const uint64_t> region, std::span<const uint64_t> array_shape,
                                        uint64_t min_elems, uint64_t max_elems) const {
    const std::size_t n = region.size();
    const BlockShape& blocks = block_shape();
    QUV_ASSERT(n <= NDIM_MAX);
    QUV_ASSERT(blocks.size() >= n);
    DimDyn shape;
    for (std::size_t d = 0; d < n; ++d) shape.push_back(blocks[d]);
    const ScaleOrder dims = read_shape_heuristic(n);
    scale_read_shape(shape.span(), region, array_shape, min_elems, max_elems, dims.span());
    return shape;
}

}  // namespace quv
