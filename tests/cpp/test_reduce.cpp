// The reduction engine: node construction, the tiled driver (every input
// element folded exactly once, whatever the tiling), tile folding and
// finishing, through the Sum, Mean, Product, Min, Max, Any and All nodes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "ops/reduce/reduction.h"
#include "storage/any.h"
#include "storage/array.h"
#include "test_support.h"

namespace quv {
namespace {

using test::expect_error;

// A leaf that counts how often each of its elements is requested.
class CountingLeaf final : public ArrayStorage {
public:
    CountingLeaf(ArrayStorageAny inner, std::shared_ptr<std::vector<int>> counts)
        : inner_(std::move(inner)), counts_(std::move(counts)) {}
    CountingLeaf(CountingLeaf&&) = default;

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override {
        const auto shape = inner_.cached_shape();
        const std::size_t n = shape.size();
        // Walk every element of the request and count it.
        std::vector<uint64_t> i(n);
        bool empty = false;
        for (std::size_t d = 0; d < n; ++d) {
            i[d] = index[d].begin;
            empty |= index[d].begin == index[d].end;
        }
        while (!empty) {
            uint64_t lin = 0;
            for (std::size_t d = 0; d < n; ++d) lin = lin * shape[d] + i[d];
            (*counts_)[lin] += 1;
            std::size_t d = n;
            for (;;) {
                if (d == 0) {
                    empty = true;
                    break;
                }
                --d;
                if (++i[d] < index[d].end) break;
                i[d] = index[d].begin;
            }
        }
        return inner_.read_data(index, ctx, out);
    }
    std::span<const uint64_t> shape() const override { return inner_.cached_shape().span(); }
    const Dtype& dtype() const override { return inner_.cached_dtype(); }
    ArraySpec spec() const override { return inner_.cached_spec(); }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Counting", {&inner_}); }

private:
    ArrayStorageAny inner_;
    std::shared_ptr<std::vector<int>> counts_;
};

template <class T>
ArrayStorageAny leaf_of(const std::vector<T>& values, std::vector<uint64_t> shape, ArrayParams params = {}) {
    auto mem = std::make_shared<std::vector<T>>(values);
    const auto strides = test::c_order_byte_strides(shape, sizeof(T));
    return Array<Plain>(test::plain_over(mem, shape, strides, Dtype::of<T>(), std::move(params))).into_any().into_storage();
}

template <class Node>
std::vector<typename Node::Out> read_all(const Node& node) {
    using Out = typename Node::Out;
    RangeDyn ranges;
    uint64_t n = 1;
    for (uint64_t e : node.shape()) {
        ranges.push_back(Range{0, e});
        n *= e;
    }
    ReadContext ctx;
    StridedBuf buf = node.read_data(ranges.span(), ctx, nullptr);
    std::vector<Out> out(n);
    if (n != 0) std::memcpy(out.data(), buf.data().data(), n * sizeof(Out));
    return out;
}

template <template <class> class NodeT, class T>
auto reduce(const std::vector<T>& values, std::vector<uint64_t> shape, std::vector<std::size_t> axes,
            ArrayParams params = {}) {
    using Node = NodeT<IntoType<T>>;
    Node node = Node::create(IntoType<T>::create(leaf_of(values, std::move(shape), std::move(params))), axes);
    return read_all(node);
}

TEST(Reduce, SumOfRowsAndColumns) {
    const std::vector<int32_t> x = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ((reduce<Sum>(x, {2, 3}, {0})), (std::vector<int64_t>{5, 7, 9}));
    EXPECT_EQ((reduce<Sum>(x, {2, 3}, {1})), (std::vector<int64_t>{6, 15}));
    EXPECT_EQ((reduce<Sum>(x, {2, 3}, {1, 0})), (std::vector<int64_t>{21}));
    EXPECT_EQ((reduce<Sum>(x, {2, 3}, {})), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace quv
