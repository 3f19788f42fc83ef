// The generic binary elementwise node: two typed inputs of one shape, the
// node's own layout spec derived from both, and a kernel that combines one
// element of each into one output element. `BinaryNode` is the storage that
// is placed in the graph: an `Op2` under the kernel's name ("Add", ...).
//
// Nothing is computed when a node is built. A read reads the same region of
// both inputs as typed pipeline leaves and evaluates the kernel over them in
// one pass of the elementwise engine.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "base/dimension.h"
#include "base/dtype.h"
#include "base/error.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "eval/elementwise_pipeline.h"
#include "storage/layout_hints.h"
#include "storage/array_spec.h"
#include "base/format.h"

namespace quv {

// The pipeline type that the typed entry of node type S returns: a leaf for
// a typed view, an Op1Pipeline for a unary node, and so on.
template <class S>
using PipelineOf = decltype(std::declval<const S&>().read_as_elementwise_pipeline(
    std::declval<std::span<const Range>>(), std::declval<ReadContext&>()));

// "Op2 shape mismatch between `a` {} and `b` {}" (InvalidArgument).
[[gnu::cold, gnu::noinline]] inline Error op2_shape_mismatch_fail(std::span<const uint64_t> a,
                                                                  std::span<const uint64_t> b) {
    return Error(format("Op2 shape mismatch between `a` {} and `b` {}", format_list(a), format_list(b)),
                 ErrorKind::InvalidArgument);
}

// The dynamic spec of a node over two inputs: the elementwise read hint (cost
// 1 + both costs, scale order of the costlier) and the combined block layout.
inline ArraySpecDynamic combine_binary_spec(const ArraySpecDynamic& a, const ArraySpecDynamic& b) {
    const std::array<ReadHintInput, 2> hints{ReadHintInput(a), ReadHintInput(b)};
    const ReadShapeHint hint = combine_elementwise_hints(hints);
    const std::array<BlockLayoutInput, 2> layouts{BlockLayoutInput(a), BlockLayoutInput(b)};
    const BlockLayout layout = combine_block_layout(layouts);
    ArraySpecDynamic out;
    out.block_shape = layout.block_shape;
    out.block_shape_fixed_dims = layout.block_shape_fixed_dims;
    out.read_cost = hint.read_cost;
    out.read_shape_scale_order = hint.read_shape_scale_order;
    return out;
}

template <class A, class B, class K>
class Op2 {
public:
    using Pipeline = elementwise::Op2Pipeline<PipelineOf<A>, PipelineOf<B>, K>;
    using Out = typename Pipeline::Out;

    // Refuses inputs of different shapes (another number of dimensions or
    // any other extent) with InvalidArgument; nothing is read.
    // Taken by rvalue reference: the inputs are moved once, into the node.
    static Op2 create(A&& a, B&& b, K kernel = K{}) {
        const std::span<const uint64_t> sa = a.shape(), sb = b.shape();
        if (!std::equal(sa.begin(), sa.end(), sb.begin(), sb.end())) [[unlikely]] {
            throw op2_shape_mismatch_fail(sa, sb);
        }
        ArraySpecDynamic spec = combine_binary_spec(*a.spec().dynamic_part, *b.spec().dynamic_part);
        return Op2(std::move(a), std::move(b), std::move(spec), std::move(kernel));
    }

    // Reads `a`, then `b` (a braced list runs left to right), as pipeline
    // leaves over the same region, each straight into its place; an error of
    // `b` releases the leaf of `a` on the way out.
    Pipeline read_as_elementwise_pipeline(std::span<const Range> index, ReadContext& ctx) const {
        return Pipeline{a_.read_as_elementwise_pipeline(index, ctx), b_.read_as_elementwise_pipeline(index, ctx),
                        &kernel_};
    }

    // Checks the caller's buffer before anything is read, then evaluates
    // into it or into a fresh pooled buffer. The index is checked by the
    // reads of the inputs, `a` first.
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
        check_out_buf(out, a_.shape().size(), index, elementwise::static_dtype<Out>().itemsize());
        return elementwise::to_buf(read_as_elementwise_pipeline(index, ctx), index, ctx, out);
    }

    std::span<const uint64_t> shape() const { return a_.shape(); }
    // a's static part (read size, block size, codec), the node's own dynamic
    // part, and the tag of a computing node.
    ArraySpec spec() const { return ArraySpec{a_.spec().static_part, &spec_, STORAGE_TAG_COMPUTE}; }

    const A& a() const noexcept { return a_; }
    const B& b() const noexcept { return b_; }
    const K& kernel() const noexcept { return kernel_; }
    const ArraySpecDynamic& spec_dynamic() const noexcept { return spec_; }

private:
    Op2(A&& a, B&& b, ArraySpecDynamic&& spec, K&& kernel)
        : a_(std::move(a)), b_(std::move(b)), spec_(std::move(spec)), kernel_(std::move(kernel)) {}

    A a_;
    B b_;
    ArraySpecDynamic spec_;
    [[no_unique_address]] K kernel_;
};

// An Op2 in the graph, answering the storage interface under the kernel's
// name (K::NAME).
template <class K, class A, class B>
class BinaryNode final : public ArrayStorage {
public:
    using Out = typename Op2<A, B, K>::Out;

    static BinaryNode create(A a, B b, K kernel = K{}) { return BinaryNode(std::move(a), std::move(b), std::move(kernel)); }
    // The checks of create, for a node built in place (make_shared<const
    // BinaryNode>(std::move(a), std::move(b))): the inputs are moved once,
    // into the node.
    BinaryNode(A&& a, B&& b, K kernel = K{}) : op_(Op2<A, B, K>::create(std::move(a), std::move(b), std::move(kernel))) {}

    BinaryNode(BinaryNode&&) = default;
    BinaryNode& operator=(BinaryNode&&) = delete;

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override;
    std::span<const uint64_t> shape() const override { return op_.shape(); }
    const Dtype& dtype() const override { return elementwise::static_dtype<Out>(); }
    ArraySpec spec() const override { return op_.spec(); }
    ArrayStorageInfo info() const override {
        return ArrayStorageInfo(K::NAME, {&op_.a(), &op_.b()}, NodeKind::SinglePass);
    }

    typename Op2<A, B, K>::Pipeline read_as_elementwise_pipeline(std::span<const Range> index,
                                                                 ReadContext& ctx) const {
        return op_.read_as_elementwise_pipeline(index, ctx);
    }

    const Op2<A, B, K>& op() const noexcept { return op_; }

private:
    explicit BinaryNode(Op2<A, B, K>&& op) : op_(std::move(op)) {}

    Op2<A, B, K> op_;
};

// Out of line, so that an explicit instantiation declaration keeps the
// evaluation code (the inner loops) in the one file that instantiates it.
template <class K, class A, class B>
StridedBuf BinaryNode<K, A, B>::read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const {
    return op_.read_data(index, ctx, out);
}

}  // namespace quv
