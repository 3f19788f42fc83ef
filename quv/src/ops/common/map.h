// The map node: an Op1 whose kernel is a function with captured values (a
// clamp bound, the factor of a logarithm to a base), supplied by the
// operation that builds the node. It reads, evaluates and reports its shape,
// dtype and spec exactly as the Op1 it holds; its description is "Map" with
// that Op1 as its one input, so a printed tree shows "Map" over "Op1".
//
// The kernel K is any type whose const `apply` maps one element to one
// element; the pipeline reads its captures through a reference on every
// element.
#pragma once

#include <span>
#include <utility>

#include "base/dimension.h"
#include "base/dtype.h"
#include "ops/common/op1.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/array_spec.h"

namespace quv {

template <class In, class K>
class Map final : public ArrayStorage {
public:
    using Out = typename Op1<In, K>::Out;

    // Cannot fail: the read cost is the input's plus 1.0.
    static Map create(In input, K kernel) { return Map(Op1<In, K>::create(std::move(input), std::move(kernel))); }

    Map(Map&&) = default;
    Map& operator=(Map&&) = delete;

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return op_.shape(); }
    const Dtype& dtype() const override { return op_.dtype(); }
    ArraySpec spec() const override { return op_.spec(); }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Map", {&op_}, NodeKind::SinglePass); }

    typename Op1<In, K>::Pipeline read_as_elementwise_pipeline(std::span<const Range> index, ReadContext& ctx) const {
        return op_.read_as_elementwise_pipeline(index, ctx);
    }

    const Op1<In, K>& op() const noexcept { return op_; }

private:
    explicit Map(Op1<In, K>&& op) : op_(std::move(op)) {}

    Op1<In, K> op_;
};

template <class In, class K>
StridedBuf Map<In, K>::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    return op_.read_data(index, ctx, out);
}

}  // namespace quv
