#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/array.h"
#include "base/dtype.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/core_trait.h"
#include "storage/params.h"
#include "storage/plain.h"
#include "storage/scalar.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

// What a test node records about the calls made on it.
struct Log {
    std::string calls;  // one letter per query: s(hape), d(type), p (spec), r(ead)
    int disposed = 0;
};

// A node of any number of dimensions (9 included, which no real node
// reports) and any storage tag, that logs its queries.
class LoggingNode final : public ArrayStorage {
public:
    LoggingNode(std::vector<uint64_t> shape, uint8_t tag, std::shared_ptr<Log> log)
        : shape_(std::move(shape)), dtype_(Dtype::of<int16_t>()), log_(std::move(log)) {
        spec_.static_part = std::make_unique<ArraySpecStatic>();
        spec_.dynamic_part.read_cost = 2.5f;
        spec_.dynamic_part.block_shape = BlockShape{3};
        spec_.storage_tag = tag;
    }
    ~LoggingNode() override { ++log_->disposed; }

    StridedBuf read_data(std::span<const Range> index, ReadContext&, StridedBuf* out) const override {
        log_->calls += 'r';
        check_get_range(shape_, index);
        check_out_buf(out, shape_.size(), index, 2);
        return StridedBuf::view(&value_, 2, Strides::filled(shape_.size(), 0));
    }
    std::span<const uint64_t> shape() const override {
        log_->calls += 's';
        return shape_;
    }
    const Dtype& dtype() const override {
        log_->calls += 'd';
        return dtype_;
    }
    ArraySpec spec() const override {
        log_->calls += 'p';
        return spec_.spec();
    }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Logging"); }

private:
    std::vector<uint64_t> shape_;
    Dtype dtype_;
    ArraySpecOwned spec_;
    int16_t value_ = 42;
    std::shared_ptr<Log> log_;
};

std::shared_ptr<const ArrayStorage> logging(std::vector<uint64_t> shape, std::shared_ptr<Log> log,
                                            uint8_t tag = STORAGE_TAG_COMPUTE) {
    return std::make_shared<const LoggingNode>(std::move(shape), tag, std::move(log));
}

TEST(ArrayStorageAny, QueriesEachOnceThenAnswersFromItsCache) {
    auto log = std::make_shared<Log>();
    auto node = logging({4, 5}, log);
    const ArrayStorage* raw = node.get();
    ArrayStorageAny any(std::move(node));
    EXPECT_EQ(log->calls, "sdp");

    EXPECT_EQ(std::vector<uint64_t>(any.shape().begin(), any.shape().end()), (std::vector<uint64_t>{4, 5}));
    EXPECT_EQ(any.dtype(), Dtype::of<int16_t>());
    const ArraySpec spec = any.spec();
    EXPECT_EQ(spec.static_part, raw->spec().static_part) << "the static part is shared, not copied";
    log->calls.clear();
    EXPECT_NE(spec.dynamic_part, raw->spec().dynamic_part) << "the dynamic part is the handle's own copy";
    EXPECT_EQ(spec.dynamic_part->read_cost, 2.5f);
    EXPECT_EQ(spec.block_shape(), (BlockShape{3}));
    EXPECT_EQ(any.ndim(), 2u);

    log->calls.clear();
    (void)any.shape();
    (void)any.dtype();
    (void)any.spec();
    ArrayStorageAny copy = any;
    (void)copy.spec();
    EXPECT_EQ(log->calls, "") << "cached queries must not reach the node";
}

TEST(ArrayStorageAny, ReadDataForwardsUnchanged) {
    auto log = std::make_shared<Log>();
    ArrayStorageAny any(logging({4, 5}, log));
    ReadContext ctx;
    log->calls.clear();
    StridedBuf b = any.read_data(std::vector<Range>{{0, 4}, {1, 2}}, ctx, nullptr);
    EXPECT_EQ(log->calls, "r");
    EXPECT_EQ(b.strides(), (Strides{0, 0}));
    try {
        any.read_data(std::vector<Range>{{0, 4}}, ctx, nullptr);
        FAIL() << "expected an error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::InvalidIndex);
        EXPECT_EQ(e.message(), "Index has different number of dimensions 1 than shape 2");
    }
}

TEST(ArrayStorageAny, DimensionLimits) {
    // Zero dimensions: an empty shape; only the empty index reads.
    auto log = std::make_shared<Log>();
    ArrayStorageAny zero(logging({}, log));
    EXPECT_TRUE(zero.shape().empty());
    ReadContext ctx;
    EXPECT_EQ(zero.read_data({}, ctx, nullptr).ndim(), 0u);
    EXPECT_THROW(zero.read_data(std::vector<Range>{{0, 1}}, ctx, nullptr), Error);

    // Eight are accepted.
    ArrayStorageAny eight(logging(std::vector<uint64_t>(8, 2), log));
    EXPECT_EQ(eight.shape().size(), 8u);

    // Nine break an invariant; the node is released while unwinding.
    auto log9 = std::make_shared<Log>();
    EXPECT_EQ(panic_message([&] { ArrayStorageAny bad(logging(std::vector<uint64_t>(9, 2), log9)); }),
              "Too many dimensions: 9 (max=8)");
    EXPECT_EQ(log9->disposed, 1);
}

TEST(ArrayStorageAny, SharingAndDisposal) {
    auto log = std::make_shared<Log>();
    std::optional<ArrayStorageAny> first(std::in_place, logging({3}, log));
    ArrayStorageAny second = *first;
    EXPECT_EQ(second.shared_storage().use_count(), 2);
    first.reset();
    EXPECT_EQ(log->disposed, 0);
    ReadContext ctx;
    EXPECT_EQ(second.read_data(std::vector<Range>{{0, 3}}, ctx, nullptr).ndim(), 1u);
    {
        ArrayStorageAny third = std::move(second);
        EXPECT_EQ(third.shared_storage().use_count(), 1);
    }
    EXPECT_EQ(log->disposed, 1);
}

// Pass-through node of the kind an operation node is: it holds a handle and
// lists it as its input.
class Holder final : public ArrayStorage {
public:
    explicit Holder(ArrayStorageAny a, ArrayStorageAny b) : a_(std::move(a)), b_(std::move(b)) {}
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override {
        return a_.read_data(index, ctx, out);
    }
    std::span<const uint64_t> shape() const override { return a_.shape(); }
    const Dtype& dtype() const override { return a_.dtype(); }
    ArraySpec spec() const override { return ArraySpec{a_.spec().static_part, a_.spec().dynamic_part, 0}; }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Holder", {&a_, &b_}); }

private:
    ArrayStorageAny a_, b_;
};

// Depth-first names of everything reachable through `info`.
void walk(const ArrayStorage& node, std::vector<std::string>& out) {
    const ArrayStorageInfo info = node.info();
    out.emplace_back(info.name());
    for (const ArrayStorage* in : info.inputs()) walk(*in, out);
}

TEST(ArrayStorageAny, InfoReachesEveryLeaf) {
    auto log = std::make_shared<Log>();
    auto node = logging({2}, log);
    const ArrayStorage* raw = node.get();
    ArrayStorageAny any(node);
    const ArrayStorageInfo info = any.info();
    EXPECT_EQ(info.name(), "Any");
    EXPECT_EQ(info.form(), 0);
    ASSERT_EQ(info.inputs().size(), 1u);
    EXPECT_EQ(info.inputs()[0], raw);

    Array<ArrayStorageAny> root =
        Array<Holder>(Holder(any, Array(Scalar<int16_t>::create(1, std::vector<uint64_t>{2}, {})).into_any().storage()))
            .into_any();
    std::vector<std::string> names;
    walk(root.storage(), names);
    EXPECT_EQ(names, (std::vector<std::string>{"Any", "Holder", "Any", "Logging", "Any", "Scalar"}));

    // The growable form holds any number of inputs.
    const ArrayStorageInfo many("Many", std::vector<const ArrayStorage*>{raw, raw, raw});
    EXPECT_EQ(many.form(), 1);
    EXPECT_EQ(many.inputs().size(), 3u);
}

TEST(ArrayStorageAny, StorageTagsPassThrough) {
    auto log = std::make_shared<Log>();
    auto bytes = std::make_shared<std::vector<float>>(12);
    Array<ArrayStorageAny> plain =
        Array(Plain::create(ArrayObjectRef::from_shared(bytes), bytes->data(), std::vector<uint64_t>{3, 4},
                            std::vector<int64_t>{16, 4}, Dtype::of<float>(), {}))
            .into_any();
    Array<ArrayStorageAny> scalar = Array(Scalar<uint64_t>::create(7, std::vector<uint64_t>{3}, {})).into_any();
    const struct {
        ArrayStorageAny handle;
        uint8_t tag;
    } cases[] = {
        {plain.storage(), 2},
        {scalar.storage(), 2},
        {ArrayStorageAny(logging({2}, log, STORAGE_TAG_COMPACT)), 1},
        {ArrayStorageAny(logging({2}, log, STORAGE_TAG_COMPUTE)), 0},
        // A handle over a handle over an in-memory leaf.
        {ArrayStorageAny(std::make_shared<const ArrayStorageAny>(scalar.storage())), 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.handle.spec().storage_tag, c.tag);
        EXPECT_EQ(is_in_memory_tag(c.handle.spec().storage_tag), c.tag == 2);
    }
    EXPECT_EQ(plain.storage().dtype(), Dtype::of<float>());
    EXPECT_EQ(scalar.storage().dtype(), Dtype::of<uint64_t>());
}

// A link of a chain as an operation node is one: it reads its input through
// its handle, then does its own work (here it counts the read), so each link
// is a frame on the stack.
class Link final : public ArrayStorage {
public:
    Link(ArrayStorageAny input, std::shared_ptr<Log> log) : input_(std::move(input)), log_(std::move(log)) {}
    ~Link() override { ++log_->disposed; }
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override {
        StridedBuf buf = input_.read_data(index, ctx, out);
        ++reads_;
        return buf;
    }
    std::span<const uint64_t> shape() const override { return input_.cached_shape().span(); }
    const Dtype& dtype() const override { return input_.cached_dtype(); }
    ArraySpec spec() const override { return input_.cached_spec(); }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Link", {&input_}); }

    int reads() const noexcept { return reads_; }

private:
    ArrayStorageAny input_;
    std::shared_ptr<Log> log_;
    mutable int reads_ = 0;  // read by one thread at a time in these tests
};

// `depth` links over `leaf`; the top link is returned beside the handle.
ArrayStorageAny deep_chain(ArrayStorageAny leaf, std::size_t depth, const std::shared_ptr<Log>& log,
                           const Link** top = nullptr) {
    ArrayStorageAny chain = std::move(leaf);
    for (std::size_t i = 0; i < depth; ++i) {
        auto link = std::make_shared<const Link>(std::move(chain), log);
        if (top != nullptr) *top = link.get();
        chain = ArrayStorageAny(std::move(link));
    }
    return chain;
}

// Far deeper than a 256 KiB stack holds, and than the 8 MiB of a main thread.
constexpr std::size_t DEEP = 200'000;

TEST(ArrayStorageAny, DeepChainReadsOnAnyStack) {
    auto log = std::make_shared<Log>();
    const Link* top = nullptr;
    ArrayStorageAny chain = deep_chain(ArrayStorageAny(logging({4, 5}, log)), DEEP, log, &top);
    ReadContext ctx;
    const std::vector<Range> index{{0, 4}, {1, 3}};
    on_small_stack([&] {
        StridedBuf b = chain.read_data(index, ctx, nullptr);
        EXPECT_EQ(b.strides(), (Strides{0, 0}));
        int16_t v = 0;
        std::memcpy(&v, b.data().data(), 2);
        EXPECT_EQ(v, 42);
    });
    EXPECT_EQ(log->calls.substr(3), "r") << "the leaf is read once, at the bottom";
    EXPECT_EQ(top->reads(), 1);
    chain.read_data(index, ctx, nullptr);
    EXPECT_EQ(top->reads(), 2) << "and on the main thread";

    // An error at the bottom reaches the top unchanged, whichever thread it
    // was thrown on.
    on_small_stack([&] {
        expect_error([&] { chain.read_data(std::vector<Range>{{0, 4}}, ctx, nullptr); }, ErrorKind::InvalidIndex,
                     "Index has different number of dimensions 1 than shape 2");
    });
}

TEST(ArrayStorageAny, DeepChainIsDisposedOfInALoop) {
    // Dropped on a thread with a small stack: each link's disposal would
    // nest one destructor per link.
    auto log = std::make_shared<Log>();
    std::optional<ArrayStorageAny> chain(std::in_place, deep_chain(ArrayStorageAny(logging({3}, log)), DEEP, log));
    on_small_stack([&] { chain.reset(); });
    EXPECT_EQ(log->disposed, static_cast<int>(DEEP) + 1);

    // Assigning over a handle drops its old chain alike, by move and by copy;
    // a chain still held elsewhere stays.
    auto log2 = std::make_shared<Log>();
    ArrayStorageAny other(logging({3}, log2));
    ArrayStorageAny held = deep_chain(ArrayStorageAny(logging({3}, log)), DEEP, log);
    ArrayStorageAny kept = held;
    on_small_stack([&] { held = other; });
    EXPECT_EQ(log->disposed, static_cast<int>(DEEP) + 1);
    on_small_stack([&] { kept = std::move(other); });
    EXPECT_EQ(log->disposed, 2 * (static_cast<int>(DEEP) + 1));
    EXPECT_EQ(kept.shared_storage(), held.shared_storage());
    EXPECT_EQ(log2->disposed, 0);
    ArrayStorageAny& self = kept;
    kept = std::move(self);
    kept = self;
    EXPECT_EQ(kept.shared_storage().use_count(), 2);
}

TEST(Array, IntoAnyKeepsTheNodesSpecRecords) {
    Scalar<double> s = Scalar<double>::create(1.0, std::vector<uint64_t>{10, 20}, {});
    const ArraySpecStatic* static_part = s.spec().static_part;
    const BlockShape blocks = s.spec().block_shape();
    Array<ArrayStorageAny> any = Array(std::move(s)).into_any();
    const ArraySpec spec = any.storage().spec();
    EXPECT_EQ(spec.static_part, static_part) << "moving the node into its shared block keeps the static record";
    EXPECT_EQ(spec.static_part, any.storage().storage().spec().static_part);
    EXPECT_EQ(spec.block_shape(), blocks);
    EXPECT_EQ(spec.dynamic_part->read_cost, 0.0f);
    EXPECT_EQ(any.storage().shared_storage().use_count(), 1);

    // The type-erased array converts to itself.
    const ArrayStorage* node = &any.storage().storage();
    Array<ArrayStorageAny> again = std::move(any).into_any();
    EXPECT_EQ(&again.storage().storage(), node);
}

}  // namespace
}  // namespace quv
