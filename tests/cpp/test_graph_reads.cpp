#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/dtype.h"
#include "eval/graph_reads.h"
#include "storage/any.h"
#include "storage/array.h"
#include "storage/compact.h"
#include "storage/plain.h"
#include "storage/scalar.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

using Shape = std::vector<uint64_t>;

// A computing node over any inputs (the same one may come twice), which
// the walk must look through.
class Join final : public ArrayStorage {
public:
    explicit Join(std::vector<const ArrayStorage*> inputs) : inputs_(std::move(inputs)) {}
    StridedBuf read_data(std::span<const Range>, ReadContext&, StridedBuf*) const override { return {}; }
    std::span<const uint64_t> shape() const override { return inputs_[0]->shape(); }
    const Dtype& dtype() const override { return inputs_[0]->dtype(); }
    ArraySpec spec() const override { return inputs_[0]->spec(); }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Join", inputs_); }

private:
    std::vector<const ArrayStorage*> inputs_;
};

struct Leaves {
    std::shared_ptr<std::vector<float>> memory = std::make_shared<std::vector<float>>(64, 1.0f);
    Array<ArrayStorageAny> plain{Array<Plain>(plain_over(memory, Shape{8, 8}, c_order_byte_strides(Shape{8, 8}, 4),
                                                         Dtype::of<float>()))
                                     .into_any()};
    Array<ArrayStorageAny> compact = [&] {
        ReadContext ctx;
        return compact_with(plain, ctx, ArrayParams{}).into_any();
    }();
    const void* table = dynamic_cast<const Compact&>(compact.storage().storage()).table().view().codec;
};

TEST(GraphReads, NodesReportTheirKind) {
    Leaves leaves;
    EXPECT_EQ(leaves.plain.storage().info().kind(), NodeKind::PassThrough);
    EXPECT_EQ(leaves.plain.storage().storage().info().kind(), NodeKind::Plain);
    EXPECT_EQ(leaves.compact.storage().storage().info().kind(), NodeKind::Compact);
    EXPECT_EQ(Join({&leaves.plain.storage()}).info().kind(), NodeKind::Compute);
}

TEST(GraphReads, PlainLeafOverlapOfARange) {
    Leaves leaves;
    const auto lo = reinterpret_cast<uintptr_t>(leaves.memory->data());
    const Join root({&leaves.plain.storage(), &leaves.compact.storage()});
    struct Case {
        ByteRange range;
        bool reads;
    };
    for (const Case& c : {Case{{lo, lo + 1}, true}, Case{{lo + 255, lo + 300}, true}, Case{{lo + 256, lo + 300}, false},
                          Case{{lo - 8, lo}, false}, Case{{lo + 10, lo + 10}, false}}) {
        EXPECT_EQ(scan_graph(root, &c.range).reads_range, c.reads) << c.range.lo - lo << " " << c.range.hi - lo;
    }
    EXPECT_FALSE(scan_graph(root, nullptr).reads_range);
}

TEST(GraphReads, CompactLeavesReadMoreThanOnce) {
    Leaves leaves;
    const ArrayStorage& compact = leaves.compact.storage();
    const Join once({&leaves.plain.storage(), &compact});
    EXPECT_TRUE(scan_graph(once, nullptr).repeated_tables.empty());

    // Used twice by one node, or below a node reached twice: named once.
    const Join twice({&compact, &compact});
    EXPECT_EQ(scan_graph(twice, nullptr).repeated_tables, std::vector<const void*>{leaves.table});
    const Join shared({&once, &leaves.plain.storage(), &once});
    EXPECT_EQ(scan_graph(shared, nullptr).repeated_tables, std::vector<const void*>{leaves.table});
}

// Graphs past the walk's inline bookkeeping: more pending inputs than its
// inline stack and more distinct nodes than its inline arrival list. The
// findings must not change where it moves to the heap.
TEST(GraphReads, WideAndLargeGraphsAsSmallOnes) {
    Leaves leaves;
    const ArrayStorage& compact = leaves.compact.storage();
    const auto lo = reinterpret_cast<uintptr_t>(leaves.memory->data());
    const ByteRange inside{lo + 4, lo + 8};
    for (std::size_t width : {std::size_t{3}, std::size_t{40}, std::size_t{100}}) {
        // One node with `width` distinct inputs (each a Join over the plain
        // leaf), all pending at once, and the compact leaf last or twice.
        std::vector<std::unique_ptr<Join>> joins;
        std::vector<const ArrayStorage*> inputs;
        for (std::size_t i = 0; i < width; ++i) {
            joins.push_back(std::make_unique<Join>(std::vector<const ArrayStorage*>{&leaves.plain.storage()}));
            inputs.push_back(joins.back().get());
        }
        inputs.push_back(&compact);
        const Join wide_once(inputs);
        const GraphReads once = scan_graph(wide_once, &inside);
        EXPECT_TRUE(once.reads_range) << width;
        EXPECT_TRUE(once.repeated_tables.empty()) << width;
        inputs.push_back(&compact);
        const Join wide_twice(inputs);
        EXPECT_EQ(scan_graph(wide_twice, nullptr).repeated_tables, std::vector<const void*>{leaves.table}) << width;
    }
    // A chain 100 nodes deep over the compact leaf read once, with a plain
    // leaf beside each link: every link pending beside the next.
    std::vector<std::unique_ptr<Join>> chain;
    const ArrayStorage* below = &compact;
    for (int i = 0; i < 100; ++i) {
        chain.push_back(std::make_unique<Join>(std::vector<const ArrayStorage*>{&leaves.plain.storage(), below}));
        below = chain.back().get();
    }
    EXPECT_TRUE(scan_graph(*below, nullptr).repeated_tables.empty());
    const Join top({below, &compact});
    EXPECT_EQ(scan_graph(top, nullptr).repeated_tables, std::vector<const void*>{leaves.table});
}

}  // namespace
}  // namespace quv
