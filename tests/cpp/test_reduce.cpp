// The reduction engine: node construction, the tiled driver (every input
// element folded exactly once, whatever the tiling), tile folding and
// finishing, through the Sum, Mean, Product, Min, Max, Any, All, Variance,
// StandardDeviation, ArgMin and ArgMax nodes.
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
    // Wraps another storage and a counts vector that the test keeps, so the test can still read
    // the counts after the node owns the leaf. The counts are indexed by the C-order linear index
    // over the inner storage's full shape, so the vector must hold at least the product of that
    // shape.
    CountingLeaf(ArrayStorageAny inner, std::shared_ptr<std::vector<int>> counts)
        : inner_(std::move(inner)), counts_(std::move(counts)) {}
    // A defaulted move carries the shared counts pointer along, so the leaf placed inside the
    // Array still writes into the same vector the test holds.
    CountingLeaf(CountingLeaf&&) = default;

    // Counts every index the reduction asks for before handing the same request to the inner
    // storage. A driver that reads an element twice, or reads outside the box it needs, shows up
    // as a count other than one or zero.
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override {
        const auto shape = inner_.cached_shape();
        const std::size_t n = shape.size();
        // Walk every element of the request and count it.
        std::vector<uint64_t> i(n);
        // Any zero-length range means the request holds no element. Without this flag the walk
        // below would still count the begin corner once.
        bool empty = false;
        for (std::size_t d = 0; d < n; ++d) {
            i[d] = index[d].begin;
            empty |= index[d].begin == index[d].end;
        }
        // Odometer walk over the request. With ndim 0 the body runs once, counting linear index 0,
        // and then stops because d is already 0.
        while (!empty) {
            uint64_t lin = 0;
            // The linear index uses the whole inner shape, not the request's extents. For shape
            // {2, 3}, index (1, 2) gives 1*3 + 2 = 5.
            for (std::size_t d = 0; d < n; ++d) lin = lin * shape[d] + i[d];
            (*counts_)[lin] += 1;
            // Advances the last dimension first and carries leftward. When every dimension has
            // wrapped back to its begin, d reaches 0 and the walk ends.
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
        // The data itself comes from the inner storage, so sums read through this leaf match sums
        // over the plain leaf.
        return inner_.read_data(index, ctx, out);
    }
    // Shape, dtype and spec are the inner storage's, so the reduction plans its tiles exactly as
    // it would over the bare leaf.
    std::span<const uint64_t> shape() const override { return inner_.cached_shape().span(); }
    const Dtype& dtype() const override { return inner_.cached_dtype(); }
    ArraySpec spec() const override { return inner_.cached_spec(); }
    // Lists the inner storage as the single input under the label "Counting".
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Counting", {&inner_}); }

private:
    // The storage whose reads are forwarded and counted.
    ArrayStorageAny inner_;
    // Shared with the test. One counter per input element, incremented on every read of that
    // element.
    std::shared_ptr<std::vector<int>> counts_;
};

// Builds a plain C-order array of type T over a fresh byte buffer holding `values`. `params`
// carries the block shape and read sizes that the tiling tests vary. The buffer has 16 bytes
// beyond the element data.
template <class T>
ArrayStorageAny leaf_of(const std::vector<T>& values, std::vector<uint64_t> shape, ArrayParams params = {}) {
    auto mem = std::make_shared<std::vector<uint8_t>>(values.size() * sizeof(T) + 16);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Copying into a local first makes this work for std::vector<bool>, whose elements are
        // proxies and have no address to memcpy from.
        const T v = values[i];
        std::memcpy(mem->data() + i * sizeof(T), &v, sizeof(T));
    }
    // Byte strides in C order: the last dimension steps by sizeof(T), and each earlier one by the
    // product of later extents times that.
    const auto strides = test::c_order_byte_strides(shape, sizeof(T));
    return Array<Plain>(test::plain_over(mem, shape, strides, Dtype::of<T>(), std::move(params)))
        .into_any()
        .into_storage();
}

// The n elements of type T at `bytes`.
template <class T>
std::vector<T> elements_of(const uint8_t* bytes, uint64_t n) {
    // Reads each element through the library's element loader at i * sizeof(T), so the result is
    // independent of how the buffer is aligned.
    std::vector<T> out;
    for (uint64_t i = 0; i < n; ++i) out.push_back(elementwise::load_element<T>(bytes + i * sizeof(T)));
    return out;
}

// Reads a node's whole output. For a scalar output the shape is empty, so `ranges` is empty and n
// stays 1. A null out buffer lets the node supply its own buffer, which is read back as n
// contiguous elements of Node::Out.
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
    return elements_of<Out>(buf.data().data(), n);
}

// Wraps a leaf of `values` in IntoType<T> and builds the reduction NodeT over `axes`, then reads
// the full result. The element type of the result is the node's Out, for example int64 for a Sum
// over int32 below.
template <template <class> class NodeT, class T>
auto reduce(const std::vector<T>& values, std::vector<uint64_t> shape, std::vector<std::size_t> axes,
            ArrayParams params = {}) {
    using Node = NodeT<IntoType<T>>;
    Node node = Node::create(IntoType<T>::create(leaf_of(values, std::move(shape), std::move(params))), axes);
    return read_all(node);
}

// Reads a sub-box of a node's output. n is the product of the range lengths, so a zero-length
// range reads zero elements.
template <class Node>
std::vector<typename Node::Out> read_region(const Node& node, std::span<const Range> ranges) {
    using Out = typename Node::Out;
    uint64_t n = 1;
    for (const Range& r : ranges) n *= r.len();
    ReadContext ctx;
    StridedBuf buf = node.read_data(ranges, ctx, nullptr);
    return elements_of<Out>(buf.data().data(), n);
}

TEST(Reduce, SumOfRowsAndColumns) {
    // Laid out as 2x3 rows {1,2,3} and {4,5,6}. Reducing axis 0 gives column sums, axis 1 gives
    // row sums, both axes in either order give 21, and no axes returns the input widened to int64.
    const std::vector<int32_t> x = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ((reduce<Sum>(x, {2, 3}, {0})), (std::vector<int64_t>{5, 7, 9}));
    EXPECT_EQ((reduce<Sum>(x, {2, 3}, {1})), (std::vector<int64_t>{6, 15}));
    EXPECT_EQ((reduce<Sum>(x, {2, 3}, {1, 0})), (std::vector<int64_t>{21}));
    EXPECT_EQ((reduce<Sum>(x, {2, 3}, {})), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
}

// Random shapes, block shapes, read budgets, reduced axes and requested
// regions: every element of the input box is read exactly once, nothing
// outside it, and the sums (exact in u64) match a plain loop.
TEST(ReduceDriver, TilesVisitEveryInputElementOnce) {
    // A fixed seed makes every iteration reproducible from its printed number.
    std::mt19937 rng(7);
    for (int iter = 0; iter < 400; ++iter) {
        // One to six dimensions. With more than four, extents are capped at 4 to keep the element
        // count small, at most 4^6 = 4096 against 7^4 = 2401.
        const std::size_t ndim = 1 + rng() % 6;
        const uint64_t most = ndim > 4 ? 4 : 7;
        std::vector<uint64_t> shape;
        std::vector<uint32_t> blocks;
        for (std::size_t d = 0; d < ndim; ++d) {
            // An extent is usually 1..most. About one draw in five drops the +1, so extents of 0
            // also occur and empty inputs and outputs get exercised.
            shape.push_back(rng() % most + (rng() % 5 == 0 ? 0 : 1));
            // The block extent lies in 1..extent, and is 1 when the extent is 0.
            blocks.push_back(static_cast<uint32_t>(1 + rng() % std::max<uint64_t>(shape.back(), 1)));
        }
        // Kept as char because std::vector<bool> has no contiguous bool storage. The bytes are
        // reinterpreted as bool below to mark every block dimension fixed.
        const std::vector<char> fixed(ndim, 1);
        std::vector<std::size_t> axes;
        for (std::size_t d = 0; d < ndim; ++d)
            if (rng() % 2) axes.push_back(d);
        std::shuffle(axes.begin(), axes.end(), rng);
        // Read sizes are multiples of 4 bytes, one u32 element. The minimum is 4..160 bytes, and
        // the maximum adds 0..156 more, so tiles range from a single element to many.
        const uint64_t min_bytes = 4 * (1 + rng() % 40);
        ArrayParams params;
        params.block_shape(std::span<const uint32_t>(blocks))
            .block_shape_fixed_dims(std::span<const bool>(reinterpret_cast<const bool*>(fixed.data()), ndim))
            .read_size(min_bytes, min_bytes + 4 * (rng() % 40));
        const uint64_t total = test::product(shape);
        std::vector<uint32_t> values(total);
        for (auto& v : values) v = static_cast<uint32_t>(rng());

        auto counts = std::make_shared<std::vector<int>>(total, 0);
        ArrayStorageAny leaf = leaf_of(values, shape, params);
        ArrayStorageAny counting = Array<CountingLeaf>(CountingLeaf(leaf, counts)).into_any().into_storage();
        using Node = Sum<IntoType<uint32_t>>;
        // A u32 Sum yields u64. At most 4096 values below 2^32 cannot overflow, so the expected
        // sums are exact.
        const Node node = Node::create(IntoType<uint32_t>::create(counting), axes);

        // A random region of the output, and the input box it depends on.
        RangeDyn region;
        // A random sub-box of the output shape, one range per kept axis.
        for (uint64_t e : node.shape()) region.push_back(test::random_range(rng, e));
        const std::vector<uint64_t> got = read_region(node, region.span());

        std::vector<bool> reduced(ndim, false);
        for (std::size_t a : axes) reduced[a] = true;
        std::vector<Range> box;
        bool region_empty = false;
        // The input box needed for the region spans a whole reduced axis and takes the region's
        // range on a kept axis. k counts only kept axes because output dimensions are the kept
        // input dimensions in order.
        for (std::size_t d = 0, k = 0; d < ndim; ++d) {
            box.push_back(reduced[d] ? Range{0, shape[d]} : region[k++]);
        }
        for (const Range& r : region) region_empty |= r.begin == r.end;
        std::vector<uint64_t> want(got.size(), 0);
        std::vector<uint64_t> idx(ndim, 0);
        // Decodes each input linear index into a C-order multi-index, last dimension fastest.
        for (uint64_t lin = 0; lin < total; ++lin) {
            uint64_t rest = lin;
            for (std::size_t d = ndim; d-- > 0;) {
                idx[d] = rest % shape[d];
                rest /= shape[d];
            }
            // out_lin is the element's position in the region's own C-order layout, offset by the
            // region's begin on each kept axis. Reduced axes add nothing to it, so all elements
            // along them land in one output cell.
            bool inside = !region_empty;
            uint64_t out_lin = 0;
            for (std::size_t d = 0, k = 0; d < ndim; ++d) {
                inside &= idx[d] >= box[d].begin && idx[d] < box[d].end;
                if (!reduced[d]) out_lin = out_lin * region[k++].len() + (idx[d] - box[d].begin);
            }
            // The driver's contract: each element inside the box is read exactly once, and each
            // element outside it never.
            ASSERT_EQ((*counts)[lin], inside ? 1 : 0) << "iteration " << iter << " element " << lin;
            if (inside) want[out_lin] += values[lin];
        }
        ASSERT_EQ(got, want) << "iteration " << iter;
    }
}

TEST(ReduceDriver, TileShapeGrowsAlongReducedAxesFirst) {
    ArrayParams params;
    // 2x2 fixed blocks, and a minimum and maximum read of 64 bytes, which is 16 f32 elements at an
    // element size of 4.
    params.block_shape({2, 2}).block_shape_fixed_dims({true, true}).read_size(64, 64);  // 16 f32 elements
    ArrayStorageAny leaf = leaf_of(std::vector<float>(100 * 100), {100, 100}, params);
    const ArraySpec spec = leaf.cached_spec();
    const std::vector<uint64_t> box = {100, 100};
    ReducedAxes over0 = ReducedAxes::filled(2, false), over1 = ReducedAxes::filled(2, false);
    over0[0] = true;
    over1[1] = true;
    // Growth starts at the 2x2 block, four elements, and doubles the reduced axis to reach 16
    // elements. Reducing axis 0 gives 8x2, reducing axis 1 gives 2x8.
    EXPECT_EQ(reduction_tile_shape(box, box, over0, spec, 4), (DimDyn{8, 2}));
    EXPECT_EQ(reduction_tile_shape(box, box, over1, spec, 4), (DimDyn{2, 8}));
    // A tile that covers the whole requested range of an axis covers the
    // whole axis.
    const std::vector<uint64_t> narrow = {100, 2};
    // The requested extent 2 on the kept axis equals its block extent, so the tile already spans
    // the request there and widens to the full 100.
    EXPECT_EQ(reduction_tile_shape(narrow, box, over0, spec, 4), (DimDyn{8, 100}));
}

TEST(ReduceDriver, RefusesBadRequestsAndReadsAgainAfterwards) {
    using Node = Sum<IntoType<int16_t>>;
    const std::vector<std::size_t> axes = {1};
    // A 5x3 leaf of ones reduced over axis 1, giving an output of shape {5} whose every element is
    // 3.
    const Node node = Node::create(IntoType<int16_t>::create(leaf_of(std::vector<int16_t>(15, 1), {5, 3})), axes);
    ReadContext ctx;
    const std::vector<Range> two = {{0, 1}, {0, 1}};
    // Checks run on the index before anything is read: the rank of the index, each range against
    // the output shape, then the writability and rank of the out buffer.
    expect_error([&] { node.read_data(two, ctx, nullptr); }, ErrorKind::InvalidIndex,
                 "Index has different number of dimensions 2 than shape 1");
    const std::vector<Range> far = {{3, 10}};
    expect_error([&] { node.read_data(far, ctx, nullptr); }, ErrorKind::InvalidIndex,
                 "Index range 3..10 out of bounds for shape dimension 0 with size 5");
    const std::vector<Range> whole = {{0, 5}};
    // Five int64 values with an 8-byte stride, matching the shape and element size of the output.
    int64_t mem[5] = {};
    StridedBuf ro = StridedBuf::view(mem, sizeof(mem), Strides{8});
    expect_error([&] { node.read_data(whole, ctx, &ro); }, ErrorKind::InvalidArgument,
                 "out buffer must be a writable destination, not a read-only view");
    StridedBuf two_strides = StridedBuf::view_mut(mem, sizeof(mem), Strides{8, 8});
    expect_error([&] { node.read_data(whole, ctx, &two_strides); }, ErrorKind::InvalidArgument,
                 "out buffer has 2 strides but array has 1 dimensions");
    // Failed requests leave the node usable. The next full read still gives each row's sum of
    // three ones.
    EXPECT_EQ(read_all(node), (std::vector<int64_t>{3, 3, 3, 3, 3}));
    // An empty region reads nothing and returns at once.
    const std::vector<Range> none = {{2, 2}};
    EXPECT_EQ(node.read_data(none, ctx, nullptr).data().size(), 0u);
}

// States in the output buffer and states in a pool buffer give the same
// values; a strided caller buffer receives each value at its own place; a
// sub-region equals the same region of the full result.
TEST(ReduceDriver, OutputBuffersAndSubRegions) {
    std::vector<float> x(6 * 5 * 4);
    // Values cycle through -3..3, so every sum is an exact small integer in float. Reducing axis 1
    // of 6x5x4 leaves a 6x4 output of 24 means.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 7) - 3.0f;
    const std::vector<std::size_t> axes = {1};
    using Node = Mean<IntoType<float>>;
    ArrayParams params;
    // 2x2x2 blocks and reads of 8..16 bytes, two to four floats, split the axis of length 5 across
    // several tiles.
    params.block_shape({2, 2, 2}).read_size(8, 16);
    const Node node = Node::create(IntoType<float>::create(leaf_of(x, {6, 5, 4}, params)), axes);
    const std::vector<float> full = read_all(node);
    ASSERT_EQ(full.size(), 24u);
    for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t k = 0; k < 4; ++k) {
            float s = 0;
            for (std::size_t j = 0; j < 5; ++j) s += x[i * 20 + j * 4 + k];
            // The reference sums in the same order over j but can still differ from the tiled
            // grouping, so the comparison allows a few ulps.
            EXPECT_FLOAT_EQ(full[i * 4 + k], s / 5.0f);
        }
    // Every other float of a caller's buffer, transposed: the states cannot
    // live there as the output's layout, yet every value lands in place.
    std::vector<float> mem(6 * 4 * 2 + 1, 99.0f);
    // Element (i, k) sits at byte 8i + 48k, float index 2i + 12k = (i + 6k) * 2. That is every
    // other float with the first axis varying fastest, which is the layout checked below. The
    // buffer's 49 floats reach past the last such slot.
    StridedBuf out = StridedBuf::view_mut(mem.data(), mem.size() * 4, Strides{8, 6 * 8});
    ReadContext ctx;
    const std::vector<Range> all = {{0, 6}, {0, 4}};
    node.read_data(all, ctx, &out);
    for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(mem[(i + k * 6) * 2], full[i * 4 + k]);
    // Misaligned by one byte: a separate state buffer.
    std::vector<uint8_t> raw(24 * 4 + 1);
    // Strides {16, 4} are the plain C-order layout of 6x4 floats, but one byte off alignment. The
    // memcmp requires the same bits as the full read.
    StridedBuf odd = StridedBuf::view_mut(raw.data() + 1, 24 * 4, Strides{16, 4});
    node.read_data(all, ctx, &odd);
    EXPECT_EQ(std::memcmp(raw.data() + 1, full.data(), 24 * 4), 0);
    // Rows 2..5 and columns 1..3 of the output, a 3x2 block. Element (i, k) must equal full at row
    // i + 2, column k + 1.
    const std::vector<Range> sub = {{2, 5}, {1, 3}};
    const std::vector<float> part = read_region(node, sub);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(part[i * 2 + k], full[(i + 2) * 4 + k + 1]);
}

// ---- Construction --------------------------------------------------------------

TEST(ReduceNode, RefusesAxesInListOrder) {
    // Takes the shape and dynamic spec from a real leaf and calls the planner directly. The last
    // argument asks it to refuse a reduction over an empty dimension.
    auto build = [&](std::vector<uint64_t> shape, std::vector<std::size_t> axes, bool refuse) {
        ArrayStorageAny leaf = leaf_of(std::vector<float>(test::product(shape)), shape);
        return plan_reduction(leaf.cached_shape().span(), *leaf.cached_spec().dynamic_part, axes, refuse);
    };
    expect_error([&] { build({2, 3, 4}, {0, 0}, false); }, ErrorKind::InvalidArgument, "duplicate axis 0");
    // Axes are checked in list order: 5 is reported before the duplicate 0s that follow it.
    expect_error([&] { build({2, 3, 4}, {5, 0, 0}, false); }, ErrorKind::InvalidArgument,
                 "axis 5 out of bounds for array of ndim 3");
    // Axis 0 of {0, 4} is empty and refusal is on, yet the out-of-bounds 7 is reported, so bounds
    // are checked before emptiness.
    expect_error([&] { build({0, 4}, {0, 7}, true); }, ErrorKind::InvalidArgument,
                 "axis 7 out of bounds for array of ndim 2");
    // A 0-d input has no axis to reduce, so even axis 0 is out of bounds.
    expect_error([&] { build({}, {0}, false); }, ErrorKind::InvalidArgument, "axis 0 out of bounds for array of ndim 0");
    expect_error([&] { build({3, 0}, {1}, true); }, ErrorKind::InvalidArgument,
                 "reduction on empty dimension not supported");
    // Without refusal an empty axis may be reduced, and only the kept extent 3 remains. With
    // refusal, reducing the non-empty axis of {3, 0} is accepted and keeps the empty axis.
    EXPECT_EQ(build({3, 0}, {1}, false).out_shape, (DimDyn{3}));
    EXPECT_EQ(build({3, 0}, {0}, true).out_shape, (DimDyn{0}));
    // The output shape depends only on which axes are reduced, not on their order. {2, 3, 4}
    // without axes 0 and 2 is {3}.
    EXPECT_EQ(build({2, 3, 4}, {2, 0}, false).out_shape, build({2, 3, 4}, {0, 2}, false).out_shape);
    EXPECT_EQ(build({2, 3, 4}, {2, 0}, false).out_shape, (DimDyn{3}));
    // Reducing every axis leaves a 0-d output with an empty shape.
    EXPECT_TRUE(build({2, 3, 4}, {0, 1, 2}, false).out_shape.empty());
}

TEST(ReduceNode, PlanDerivesCostScaleOrderAndBlockLayout) {
    ArraySpecDynamic in;
    in.read_cost = 1.0f;
    in.block_shape = BlockShape{4, 8, 16};
    in.block_shape_fixed_dims = DimBitmap::none(3);
    in.block_shape_fixed_dims.set(1, true);
    in.read_shape_scale_order = ScaleOrder{2, 1, 0};
    const std::vector<uint64_t> shape = {3, 4, 5};
    auto plan = [&](std::vector<std::size_t> axes) { return plan_reduction(shape, in, axes, false); };
    // With an input cost of 1 over {3, 4, 5}, each expected cost equals the product of the reduced
    // extents plus 4: 4 + 4 = 8, 3*5 + 4 = 19, 60 + 4 = 64, and 1 + 4 = 5 with no axes.
    EXPECT_EQ(plan({1}).spec.read_cost, 8.0f);
    EXPECT_EQ(plan({0, 2}).spec.read_cost, 19.0f);
    EXPECT_EQ(plan({0, 1, 2}).spec.read_cost, 64.0f);
    EXPECT_EQ(plan({}).spec.read_cost, 5.0f);
    // Reduced dimensions leave the block shape: {4, 8, 16} without dimension 0 is {8, 16}. The
    // fixed bit of old dimension 1 becomes bit 0 of a two-dimension bitmap.
    EXPECT_EQ(plan({0}).spec.block_shape, (BlockShape{8, 16}));
    EXPECT_TRUE(plan({0}).spec.block_shape_fixed_dims.get(0));
    EXPECT_EQ(plan({0}).spec.block_shape_fixed_dims.len, 2);
    // Dropping dimension 1 also drops its fixed bit, so no bit remains.
    EXPECT_EQ(plan({1}).spec.block_shape, (BlockShape{4, 16}));
    EXPECT_EQ(plan({1}).spec.block_shape_fixed_dims.bits, 0);
    // Entries of reduced dimensions leave the scale order, and the rest keep their order and are
    // renumbered densely. {2, 1, 0} without 1 leaves {2, 0}, which becomes {1, 0}.
    EXPECT_EQ(plan({1}).spec.read_shape_scale_order, (ScaleOrder{1, 0}));
    EXPECT_TRUE(plan({0, 1, 2}).spec.block_shape.empty());

    ArraySpecDynamic four;
    four.read_cost = 2.5f;
    four.block_shape = BlockShape{1, 1, 1, 1};
    four.block_shape_fixed_dims = DimBitmap::none(4);
    four.read_shape_scale_order = ScaleOrder{3, 0, 2, 1};
    const std::vector<uint64_t> s4 = {10, 2, 2, 2};
    const std::vector<std::size_t> a2 = {2}, a03 = {0, 3};
    // {3, 0, 2, 1} without 2 leaves {3, 0, 1}, and renumbering 3 as 2 gives {2, 0, 1}. Without 0
    // and 3 it leaves {2, 1}, which becomes {1, 0}.
    EXPECT_EQ(plan_reduction(s4, four, a2, false).spec.read_shape_scale_order, (ScaleOrder{2, 0, 1}));
    EXPECT_EQ(plan_reduction(s4, four, a03, false).spec.read_shape_scale_order, (ScaleOrder{1, 0}));
}

TEST(ReduceNode, ReportsDtypeLabelAndInput) {
    using S = Sum<IntoType<int8_t>>;
    const std::vector<std::size_t> axes = {0};
    const S s = S::create(IntoType<int8_t>::create(leaf_of(std::vector<int8_t>(4), {4})), axes);
    // An int8 Sum widens to I64. Reducing the only axis leaves an empty shape, and the node
    // reports the compute storage tag and one input.
    EXPECT_EQ(s.dtype(), Dtype::scalar(ScalarKind::I64));
    EXPECT_EQ(s.info().name(), "Sum");
    EXPECT_EQ(s.info().inputs().size(), 1u);
    EXPECT_TRUE(s.shape().empty());
    EXPECT_EQ(s.spec().storage_tag, STORAGE_TAG_COMPUTE);
    // The static part of the spec passes through from the input unchanged.
    EXPECT_EQ(s.spec().static_part, s.input().spec().static_part);
    using M = Mean<IntoType<bool>>;
    const M m = M::create(IntoType<bool>::create(leaf_of(std::vector<bool>{true}, {1})), axes);
    // A Mean over bools is computed in F64.
    EXPECT_EQ(m.dtype(), Dtype::scalar(ScalarKind::F64));
    EXPECT_EQ(m.info().name(), "Mean");
}

// ---- Run folds: the lane scheme ------------------------------------------------

template <class T, class K>
typename K::template Acc<T> fold_one_cell(const std::vector<T>& xs, bool contiguous, uint64_t pos = 0,
                                          typename K::template Acc<T> cell = {}) {
    // The strided variant reads every other element of a doubled buffer.
    std::vector<uint8_t> mem;
    // The input run as raw bytes. The strided form puts a T{} after each element, so a stride of 2
    // * sizeof(T) skips the fillers.
    for (const T x : xs) {
        for (int copy = 0; copy < (contiguous ? 1 : 2); ++copy) {
            const T v = copy == 0 ? x : T{};
            const std::size_t at = mem.size();
            mem.resize(at + sizeof(T));
            std::memcpy(mem.data() + at, &v, sizeof(T));
        }
    }
    K kernel;
    FoldRunArgs<K> a;
    a.kernel = &kernel;
    a.input = std::span<const uint8_t>(mem.data(), mem.size());
    // The cells span covers only the single accumulator passed in, so the whole run folds into
    // that one cell.
    a.cells = std::span<uint8_t>(reinterpret_cast<uint8_t*>(&cell), sizeof(cell));
    a.len = xs.size();
    a.strides = {static_cast<std::ptrdiff_t>(sizeof(T) * (contiguous ? 1 : 2)), 0, 1};
    // The run's position along the reduced axis. At 0 the cell's incoming value is ignored, as the
    // 16-versus-21 tests below show; later it is merged in.
    a.reduced_pos = pos;
    // The sixteen-lane form needs at least 16 elements. Shorter runs take the one-lane form, which
    // folds in plain order.
    if (xs.size() >= 16) {
        (contiguous ? fold_run_into_one_cell_inner_loop<T, K, 16, true>
                    : fold_run_into_one_cell_inner_loop<T, K, 16, false>)(a);
    } else {
        (contiguous ? fold_run_into_one_cell_inner_loop<T, K, 1, true>
                    : fold_run_into_one_cell_inner_loop<T, K, 1, false>)(a);
    }
    return cell;
}

TEST(ReduceFold, SixteenLanesMergeAsATree) {
    // The values 1e16 and -1e16 sit in lanes 0 and 8 with 1 in lane 1. A result of 1 means the two
    // large values cancel before meeting the 1, whereas 1e16 + 1 rounds back to 1e16 (the ulp
    // there is 2).
    std::vector<double> x = {1e16, 1, 0, 0, 0, 0, 0, 0, -1e16, 0, 0, 0, 0, 0, 0, 0};
    for (bool contig : {true, false}) {
        EXPECT_EQ((fold_one_cell<double, SumKernel>(x, contig)), 1.0);
        // Fifteen elements take the one-lane form: 1e16 + 1 rounds to 1e16, then -1e16 leaves 0.
        EXPECT_EQ((fold_one_cell<double, SumKernel>(std::vector<double>(x.begin(), x.begin() + 15), contig)), 0.0);
    }
    // The same in f32, with further blocks and a tail: the lanes decide.
    std::vector<float> y(33, 0.0f);
    y[0] = 1e8f, y[1] = 1, y[8] = -1e8f, y[32] = 0.5f;
    for (bool contig : {true, false}) EXPECT_EQ((fold_one_cell<float, SumKernel>(y, contig)), 1.5f);
    // Into a cell at a later position: merged, the cell first.
    EXPECT_EQ((fold_one_cell<float, SumKernel>(std::vector<float>(16, 1.0f), true, uint64_t{1} << 32, 5.0f)), 21.0f);
    EXPECT_EQ((fold_one_cell<float, SumKernel>(std::vector<float>(16, 1.0f), true, 0, 5.0f)), 16.0f);
}

TEST(ReduceFold, ProductLanesAndComplexInit) {
    const f16 one = f32_to_f16(1.0f), big = f32_to_f16(256.0f), tiny = f32_to_f16(1.0f / 256.0f);
    std::vector<f16> run(16, one);
    // 256, 256 and 1/256 go in lanes 0, 1 and 2 of one block. The tree merge yields exactly 256
    // with no overflow on the way.
    run[0] = big, run[1] = big, run[2] = tiny;
    EXPECT_EQ((fold_one_cell<f16, ProductKernel>(run, true)).bits, big.bits);
    // Three elements take the one-lane form: 256 * 256 = 65536 already exceeds the largest finite
    // f16 (65504), and 1/256 cannot bring it back.
    EXPECT_EQ((fold_one_cell<f16, ProductKernel>({big, big, tiny}, false)).bits, 0x7C00);
    using C = Complex<double>;
    const double inf = std::numeric_limits<double>::infinity();
    // A full complex multiply: (2+0i)(inf+0i) has real part 2*inf - 0*0 = inf and imaginary part
    // 2*0 + 0*inf = NaN.
    const C c = fold_one_cell<C, ProductKernel>({C{2, 0}, C{inf, 0}}, true);
    EXPECT_EQ(c.re, inf);
    EXPECT_TRUE(std::isnan(c.im));
    // Sixteen ones fill one block, and the seventeenth element, inf, folds in as the tail, again
    // giving inf + NaN i.
    std::vector<C> ones(17, C{1, 0});
    ones[16] = C{inf, 0};
    const C tail = fold_one_cell<C, ProductKernel>(ones, false);
    EXPECT_EQ(tail.re, inf);
    EXPECT_TRUE(std::isnan(tail.im));
    // inf at index 20 lands in lane 4 of the second block and makes that lane inf + NaN i. Merging
    // it with 1+0i gives a real part of inf*1 - NaN*0, so both parts end as NaN.
    std::vector<C> lanes(32, C{1, 0});
    lanes[20] = C{inf, 0};
    const C tree = fold_one_cell<C, ProductKernel>(lanes, true);
    EXPECT_TRUE(std::isnan(tree.re) && std::isnan(tree.im));
    // The fold starts from the identity 1+0i, not from a copy of the first element: the imaginary
    // part is 1*(-0) + 0*3 = +0.
    const C single = fold_one_cell<C, ProductKernel>({C{3, -0.0}}, true);
    EXPECT_FALSE(std::signbit(single.im));
}

TEST(ReduceFold, ExtremaSignedZerosAndNaN) {
    // For f64, ties go to the later element: max(0.0, -0.0) comes out with its sign bit set,
    // max(-0.0, 0.0) without.
    EXPECT_TRUE(std::signbit((fold_one_cell<double, MaxKernel>({0.0, -0.0}, true))));
    EXPECT_FALSE(std::signbit((fold_one_cell<double, MaxKernel>({-0.0, 0.0}, true))));
    // For f16 the first of the two elements is kept, both in Max and in Min.
    EXPECT_EQ((fold_one_cell<f16, MaxKernel>({f16::from_bits(0), f16::from_bits(0x8000)}, true)).bits, 0);
    EXPECT_EQ((fold_one_cell<f16, MinKernel>({f16::from_bits(0x8000), f16::from_bits(0)}, true)).bits, 0x8000);
    const float nan = std::bit_cast<float>(0xFFC00123u);
    // A NaN beats 1 and 5, and comes out as one fixed bit pattern rather than the input NaN's
    // bits. The f16 Min case below is treated the same way.
    EXPECT_EQ(std::bit_cast<uint32_t>(fold_one_cell<float, MaxKernel>({1.0f, nan, 5.0f}, true)), 0x7FC00000u);
    EXPECT_EQ((fold_one_cell<f16, MinKernel>({f16::from_bits(0x7C01), f16::from_bits(0)}, true)).bits, 0x7E00);
    EXPECT_EQ((fold_one_cell<f16, MaxKernel>({f16::from_bits(0x7C00), f16::from_bits(0x7BFF)}, true)).bits, 0x7C00);
    // A cell merged with a later run: on equal values f64 keeps the run's
    // accumulator, f16 the cell.
    EXPECT_TRUE(std::signbit((fold_one_cell<double, MaxKernel>({-0.0}, true, 3, 0.0))));
    EXPECT_EQ((fold_one_cell<f16, MaxKernel>({f16::from_bits(0x8000)}, true, 3, f16::from_bits(0))).bits, 0);
    // The comparisons respect each type's signedness: -128 is the int8 minimum, while 0x80 (128)
    // is above 0x7F as uint8.
    EXPECT_EQ((fold_one_cell<int8_t, MinKernel>({int8_t(-128), int8_t(127)}, true)), -128);
    EXPECT_EQ((fold_one_cell<uint8_t, MinKernel>({uint8_t(0x80), uint8_t(0x7F)}, true)), 0x7F);
    // Runs of every lane form agree with a plain scan.
    std::mt19937 rng(3);
    // Lengths around 16 and 32 cover the one-lane form, one full block, two blocks and tails of
    // one element.
    for (std::size_t n : {15u, 16u, 17u, 31u, 32u, 33u}) {
        std::vector<int32_t> v(n);
        for (auto& e : v) e = static_cast<int32_t>(rng());
        for (bool contig : {true, false}) {
            EXPECT_EQ((fold_one_cell<int32_t, MaxKernel>(v, contig)), *std::max_element(v.begin(), v.end()));
            EXPECT_EQ((fold_one_cell<int32_t, MinKernel>(v, contig)), *std::min_element(v.begin(), v.end()));
        }
    }
}

// The cells after one run across cells, from `cells` (read when the run's
// position is not 0); the strided variant reads every other element.
template <class T, class K>
std::vector<typename K::template Acc<T>> fold_across(const std::vector<T>& xs, bool contiguous, uint64_t pos,
                                                     std::vector<typename K::template Acc<T>> cells) {
    using Acc = typename K::template Acc<T>;
    // In the strided form the inputs are two elements apart and the cells three accumulators
    // apart, so gaps on both sides are exercised.
    const std::size_t in_step = sizeof(T) * (contiguous ? 1 : 2), cell_step = sizeof(Acc) * (contiguous ? 1 : 3);
    std::vector<uint8_t> mem(xs.size() * in_step), spaced(cells.size() * cell_step);
    for (std::size_t k = 0; k < xs.size(); ++k) {
        const T x = xs[k];
        std::memcpy(mem.data() + k * in_step, &x, sizeof(T));
    }
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const Acc c = cells[k];
        std::memcpy(spaced.data() + k * cell_step, &c, sizeof(Acc));
    }
    K kernel;
    FoldRunArgs<K> a;
    a.kernel = &kernel;
    a.input = std::span<const uint8_t>(mem.data(), mem.size());
    a.cells = std::span<uint8_t>(spaced.data(), spaced.size());
    a.len = xs.size();
    // A cell stride of sizeof(Acc) or more with an input stride sends each input element to its
    // own cell. The third stride, 0, differs from fold_one_cell's.
    a.strides = {static_cast<std::ptrdiff_t>(in_step), static_cast<std::ptrdiff_t>(cell_step), 0};
    a.reduced_pos = pos;
    (contiguous ? fold_run_across_cells_inner_loop<T, K, true> : fold_run_across_cells_inner_loop<T, K, false>)(a);
    // Reads each cell back from its spaced slot, in the same order the cells were passed in.
    for (std::size_t k = 0; k < cells.size(); ++k) cells[k] = load_acc<Acc>(spaced.data() + k * cell_step);
    return cells;
}

// The vector paths of the contiguous folds against the generic strided
// loops: the same bits for every run length, NaNs and signed zeros included.
template <class T, class K>
void expect_contiguous_as_strided(uint32_t seed) {
    std::mt19937 rng(seed);
    auto draw = [&]() -> T {
        if constexpr (std::is_floating_point_v<T>) {
            // Floating draws: one in eight is NaN, one in eight -0, one in eight +0. The rest are
            // multiples of 1/8 in [-125, 125], exact in both float and double.
            switch (rng() % 8) {
                case 0: return std::numeric_limits<T>::quiet_NaN();
                case 1: return -T(0);
                case 2: return T(0);
                default: return static_cast<T>(static_cast<int>(rng() % 2001) - 1000) / T(8);
            }
        } else if constexpr (std::is_same_v<T, bool>) {
            return rng() % 2 != 0;
        } else {
            return static_cast<T>(rng());
        }
    };
    // Every length from 1 to 70 crosses each lane and tail split of both fold forms.
    for (std::size_t n = 1; n <= 70; ++n) {
        std::vector<T> xs(n);
        for (std::size_t k = 0; k < n; ++k) xs[k] = draw();
        using Acc = typename K::template Acc<T>;
        const Acc cell = static_cast<Acc>(draw());
        for (uint64_t pos : {uint64_t{0}, uint64_t{5}}) {
            // A one-cell comparison at the later position 5 is made only for runs of at least 16.
            if (n >= 16 || pos == 0) {
                // same_bytes compares bit patterns, so NaNs must match each other and the sign of
                // each zero must agree.
                EXPECT_TRUE(test::same_bytes(fold_one_cell<T, K>(xs, true, pos, cell),
                                             fold_one_cell<T, K>(xs, false, pos, cell)))
                    << K::NAME << " n=" << n;
            }
            std::vector<Acc> cells(n);
            for (std::size_t k = 0; k < n; ++k) cells[k] = static_cast<Acc>(draw());
            const auto c1 = fold_across<T, K>(xs, true, pos, cells);
            const auto c2 = fold_across<T, K>(xs, false, pos, cells);
            for (std::size_t k = 0; k < n; ++k) EXPECT_TRUE(test::same_bytes(c1[k], c2[k])) << K::NAME << " n=" << n;
        }
    }
}

TEST(ReduceFold, VectorPathsGiveTheGenericBits) {
    // Sum and Mean cover both float widths, Max and Min cover signed and unsigned integers of each
    // width and bool, and Any and All cover bool.
    expect_contiguous_as_strided<float, SumKernel>(1);
    expect_contiguous_as_strided<double, SumKernel>(2);
    expect_contiguous_as_strided<float, MeanKernel>(3);
    expect_contiguous_as_strided<double, MeanKernel>(4);
    expect_contiguous_as_strided<float, MaxKernel>(5);
    expect_contiguous_as_strided<double, MinKernel>(6);
    expect_contiguous_as_strided<int8_t, MaxKernel>(7);
    expect_contiguous_as_strided<uint8_t, MinKernel>(8);
    expect_contiguous_as_strided<int16_t, MinKernel>(9);
    expect_contiguous_as_strided<uint32_t, MaxKernel>(10);
    expect_contiguous_as_strided<int64_t, MaxKernel>(11);
    expect_contiguous_as_strided<uint64_t, MinKernel>(12);
    expect_contiguous_as_strided<int8_t, SumKernel>(13);
    expect_contiguous_as_strided<uint16_t, SumKernel>(14);
    expect_contiguous_as_strided<int32_t, SumKernel>(15);
    expect_contiguous_as_strided<uint64_t, SumKernel>(16);
    expect_contiguous_as_strided<bool, AnyKernel>(17);
    expect_contiguous_as_strided<bool, AllKernel>(18);
    expect_contiguous_as_strided<bool, MaxKernel>(19);
    expect_contiguous_as_strided<bool, MinKernel>(20);
}

TEST(ReduceFold, AnyAllRunsOfEveryLaneForm) {
    for (std::size_t n : {15u, 16u, 17u, 31u, 32u, 33u}) {
        // A single differing value at the start, the end or the middle must decide Any and All, on
        // runs around the 16 and 32 lane boundaries.
        for (std::size_t at : {std::size_t{0}, n - 1, n / 2}) {
            std::vector<bool> one_true(n, false), one_false(n, true);
            one_true[at] = true;
            one_false[at] = false;
            for (bool contig : {true, false}) {
                EXPECT_TRUE((fold_one_cell<bool, AnyKernel>(one_true, contig)));
                EXPECT_FALSE((fold_one_cell<bool, AllKernel>(one_false, contig)));
                EXPECT_FALSE((fold_one_cell<bool, AnyKernel>(std::vector<bool>(n, false), contig)));
                EXPECT_TRUE((fold_one_cell<bool, AllKernel>(std::vector<bool>(n, true), contig)));
            }
        }
    }
}

// A bool element is any non-zero byte, in every reduction over bools.
TEST(ReduceFold, BoolBytesAreTrueWhenNonZero) {
    // A nonzero byte counts as true. The first 3 bytes hold 2 true values (2 and 4). All 18 hold 5
    // (2, 4, 254, 1, 128) and some zeros, so All and Min are false and Any and Max are true.
    const std::vector<uint8_t> bytes = {2, 0, 4, 254, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128};
    // The raw bytes read as bool elements.
    auto as_bools = [&](std::size_t n) {
        auto mem = std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.begin() + n);
        const std::vector<uint64_t> shape = {n};
        const auto strides = test::c_order_byte_strides(shape, 1);
        return IntoType<bool>::create(
            Array<Plain>(test::plain_over(mem, shape, strides, Dtype::scalar(ScalarKind::Bool))).into_any().into_storage());
    };
    const std::vector<std::size_t> axis = {0};
    for (std::size_t n : {3u, 18u}) {
        const uint64_t trues = n == 3 ? 2 : 5;
        // Sum counts trues into u64, and Mean divides that count by n in double.
        EXPECT_EQ(read_all(Sum<IntoType<bool>>::create(as_bools(n), axis)), std::vector<uint64_t>{trues});
        EXPECT_EQ(read_all(Any<IntoType<bool>>::create(as_bools(n), axis)), std::vector<bool>{true});
        EXPECT_EQ(read_all(All<IntoType<bool>>::create(as_bools(n), axis)), std::vector<bool>{false});
        EXPECT_EQ(read_all(Max<IntoType<bool>>::create(as_bools(n), axis)), std::vector<bool>{true});
        EXPECT_EQ(read_all(Min<IntoType<bool>>::create(as_bools(n), axis)), std::vector<bool>{false});
        EXPECT_EQ(read_all(Mean<IntoType<bool>>::create(as_bools(n), axis)),
                  std::vector<double>{static_cast<double>(trues) / static_cast<double>(n)});
    }
    const std::vector<std::size_t> first = {0};
    // A single byte of 2 is all true, so All sees a nonzero byte as true, not only the byte 1.
    EXPECT_EQ(read_all(All<IntoType<bool>>::create(as_bools(1), first)), std::vector<bool>{true});
    // Across cells, two rows of raw bytes.
    {
        std::vector<uint8_t> raw(2 * 20);
        // The bytes take the values 0, 63, 126, 189 and 252. With rows of 20, reducing axis 0
        // folds one row into twenty cells.
        for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>((i * 37) % 5 * 63);
        auto mem = std::make_shared<std::vector<uint8_t>>(raw);
        const std::vector<uint64_t> shape = {2, 20};
        const auto strides = test::c_order_byte_strides(shape, 1);
        auto rows = [&] {
            return IntoType<bool>::create(
                Array<Plain>(test::plain_over(mem, shape, strides, Dtype::scalar(ScalarKind::Bool))).into_any().into_storage());
        };
        std::vector<bool> any(20), all(20);
        std::vector<uint64_t> count(20);
        for (std::size_t k = 0; k < 20; ++k) {
            // The reference uses the same rule, any nonzero byte being true, per column of the
            // 2x20 layout.
            any[k] = raw[k] != 0 || raw[20 + k] != 0;
            all[k] = raw[k] != 0 && raw[20 + k] != 0;
            count[k] = (raw[k] != 0) + (raw[20 + k] != 0);
        }
        EXPECT_EQ(read_all(Any<IntoType<bool>>::create(rows(), axis)), any);
        EXPECT_EQ(read_all(Max<IntoType<bool>>::create(rows(), axis)), any);
        EXPECT_EQ(read_all(All<IntoType<bool>>::create(rows(), axis)), all);
        EXPECT_EQ(read_all(Min<IntoType<bool>>::create(rows(), axis)), all);
        EXPECT_EQ(read_all(Sum<IntoType<bool>>::create(rows(), axis)), count);
    }
    // The output bytes are 0 or 1.
    ReadContext ctx;
    // Max over no axes of the byte 2 must write the byte 1, so bool outputs come out as 0 or 1
    // whatever the input byte.
    const auto one = Max<IntoType<bool>>::create(as_bools(1), std::vector<std::size_t>{});
    const std::vector<Range> r = {{0, 1}};
    EXPECT_EQ(one.read_data(r, ctx, nullptr).data()[0], 1);
}

// ---- Finishing ------------------------------------------------------------------

TEST(ReduceFinish, EmptyReductionsGiveTheEmptyValues) {
    // A {3, 0} input reduced over its empty axis gives three outputs, each the reduction's value
    // over no element.
    const std::vector<uint64_t> shape = {3, 0};
    const std::vector<std::size_t> axis = {1};
    auto over = [&]<class T>(TypeTag<T>) { return IntoType<T>::create(leaf_of(std::vector<T>{}, shape)); };
    // The float and f16 empty sums are compared by bits, which pins the sign of the zero.
    for (float v : read_all(Sum<IntoType<float>>::create(over(TypeTag<float>{}), axis)))
        EXPECT_EQ(std::bit_cast<uint32_t>(v), 0x80000000u);
    for (f16 v : read_all(Sum<IntoType<f16>>::create(over(TypeTag<f16>{}), axis))) EXPECT_EQ(v.bits, 0x8000);
    for (auto v : read_all(Sum<IntoType<Complex<double>>>::create(over(TypeTag<Complex<double>>{}), axis))) {
        EXPECT_TRUE(std::signbit(v.re));
        EXPECT_FALSE(std::signbit(v.im));
    }
    // Integer Sum and Product widen to 64 bits and start from 0 and 1. Any over nothing is false
    // and All is true.
    EXPECT_EQ(read_all(Sum<IntoType<int8_t>>::create(over(TypeTag<int8_t>{}), axis)), std::vector<int64_t>(3, 0));
    EXPECT_EQ(read_all(Product<IntoType<uint16_t>>::create(over(TypeTag<uint16_t>{}), axis)),
              std::vector<uint64_t>(3, 1));
    for (f16 v : read_all(Product<IntoType<f16>>::create(over(TypeTag<f16>{}), axis))) EXPECT_EQ(v.bits, 0x3C00);
    EXPECT_EQ(read_all(Any<IntoType<bool>>::create(over(TypeTag<bool>{}), axis)), std::vector<bool>(3, false));
    EXPECT_EQ(read_all(All<IntoType<bool>>::create(over(TypeTag<bool>{}), axis)), std::vector<bool>(3, true));
    // Min and Mean have no value over an empty axis, so they refuse when the node is created, not
    // when it is read.
    expect_error([&] { Min<IntoType<float>>::create(over(TypeTag<float>{}), axis); }, ErrorKind::InvalidArgument,
                 "reduction on empty dimension not supported");
    expect_error([&] { Mean<IntoType<float>>::create(over(TypeTag<float>{}), axis); }, ErrorKind::InvalidArgument,
                 "reduction on empty dimension not supported");
}

TEST(ReduceFinish, IntegerSumsWrapAndNarrowOnesDoNot) {
    const std::vector<std::size_t> axis = {0};
    // An int64 sum wraps: INT64_MAX + 1 gives INT64_MIN. The uint8 sum is carried in u64, so 300 *
    // 255 = 76500 does not wrap at 8 bits.
    EXPECT_EQ((reduce<Sum>(std::vector<int64_t>{INT64_MAX, 1}, {2}, axis)), std::vector<int64_t>{INT64_MIN});
    EXPECT_EQ((reduce<Sum>(std::vector<uint8_t>(300, 255), {300}, axis)), std::vector<uint64_t>{300 * 255});
    // (-128)^3 = -2097152 fits in int64. 2^32 * 2^32 = 2^64 wraps to 0.
    EXPECT_EQ((reduce<Product>(std::vector<int8_t>{-128, -128, -128}, {3}, axis)), std::vector<int64_t>{-2097152});
    EXPECT_EQ((reduce<Product>(std::vector<int64_t>{int64_t(1) << 32, int64_t(1) << 32}, {2}, axis)),
              std::vector<int64_t>{0});
}

// The f16 mean carries its sum in f32 and rounds once: many ones average to
// one, where a sum rounded to f16 after every addition stops at 2048 and
// overflows at 65520. The f16 sum itself still rounds every addition.
TEST(ReduceFinish, F16MeanCarriesItsSumInF32) {
    const std::vector<std::size_t> axis = {0};
    const f16 one = f32_to_f16(1.0f);
    // 40000 and 100000 ones both exceed the 2048 at which an f16 running sum stalls. The mean must
    // still be exactly one, over a single axis and over both axes of the 2 x n/2 layout.
    for (std::size_t n : {std::size_t{40000}, std::size_t{100000}}) {
        const std::vector<f16> ones(n, one);
        EXPECT_EQ((reduce<Mean>(ones, {n}, axis))[0].bits, one.bits) << n;
        // Read as 2 x n/2, reduced along either axis or both.
        EXPECT_EQ((reduce<Mean>(ones, {2, n / 2}, std::vector<std::size_t>{0, 1}))[0].bits, one.bits) << n;
    }
    // Read in one piece, the sum is sixteen lanes, each stuck at 2048. The
    // pieces a read is cut into follow the machine's caches by default, so
    // the read size is given here: smaller pieces stall later.
    const std::vector<f16> ones(40000, one);
    // 40000 f16 values take 80000 bytes, under the 1 MiB minimum and maximum read, so the axis is
    // read in one piece.
    const auto one_piece = ArrayParams().read_size(uint64_t{1} << 20, uint64_t{1} << 20);
    // 40000 over sixteen lanes is 2500 per lane. Each lane stops at 2048 because 2048 + 1 rounds
    // back in f16, and the lanes merge to 16 * 2048 = 32768.
    EXPECT_EQ((reduce<Sum>(ones, {40000}, axis, one_piece))[0].bits, f32_to_f16(32768.0f).bits);
    // A quotient rounds once: the f32 mean of 3 x 1/3 (rounded to f16) is
    // that f16 value again.
    const f16 third = f32_to_f16(1.0f / 3.0f);
    EXPECT_EQ((reduce<Mean>(std::vector<f16>(3, third), {3}, axis))[0].bits, third.bits);
}

// The mean of integers is exact until the one division in f64; an f16 mean
// divides by the count in f32; a complex mean divides each part.
TEST(ReduceFinish, MeanDividesTheExactSumOnce) {
    const std::vector<std::size_t> axis = {0};
    // The sum is carried exactly: INT64_MAX + 1 = 2^63, and half of it is 2^62. UINT64_MAX + 1 =
    // 2^64, and half of it is 2^63.
    EXPECT_EQ((reduce<Mean>(std::vector<int64_t>{INT64_MAX, 1}, {2}, axis)), std::vector<double>{4611686018427387904.0});
    EXPECT_EQ((reduce<Mean>(std::vector<uint64_t>{UINT64_MAX, 1}, {2}, axis)),
              std::vector<double>{9223372036854775808.0});
    // (-128 - 127) / 2 = -127.5, exact in f64.
    EXPECT_EQ((reduce<Mean>(std::vector<int8_t>{-128, -127}, {2}, axis)), std::vector<double>{-127.5});
    // The mean of one element, 2^53 + 1, is converted once to f64 and rounds to even, giving 2^53.
    EXPECT_EQ((reduce<Mean>(std::vector<uint64_t>{(uint64_t(1) << 53) + 1}, {1}, std::vector<std::size_t>{})),
              std::vector<double>{9007199254740992.0});

    std::vector<f16> h(2049, f16::from_bits(0));
    h[0] = f32_to_f16(2048.0f);
    // 2048 followed by 2048 zeros. The f32 quotient 2048/2049 is rounded once to f16.
    EXPECT_EQ((reduce<Mean>(h, {2049}, axis))[0].bits, f32_to_f16(2048.0f / 2049.0f).bits);
    std::vector<f16> many(65520, f16::from_bits(0));
    many[7] = f32_to_f16(1.0f);
    // The count 65520 passes the largest finite f16, so a division in f16 could not give 1/65520.
    // The nonzero check shows the divisor stays in f32.
    const f16 small = reduce<Mean>(many, {65520}, axis)[0];
    EXPECT_EQ(small.bits, f32_to_f16(1.0f / 65520.0f).bits);
    EXPECT_NE(small.bits, 0);

    // 2^24 + 1 elements, one of them 2^24. Expecting exactly 1 shows the count is rounded to f32
    // before the division: 16777217 rounds to 16777216, and 2^24 / 2^24 = 1.
    std::vector<float> f(1 << 24 | 1, 0.0f);
    f[5] = 16777216.0f;
    EXPECT_EQ((reduce<Mean>(f, {f.size()}, axis)), std::vector<float>{1.0f});

    const double inf = std::numeric_limits<double>::infinity();
    using C = Complex<double>;
    // Each part is divided by the real count: inf/1 and 0/1. A full complex division by 1+0i would
    // form 0*1 - inf*0, a NaN imaginary part.
    const C m = reduce<Mean>(std::vector<C>{C{inf, 0}}, {1}, axis)[0];
    EXPECT_EQ(m.re, inf);
    EXPECT_EQ(m.im, 0.0);
    // (1+2i + 2+5i) / 2 = 1.5 + 3.5i.
    const C mean2 = reduce<Mean>(std::vector<C>{C{1, 2}, C{2, 5}}, {2}, axis)[0];
    EXPECT_EQ(mean2.re, 1.5);
    EXPECT_EQ(mean2.im, 3.5);
}

// ---- Variance, standard deviation, argmin and argmax nodes -------------------------

template <template <class> class NodeT, class T>
auto arg_reduce(const std::vector<T>& values, std::vector<uint64_t> shape, std::size_t axis, ArrayParams params = {}) {
    using Node = NodeT<IntoType<T>>;
    // The node takes a span of axes, so a single axis is passed as a one-element array.
    const std::size_t axes[1] = {axis};
    return Node::create(IntoType<T>::create(leaf_of(values, std::move(shape), std::move(params))), axes);
}

template <template <class> class NodeT, class T>
auto moment(const std::vector<T>& values, std::vector<uint64_t> shape, std::vector<std::size_t> axes, double ddof,
            ArrayParams params = {}) {
    using Node = NodeT<IntoType<T>>;
    using K = typename Node::Kernel;
    // The moment nodes take a kernel holding ddof, which is built here from the double passed in.
    return Node::create(IntoType<T>::create(leaf_of(values, std::move(shape), std::move(params))), axes, K{ddof});
}

TEST(ReduceArg, IndicesAlongEitherAxisAndOfSubRegions) {
    // Laid out as rows {7, 2, 9} and {3, 8, 1}. Along axis 1 the row maxima 9 and 8 sit at 2 and
    // 1. Along axis 0 each column picks its row: (7,3), (2,8) and (9,1).
    const std::vector<int16_t> x = {7, 2, 9, 3, 8, 1};
    EXPECT_EQ(read_all(arg_reduce<ArgMax>(x, {2, 3}, 1)), (std::vector<uint64_t>{2, 1}));
    EXPECT_EQ(read_all(arg_reduce<ArgMax>(x, {2, 3}, 0)), (std::vector<uint64_t>{0, 1, 0}));
    EXPECT_EQ(read_all(arg_reduce<ArgMin>(x, {2, 3}, 1)), (std::vector<uint64_t>{1, 2}));
    const auto by_column = arg_reduce<ArgMin>(x, {2, 3}, 0);
    EXPECT_EQ(read_all(by_column), (std::vector<uint64_t>{1, 0, 1}));
    // A region counts indices from the start of the axis, not of the region.
    const Range tail[1] = {Range{1, 3}};
    // The region limits the kept axis to columns 1 and 2. Their indices along the reduced axis, 0
    // and 1, are unchanged by it.
    EXPECT_EQ(read_region(by_column, tail), (std::vector<uint64_t>{0, 1}));
    // An axis of length 1 yields index 0. Reducing the only axis of {1, 5, 2} gives a 0-d U64
    // index, 1.
    EXPECT_EQ(read_all(arg_reduce<ArgMax>(std::vector<uint8_t>{4}, {1, 1}, 1)), (std::vector<uint64_t>{0}));
    const auto scalar = arg_reduce<ArgMax>(std::vector<float>{1, 5, 2}, {3}, 0);
    EXPECT_TRUE(scalar.shape().empty());
    EXPECT_EQ(read_all(scalar), (std::vector<uint64_t>{1}));
    EXPECT_EQ(scalar.dtype(), Dtype::scalar(ScalarKind::U64));
    EXPECT_EQ(scalar.info().name(), "ArgMax");
}

// A long axis under random tilings and regions: the maximum at 1000 of 1500
// (a tie later), and of several NaNs the first, whatever the tiles.
TEST(ReduceArg, LongAxesUnderAnyTiling) {
    std::mt19937 rng(17);
    const uint64_t rows = 1500, cols = 5;
    std::vector<float> x(rows * cols);
    for (auto& v : x) v = static_cast<float>(rng() % 100);
    // Rows 1000 and 1300 both hold 500, above every other value (0..99), so the maximum ties and
    // the earlier row 1000 must win.
    for (uint64_t c = 0; c < cols; ++c) x[1000 * cols + c] = x[1300 * cols + c] = 500.0f;
    // Column 2 holds NaNs at rows 40, 700 and 1499, and column 4 at rows 15 and 16. A NaN outranks
    // every number for both ArgMax and ArgMin, and the lowest row wins, giving 40 and 15.
    for (uint64_t r : {40u, 700u, 1499u}) x[r * cols + 2] = NAN;
    for (uint64_t r : {16u, 15u}) x[r * cols + 4] = NAN;
    for (int iter = 0; iter < 20; ++iter) {
        // Random row blocks of 1..64 and column blocks of 1..5, with read sizes of one float
        // upward, move tile boundaries across the tie and the NaN rows.
        const uint32_t block[2] = {static_cast<uint32_t>(1 + rng() % 64), static_cast<uint32_t>(1 + rng() % 5)};
        const uint64_t min_bytes = 4 * (1 + rng() % 200);
        ArrayParams params;
        params.block_shape(std::span<const uint32_t>(block)).read_size(min_bytes, min_bytes + 4 * (rng() % 200));
        const auto node = arg_reduce<ArgMax>(x, {rows, cols}, 0, params);
        const Range region[1] = {test::random_range(rng, cols)};
        const std::vector<uint64_t> want = {1000, 1000, 40, 1000, 15};
        EXPECT_EQ(read_region(node, region),
                  std::vector<uint64_t>(want.begin() + region[0].begin, want.begin() + region[0].end));
        // Only the NaN columns are checked for ArgMin, since the minima of the random columns
        // depend on the draws.
        const auto mins = read_all(arg_reduce<ArgMin>(x, {rows, cols}, 0, params));
        EXPECT_EQ(mins[2], 40u);
        EXPECT_EQ(mins[4], 15u);
    }
}

TEST(ReduceArg, RefusesBadAndEmptyAxes) {
    // ArgMin over an empty axis has no answer and is refused at creation. An axis past the rank is
    // refused the same way.
    expect_error([] { arg_reduce<ArgMin>(std::vector<int32_t>{}, {0}, 0); }, ErrorKind::InvalidArgument,
                 "reduction on empty dimension not supported");
    expect_error([] { arg_reduce<ArgMax>(std::vector<int32_t>{1, 2}, {2}, 1); }, ErrorKind::InvalidArgument,
                 "axis 1 out of bounds for array of ndim 1");
    // An empty kept axis gives an empty output.
    EXPECT_TRUE(read_all(arg_reduce<ArgMax>(std::vector<int32_t>{}, {0, 3}, 1)).empty());
}

TEST(ReduceMoment, VarianceAndDeviationWithDdof) {
    const std::vector<float> x = {2, 4, 4, 4, 5, 5, 7, 9};
    const std::vector<std::size_t> all = {0};
    // The mean is 5 and the squared deviations sum to 32. So 32/8 = 4, its root is 2, and with
    // ddof 1 the value is 32/7.
    EXPECT_EQ(read_all(moment<Variance>(x, {8}, all, 0.0)), std::vector<float>{4.0f});
    EXPECT_EQ(read_all(moment<StandardDeviation>(x, {8}, all, 0.0)), std::vector<float>{2.0f});
    EXPECT_EQ(read_all(moment<Variance>(x, {8}, all, 1.0)), std::vector<float>{static_cast<float>(32.0 / 7.0)});
    // Integer input gives F64. Row {1, 2, 3} has squared deviations summing to 2, and 2 / (3 -
    // (-1)) = 0.5. Row {4, 4, 4} gives 0.
    const auto rows = moment<Variance>(std::vector<int32_t>{1, 2, 3, 4, 4, 4}, {2, 3}, {1}, -1.0);
    EXPECT_EQ(rows.dtype(), Dtype::scalar(ScalarKind::F64));
    EXPECT_EQ(rows.info().name(), "Variance");
    EXPECT_EQ(read_all(rows), (std::vector<double>{0.5, 0.0}));
    EXPECT_EQ(rows.kernel().ddof, -1.0);
    // A NaN ddof carries through to the result.
    const auto nan_ddof = read_all(moment<StandardDeviation>(std::vector<double>{1, 2}, {2}, all, NAN));
    EXPECT_TRUE(std::isnan(nan_ddof[0]));
    // With n - ddof = 2 - 2 = 0 the divisor is zero, and the result is compared by its bits.
    const auto degenerate = read_all(moment<Variance>(std::vector<double>{1, 2}, {2}, all, 2.0));
    EXPECT_EQ(std::bit_cast<uint64_t>(degenerate[0]), 0x7FF8000000000000u);
    // The standard deviation of f16 is rounded once, after its root.
    const std::vector<f16> h = {f32_to_f16(-300.0f), f32_to_f16(300.0f)};
    EXPECT_EQ(read_all(moment<StandardDeviation>(h, {2}, all, 0.0))[0].bits, f32_to_f16(300.0f).bits);
    EXPECT_EQ(read_all(moment<Variance>(h, {2}, all, 0.0))[0].bits, 0x7C00);
    using C = Complex<float>;
    // Deviations are complex magnitudes: the mean is 0 and |1+i|^2 = 2 for both values, so the
    // variance is 2 with a real F32 dtype.
    const auto c = moment<Variance>(std::vector<C>{C{1, 1}, C{-1, -1}}, {2}, all, 0.0);
    EXPECT_EQ(c.dtype(), Dtype::scalar(ScalarKind::F32));
    EXPECT_EQ(read_all(c), std::vector<float>{2.0f});
    // A duplicate axis is reported ahead of the empty extent of the other axis.
    expect_error([] { moment<Variance>(std::vector<double>{}, {2, 0}, {0, 0}, 0.0); }, ErrorKind::InvalidArgument,
                 "duplicate axis 0");
    expect_error([] { moment<StandardDeviation>(std::vector<double>{}, {2, 0}, {1}, 0.0); },
                 ErrorKind::InvalidArgument, "reduction on empty dimension not supported");
}

// Long lines under random tilings: every tiling gives the variance of a
// two-pass reference closely (the grouping of the folds may change the
// last bits, not more).
TEST(ReduceMoment, LongAxesUnderAnyTiling) {
    std::mt19937 rng(23);
    const uint64_t rows = 700, cols = 3;
    std::vector<double> x(rows * cols);
    // Values are multiples of 1/8 in [-125, 125]. The reference takes the mean first, then the
    // squared deviations, in long double with divisor rows - 1.
    for (auto& v : x) v = static_cast<double>(static_cast<int32_t>(rng() % 2001) - 1000) / 8.0;
    std::vector<double> want(cols);
    for (uint64_t c = 0; c < cols; ++c) {
        long double mean = 0, m2 = 0;
        for (uint64_t r = 0; r < rows; ++r) mean += x[r * cols + c];
        mean /= rows;
        for (uint64_t r = 0; r < rows; ++r) m2 += (x[r * cols + c] - mean) * (x[r * cols + c] - mean);
        want[c] = static_cast<double>(m2 / (rows - 1));
    }
    for (int iter = 0; iter < 20; ++iter) {
        // Random tilings regroup the variance folds. The result must stay within 1e-12 relative of
        // the reference.
        const uint32_t block[2] = {static_cast<uint32_t>(1 + rng() % 64), static_cast<uint32_t>(1 + rng() % 3)};
        const uint64_t min_bytes = 8 * (1 + rng() % 200);
        ArrayParams params;
        params.block_shape(std::span<const uint32_t>(block)).read_size(min_bytes, min_bytes + 8 * (rng() % 200));
        const auto got = read_all(moment<Variance>(x, {rows, cols}, {0}, 1.0, params));
        for (uint64_t c = 0; c < cols; ++c) EXPECT_NEAR(got[c], want[c], 1e-12 * want[c]) << iter;
    }
}

// Finishing over no element (a record the nodes never produce): the empty
// value of variance, a panic for argmax once there is an output element.
TEST(ReduceMoment, FinishingOverNoElement) {
    // Both outputs start at 1.0 so that a written value shows. The state stride of 24 bytes and
    // output stride of 8 describe two cells finished into doubles, with a reduced count of 0.
    double out[2] = {1.0, 1.0};
    FinalizeStateArgs args;
    args.shape.push_back(2);
    args.state_strides.push_back(24);
    args.out_strides.push_back(8);
    args.out = reinterpret_cast<uint8_t*>(out);
    args.reduced_count = 0;
    // With ddof -1 and no element the divisor is 0 - (-1) = 1, so the first output is 0 with a
    // clear sign bit. Each call takes its own copy of args, leaving args usable for the next call.
    finalize_states<int32_t, VarianceKernel>(VarianceKernel{-1.0}, FinalizeStateArgs(args));
    EXPECT_EQ(out[0], 0.0);
    EXPECT_FALSE(std::signbit(out[1]));
    // With ddof 0 the divisor is 0, and the second output's bits are checked.
    finalize_states<int32_t, StandardDeviationKernel>(StandardDeviationKernel{0.0}, FinalizeStateArgs(args));
    EXPECT_EQ(std::bit_cast<uint64_t>(out[1]), 0x7FF8000000000000u);
    // ArgMax over no element has no index to give, so finishing panics while there is an output
    // cell. With an output extent of 0 there is none, and no panic is raised.
    EXPECT_THROW((finalize_states<int32_t, ArgMaxKernel>(ArgMaxKernel{}, FinalizeStateArgs(args))), Panic);
    args.shape[0] = 0;
    finalize_states<int32_t, ArgMaxKernel>(ArgMaxKernel{}, FinalizeStateArgs(args));
}

}  // namespace
}  // namespace quv
