// The generic unary elementwise node: one typed input, the node's own layout
// spec and a kernel. Every unary family is an Op1 under its own name
// (`UnaryNode`); a kernel may carry captured values, which the pipeline reads
// through its reference to the node's kernel.
//
// The input is held by its static type. When it is itself an Op1-based node
// (the natural logarithm under a scaling map), its pipeline nests inside
// this node's, so both kernels run in one pass with no intermediate buffer.
// An input held through a type-erased handle is read into a buffer first.
//
// Op1 is itself a storage (a map node lists it as its input), so building one
// emits its vtable and with it the evaluation code: a file that explicitly
// instantiates a node over Op1<In, K> should instantiate Op1<In, K> beside
// it, and declare both `extern template` where the node is declared.
#pragma once

#include <span>
#include <utility>

#include "base/dimension.h"
#include "base/dtype.h"
#include "ops/common/op2.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "eval/elementwise_pipeline.h"
#include "storage/array_spec.h"

namespace quv {

template <class In, class K>
class Op1 final : public ArrayStorage {
public:
    using Pipeline = elementwise::Op1Pipeline<PipelineOf<In>, K>;
    using Out = typename Pipeline::Out;

    // The node's dynamic spec is the input's with the read cost raised by
    // 1.0 (in f32). Cannot fail.
    static Op1 create(In input, K kernel = K{}) {
        ArraySpecDynamic spec = input.spec().dynamic_part->clone();
        spec.read_cost = spec.read_cost + 1.0f;
        return Op1(std::move(input), std::move(spec), std::move(kernel));
    }

    Op1(Op1&&) = default;
    Op1& operator=(Op1&&) = delete;

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return input_.shape(); }
    const Dtype& dtype() const override { return elementwise::static_dtype<Out>(); }
    ArraySpec spec() const override {
        return ArraySpec{input_.spec().static_part, &spec_, STORAGE_TAG_COMPUTE};
    }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Op1", {&input_}, NodeKind::SinglePass); }

    // The input's own pipeline over the region under this node's kernel.
    Pipeline read_as_elementwise_pipeline(std::span<const Range> index, ReadContext& ctx) const {
        return Pipeline{input_.read_as_elementwise_pipeline(index, ctx), &kernel_};
    }

    const In& input() const noexcept { return input_; }
    const K& kernel() const noexcept { return kernel_; }

private:
    Op1(In&& input, ArraySpecDynamic&& spec, K&& kernel)
        : input_(std::move(input)), spec_(std::move(spec)), kernel_(std::move(kernel)) {}

    In input_;
    ArraySpecDynamic spec_;
    [[no_unique_address]] K kernel_;
};

// Out of line, so that an explicit instantiation declaration keeps the
// evaluation code in the one file that instantiates it. The caller's buffer
// is checked before the input is read; the index is checked by that read.
template <class In, class K>
StridedBuf Op1<In, K>::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    check_out_buf(out, input_.shape().size(), index, elementwise::static_dtype<Out>().itemsize());
    return elementwise::to_buf(read_as_elementwise_pipeline(index, ctx), index, ctx, out);
}

// A unary family node: an Op1 that reports the kernel's name (K::NAME) with
// the Op1's input as its one input.
template <class K, class In>
class UnaryNode final : public ArrayStorage {
public:
    using Out = typename Op1<In, K>::Out;

    static UnaryNode create(In input, K kernel = K{}) {
        return UnaryNode(Op1<In, K>::create(std::move(input), std::move(kernel)));
    }

    UnaryNode(UnaryNode&&) = default;
    UnaryNode& operator=(UnaryNode&&) = delete;

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return op_.shape(); }
    const Dtype& dtype() const override { return op_.dtype(); }
    ArraySpec spec() const override { return op_.spec(); }
    ArrayStorageInfo info() const override { return ArrayStorageInfo(K::NAME, {&op_.input()}, NodeKind::SinglePass); }

    typename Op1<In, K>::Pipeline read_as_elementwise_pipeline(std::span<const Range> index, ReadContext& ctx) const {
        return op_.read_as_elementwise_pipeline(index, ctx);
    }

    const Op1<In, K>& op() const noexcept { return op_; }

private:
    explicit UnaryNode(Op1<In, K>&& op) : op_(std::move(op)) {}

    Op1<In, K> op_;
};

template <class K, class In>
StridedBuf UnaryNode<K, In>::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    return op_.read_data(index, ctx, out);
}

}  // namespace quv
