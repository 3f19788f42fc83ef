// The bit-counting and reversal nodes: every kernel over every element type
// in every loop form (contiguous blocks and tails, strided inputs and
// outputs, repeated values, outputs stored around the caches, several
// dimensions), at every instruction-set level this processor has, against
// the portable kernel applied one element at a time; then what the nodes
// report and how their reads fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "ops/bitcount/bitcount.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/params.h"
#include "storage/plain.h"
#include "storage/scalar.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;
using bitcount::Isa;
using elementwise::BLOCK_BYTES;
using elementwise::CHUNK_LEN_MAX;

// Caps the loops' instruction-set level for one scope.
class IsaCap {
public:
    // Whatever limit_isa returns is kept and handed back to it on destruction, so the level in
    // force before this scope comes back when the scope ends.
    explicit IsaCap(Isa cap) : previous_(bitcount::limit_isa(cap)) {}
    ~IsaCap() { bitcount::limit_isa(previous_); }
    // Copying is disabled so that the restore runs exactly once per cap.
    IsaCap(const IsaCap&) = delete;
    IsaCap& operator=(const IsaCap&) = delete;

private:
    Isa previous_;
};

// The levels this processor supports, from the baseline up.
std::vector<Isa> levels() {
    // Relies on the Isa values comparing in the order Baseline < Avx2 < Avx512; only levels at or
    // below the detected one are listed.
    std::vector<Isa> v;
    for (Isa l : {Isa::Baseline, Isa::Avx2, Isa::Avx512})
        if (l <= bitcount::detected_isa()) v.push_back(l);
    return v;
}

// Names a level for trace messages; a value outside the three names gives "?".
const char* level_name(Isa l) {
    switch (l) {
        case Isa::Baseline: return "baseline";
        case Isa::Avx2: return "avx2";
        case Isa::Avx512: return "avx512";
    }
    return "?";
}

// Mostly the patterns where counts change their rule (0, all ones, one bit,
// the extremes), the rest arbitrary bits.
template <class T>
T random_element(std::mt19937_64& g) {
    using U = std::make_unsigned_t<T>;
    // Half the draws (r % 8 in 0 to 3) hit special values: zero, all ones, one bit at position (r
    // >> 8) % W, or T's minimum or maximum as chosen by bit 8. For unsigned T that minimum is 0.
    // The other half are arbitrary bits truncated to T.
    const uint64_t r = g();
    switch (r % 8) {
        case 0: return T(0);
        case 1: return static_cast<T>(U(~U(0)));
        case 2: return static_cast<T>(U(U{1} << ((r >> 8) % (8 * sizeof(T)))));
        case 3: return (r >> 8) & 1 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
        default: return static_cast<T>(r >> 3);
    }
}

template <class T>
T load(const uint8_t* p) {
    // Reads through memcpy, so the byte address computed from a result's strides needs no
    // alignment for T.
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Element strides of `shape` in C order, or with the axes' order reversed.
std::vector<int64_t> elem_strides(std::span<const uint64_t> shape, bool reversed) {
    // Assigns stride 1 to the fastest axis and multiplies up. In C order the last axis is fastest;
    // reversed makes the first axis fastest. For example, shape {70, 90} gives {90, 1} in C order
    // or {1, 70} reversed. A zero extent counts as 1 in the product.
    std::vector<int64_t> s(shape.size());
    int64_t run = 1;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        const std::size_t d = reversed ? k : shape.size() - 1 - k;
        s[d] = run;
        run *= static_cast<int64_t>(std::max<uint64_t>(shape[d], 1));
    }
    return s;
}

// One loop case, named in traces. An empty shape is a zero-dimensional value holding one element.
struct Form {
    std::string name;
    std::vector<uint64_t> shape;
    std::vector<int64_t> in_strides;   // element strides; empty: C order
    std::vector<int64_t> out_strides;  // element strides of a caller's buffer; empty: a fresh output
    bool stream = false;               // the caller's buffer is stored around the caches
    bool repeated = false;             // the input repeats one value (every stride 0)
};

// Lengths around the block of the contiguous loop (block elements of the
// output type) and around a chunk, and the layouts that pick each loop.
std::vector<Form> forms(std::size_t block) {
    // block is in output elements. The lengths cover tiny cases (1 to 5), one short of a block,
    // exactly one block, one over, two blocks with a tail of 5, and either side of CHUNK_LEN_MAX.
    std::vector<Form> f;
    for (uint64_t n : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{4}, uint64_t{5}, uint64_t{block - 1},
                       uint64_t{block}, uint64_t{block + 1}, uint64_t{2 * block + 5}, uint64_t{CHUNK_LEN_MAX},
                       uint64_t{CHUNK_LEN_MAX + 1}, uint64_t{20000}}) {
        f.push_back({"contiguous " + std::to_string(n), {n}, {}, {}});
    }
    // Output stride 2 leaves gaps in the caller's buffer. Input stride 3 reads every third
    // element. The third variant strides both.
    for (uint64_t n : {uint64_t{1}, uint64_t{3}, uint64_t{4}, uint64_t{5}, uint64_t{block + 1}, uint64_t{CHUNK_LEN_MAX + 3}}) {
        f.push_back({"strided output " + std::to_string(n), {n}, {}, {2}});
        f.push_back({"strided input " + std::to_string(n), {n}, {3}, {}});
        f.push_back({"both strided " + std::to_string(n), {n}, {2}, {3}});
    }
    // A contiguous caller buffer is checked plainly and stored around the caches, and a scalar
    // input is checked in place of memory.
    for (uint64_t n : {uint64_t{3}, uint64_t{2 * block + 5}, uint64_t{CHUNK_LEN_MAX + 3}}) {
        f.push_back({"caller buffer " + std::to_string(n), {n}, {}, {1}});
        f.push_back({"stored around the caches " + std::to_string(n), {n}, {}, {1}, true});
        f.push_back({"repeated value " + std::to_string(n), {n}, {}, {}, false, true});
    }
    // The multi-dimensional layouts include transposed inputs and outputs, a 5-d input whose axes
    // run in reverse, extents of 1, and zero-dimensional values.
    f.push_back({"C order 3-d", {3, 4, 5}, {}, {}});
    const std::vector<uint64_t> t{70, 90};
    f.push_back({"transposed input", t, elem_strides(t, true), {}});
    f.push_back({"transposed caller buffer", t, {}, elem_strides(t, true)});
    const std::vector<uint64_t> five{2, 3, 2, 3, 5};
    f.push_back({"5-d, input in reversed order", five, elem_strides(five, true), {}});
    f.push_back({"all extents 1", {1, 1, 1}, {}, {}});
    f.push_back({"no dimension", {}, {}, {}});
    f.push_back({"no dimension, repeated", {}, {}, {}, false, true});
    return f;
}

// The input of a form: a Plain leaf over random elements with the form's
// strides, or a Scalar leaf. Returns the handle and the element at an index.
template <class T>
struct Input {
    std::optional<ArrayStorageAny> any;
    std::shared_ptr<std::vector<T>> mem;
    std::vector<int64_t> strides;  // elements
    T value{};                     // of a repeated input

    // With memory, the element lies at the dot product of the index and the element strides.
    // Without memory, the input is a repeated value and every index yields value.
    T at(std::span<const uint64_t> idx) const { return mem ? (*mem)[static_cast<std::size_t>(dot(idx, strides))] : value; }
};

template <class T>
Input<T> make_input(const Form& f, std::mt19937_64& g) {
    Input<T> in;
    // A repeated input is a Scalar leaf of the form's shape around one value, and mem stays empty.
    if (f.repeated) {
        in.value = random_element<T>(g);
        in.any = ArrayStorageAny(std::make_shared<const Scalar<T>>(Scalar<T>::create(in.value, f.shape, {})));
        return in;
    }
    in.strides = f.in_strides.empty() ? elem_strides(f.shape, false) : f.in_strides;
    std::size_t span = 1;
    // The buffer holds the last reachable element plus one. For example, shape {5} with stride 3
    // needs 1 + 4 * 3 = 13 elements, and a zero-dimensional value needs 1.
    for (std::size_t d = 0; d < f.shape.size(); ++d) span += static_cast<std::size_t>(f.shape[d] - 1) * in.strides[d];
    in.mem = std::make_shared<std::vector<T>>(span);
    for (T& x : *in.mem) x = random_element<T>(g);
    std::vector<int64_t> bytes;
    // Plain takes strides in bytes.
    for (int64_t s : in.strides) bytes.push_back(s * static_cast<int64_t>(sizeof(T)));
    in.any = ArrayStorageAny(std::make_shared<const Plain>(plain_over(in.mem, f.shape, bytes, Dtype::of<T>())));
    return in;
}

// The node over IntoType<T> is compared, element by element, with K applied directly. Out is the
// node's element type, which can differ from T.
template <template <class> class Node, class K, class T>
void check_forms(std::mt19937_64& g) {
    using N = Node<IntoType<T>>;
    using Out = typename N::Out;
    ReadContext ctx;
    // The contiguous loop's block is measured in output bytes, so the boundary lengths are derived
    // from sizeof(Out).
    for (const Form& f : forms(BLOCK_BYTES / sizeof(Out))) {
        const Input<T> in = make_input<T>(f, g);
        // One node per form is read at every level, so each level sees the same input.
        const N node = N::create(IntoType<T>::create(*in.any));
        std::vector<Range> region;
        for (uint64_t e : f.shape) region.push_back({0, e});
        for (Isa level : levels()) {
            const IsaCap cap(level);
            SCOPED_TRACE(std::string(K::NAME) + " over " + Dtype::of<T>().display() + ", " +
                         level_name(level) + ": " + f.name);
            std::vector<uint8_t> out_mem;
            StridedBuf out_view;
            std::vector<int64_t> out_bytes;
            // The caller's buffer is filled with 0xAB so that any byte written outside the region
            // can be detected afterwards. Its strides are converted to bytes of Out.
            if (!f.out_strides.empty()) {
                std::size_t span = 1;
                for (std::size_t d = 0; d < f.shape.size(); ++d)
                    span += static_cast<std::size_t>(f.shape[d] - 1) * f.out_strides[d];
                out_mem.assign(span * sizeof(Out), 0xAB);
                Strides s;
                for (int64_t e : f.out_strides) {
                    s.push_back(e * static_cast<int64_t>(sizeof(Out)));
                    out_bytes.push_back(e * static_cast<int64_t>(sizeof(Out)));
                }
                out_view = StridedBuf::view_mut(out_mem.data(), out_mem.size(), s);
            }
            // When f.stream is set, the caller's bytes are named as the streamed destination.
            // Otherwise an empty span is passed.
            const StreamScope scope(ctx, f.stream ? out_view.data() : std::span<const uint8_t>(), 0);
            // Passing nullptr asks for a fresh output, whose layout the node chooses.
            const StridedBuf res = node.read_data(region, ctx, out_mem.empty() ? nullptr : &out_view);
            ASSERT_EQ(res.ndim(), f.shape.size());
            std::vector<int64_t> res_strides(res.strides().begin(), res.strides().end());
            std::size_t bad = 0;
            for_each_index(f.shape, [&](std::span<const uint64_t> idx) {
                const T x = in.at(idx);
                const Out want = K::apply(x);
                // The result is read through its own byte strides, so a fresh output in any order
                // is checked correctly.
                const Out got = load<Out>(res.data().data() + dot(idx, res_strides));
                // Every mismatch is counted, but only the first three are reported, which keeps a
                // broken loop from flooding the log.
                if (got != want && ++bad <= 3)
                    ADD_FAILURE() << "input " << +x << " gave " << +got << ", want " << +want;
            });
            ASSERT_EQ(bad, 0u);
            if (!out_mem.empty()) {
                // Only the region's elements are written.
                std::vector<bool> hit(out_mem.size(), false);
                for_each_index(f.shape, [&](std::span<const uint64_t> idx) {
                    for (std::size_t k = 0; k < sizeof(Out); ++k) hit[static_cast<std::size_t>(dot(idx, out_bytes)) + k] = true;
                });
                for (std::size_t k = 0; k < hit.size(); ++k) {
                    if (!hit[k]) {
                        ASSERT_EQ(out_mem[k], 0xAB) << "byte " << k << " written outside the region";
                    }
                }
            }
        }
    }
}

// NODE##Kernel pairs each node with the kernel of the same name, such as CountOnes with
// CountOnesKernel.
#define QUV_CHECK_FORMS(NODE, T) check_forms<NODE, NODE##Kernel, T>(g);
// The eight integer element types, signed and unsigned, at 8, 16, 32 and 64 bits.
#define QUV_CHECK_ALL_TYPES(NODE)          \
    QUV_CHECK_FORMS(NODE, int8_t)          \
    QUV_CHECK_FORMS(NODE, uint8_t)         \
    QUV_CHECK_FORMS(NODE, int16_t)         \
    QUV_CHECK_FORMS(NODE, uint16_t)        \
    QUV_CHECK_FORMS(NODE, int32_t)         \
    QUV_CHECK_FORMS(NODE, uint32_t)        \
    QUV_CHECK_FORMS(NODE, int64_t)         \
    QUV_CHECK_FORMS(NODE, uint64_t)

// Each test seeds its own generator, so its inputs do not depend on which other tests run. Within
// a test, the types share the sequence in the listed order.
#define QUV_LOOP_TEST(NODE, SEED) \
    TEST(BitCountLoops, NODE) {     \
        std::mt19937_64 g(SEED);    \
        QUV_CHECK_ALL_TYPES(NODE)   \
    }
QUV_LOOP_TEST(CountOnes, 1)
QUV_LOOP_TEST(CountZeros, 2)
QUV_LOOP_TEST(LeadingZeros, 3)
QUV_LOOP_TEST(TrailingZeros, 4)
QUV_LOOP_TEST(ReverseBits, 5)
QUV_LOOP_TEST(SwapBytes, 6)

// The wider levels really run loops of their own: their entries differ from
// the baseline's, and a cap above the processor's level changes nothing.
TEST(BitCountLoops, LevelsHandOutTheirOwnLoops) {
    using P = elementwise::Op1Pipeline<elementwise::OperandTyped<uint32_t>, CountOnesKernel>;
    // The pipeline wraps an empty input only so its loop entries can be fetched; no loop is run.
    const CountOnesKernel kernel;
    const P pipeline{elementwise::OperandTyped<uint32_t>(
                         elementwise::Operand::new_input(StridedBuf(), elementwise::static_dtype<uint32_t>())),
                     &kernel};
    std::vector<elementwise::LoopFn> firsts;
    for (Isa level : levels()) {
        const IsaCap cap(level);
        EXPECT_EQ(bitcount::active_isa(), level);
        const elementwise::LoopEntries e = elementwise::LoopSet<P>::entries(pipeline, true);
        // Every level must offer a contiguous streaming loop.
        EXPECT_NE(e.contiguous_streaming, nullptr);
        // The first loop of each level must differ from those of all lower levels.
        for (elementwise::LoopFn f : firsts) EXPECT_NE(f, e.loops[0]);
        firsts.push_back(e.loops[0]);
    }
    // A cap above the processor's level leaves the active level at the detected one.
    const IsaCap cap(Isa::Avx512);
    EXPECT_EQ(bitcount::active_isa(), bitcount::detected_isa());
}

// ---- What the nodes report ------------------------------------------------------

ArrayStorageAny u8_leaf(std::vector<uint64_t> shape, ArrayParams params = {}) {
    // Every element is 0x0F. Since the elements are u8, element strides equal byte strides.
    uint64_t n = 1;
    for (uint64_t e : shape) n *= e;
    auto mem = std::make_shared<std::vector<uint8_t>>(static_cast<std::size_t>(n), 0x0F);
    std::vector<int64_t> strides = elem_strides(shape, false);
    return ArrayStorageAny(
        std::make_shared<const Plain>(plain_over(mem, shape, strides, Dtype::of<uint8_t>(), std::move(params))));
}

template <template <class> class Node, class T>
const Dtype& node_dtype() {
    // The node is built over a zero-dimensional scalar only to query its element type.
    const auto any = ArrayStorageAny(std::make_shared<const Scalar<T>>(Scalar<T>::create(T(1), {}, {})));
    return Node<IntoType<T>>::create(IntoType<T>::create(any)).dtype();
}

TEST(BitCountNodes, ElementTypes) {
    // The four counts give uint32_t whatever the input width, while the two reversals keep the
    // input type.
    EXPECT_EQ((node_dtype<CountOnes, int8_t>()), Dtype::of<uint32_t>());
    EXPECT_EQ((node_dtype<CountZeros, uint64_t>()), Dtype::of<uint32_t>());
    EXPECT_EQ((node_dtype<LeadingZeros, int64_t>()), Dtype::of<uint32_t>());
    EXPECT_EQ((node_dtype<TrailingZeros, uint16_t>()), Dtype::of<uint32_t>());
    EXPECT_EQ((node_dtype<ReverseBits, uint64_t>()), Dtype::of<uint64_t>());
    EXPECT_EQ((node_dtype<SwapBytes, int16_t>()), Dtype::of<int16_t>());
    EXPECT_EQ((node_dtype<SwapBytes, uint8_t>()), Dtype::of<uint8_t>());
}

TEST(BitCountNodes, NamesSpecAndShape) {
    const auto ones = std::make_shared<const CountOnes<IntoType<uint8_t>>>(
        CountOnes<IntoType<uint8_t>>::create(IntoType<uint8_t>::create(u8_leaf({6, 10}))));
    const ArrayStorageAny ones_any(ones);
    const auto rev = ReverseBits<IntoType<uint32_t>>::create(
        IntoType<uint32_t>::create(ArrayStorageAny(std::make_shared<const CountOnes<IntoType<uint8_t>>>(
            CountOnes<IntoType<uint8_t>>::create(IntoType<uint8_t>::create(u8_leaf({6, 10})))))));
    const ArrayStorageAny leaf = u8_leaf({6, 10});
    const ArraySpec leaf_spec = leaf.cached_spec();
    // Each bit-count node adds 1 to its input's read cost. The IntoType wrapper adds nothing, so
    // two stacked nodes add 2.
    EXPECT_FLOAT_EQ(ones->spec().dynamic_part->read_cost, leaf_spec.dynamic_part->read_cost + 1.0f);
    EXPECT_FLOAT_EQ(rev.spec().dynamic_part->read_cost, leaf_spec.dynamic_part->read_cost + 2.0f);
    EXPECT_EQ(ones->spec().storage_tag, STORAGE_TAG_COMPUTE);
    // The block shape and read order are passed through from the leaf unchanged.
    EXPECT_EQ(ones->spec().dynamic_part->block_shape, leaf_spec.dynamic_part->block_shape);
    EXPECT_EQ(ones->spec().dynamic_part->read_shape_scale_order, leaf_spec.dynamic_part->read_shape_scale_order);
    EXPECT_EQ(std::vector<uint64_t>(ones->shape().begin(), ones->shape().end()), (std::vector<uint64_t>{6, 10}));

    const auto lz = LeadingZeros<IntoType<uint8_t>>::create(IntoType<uint8_t>::create(u8_leaf({4})));
    const ArrayStorageInfo info = lz.info();
    EXPECT_EQ(info.name(), "LeadingZeros");
    ASSERT_EQ(info.inputs().size(), 1u);
    // The node's single input is the IntoType wrapper, not the leaf.
    EXPECT_EQ(info.inputs()[0]->info().name(), "IntoType");
    EXPECT_EQ(rev.info().name(), "ReverseBits");
    EXPECT_EQ(ones->info().name(), "CountOnes");
}

// An empty region reads a zero-dimensional value as a single element.
TEST(BitCountNodes, ZeroDimensionalValues) {
    ReadContext ctx;
    const auto five = ArrayStorageAny(std::make_shared<const Scalar<int64_t>>(Scalar<int64_t>::create(5, {}, {})));
    const StridedBuf a = CountOnes<IntoType<int64_t>>::create(IntoType<int64_t>::create(five)).read_data({}, ctx, nullptr);
    ASSERT_EQ(a.data().size(), 4u);
    // 5 is 0b101, so it has two ones, stored in a 4-byte uint32_t.
    EXPECT_EQ(load<uint32_t>(a.data().data()), 2u);
    const auto zero = ArrayStorageAny(std::make_shared<const Scalar<uint32_t>>(Scalar<uint32_t>::create(0, {}, {})));
    const StridedBuf b =
        TrailingZeros<IntoType<uint32_t>>::create(IntoType<uint32_t>::create(zero)).read_data({}, ctx, nullptr);
    EXPECT_EQ(load<uint32_t>(b.data().data()), 32u);
    const auto i64 = ArrayStorageAny(std::make_shared<const Scalar<int64_t>>(Scalar<int64_t>::create(1, {}, {})));
    const StridedBuf c = SwapBytes<IntoType<int64_t>>::create(IntoType<int64_t>::create(i64)).read_data({}, ctx, nullptr);
    ASSERT_EQ(c.data().size(), 8u);
    // 1 sits in the low byte, so swapping puts it in the top byte, which is 1 << 56.
    EXPECT_EQ(load<int64_t>(c.data().data()), int64_t{1} << 56);
}

// Fresh outputs are sized, aligned and laid out by the output type: a count
// over u8 takes 4 bytes per element, so 64 x 64 of them pass the C-order
// limit and follow the input's order, while the u8 reversal stays in C order.
TEST(BitCountNodes, FreshOutputFollowsTheOutputType) {
    ReadContext ctx;
    // The u8 input is in first-axis-fastest order, with strides {1, 64}.
    auto mem = std::make_shared<std::vector<uint8_t>>(64 * 64, 3);
    const std::vector<uint64_t> shape{64, 64};
    const std::vector<int64_t> f_order{1, 64};
    const auto leaf = [&] {
        return ArrayStorageAny(std::make_shared<const Plain>(plain_over(mem, shape, f_order, Dtype::of<uint8_t>())));
    };
    const Range region[] = {{0, 64}, {0, 64}};
    const StridedBuf counts =
        CountOnes<IntoType<uint8_t>>::create(IntoType<uint8_t>::create(leaf())).read_data(region, ctx, nullptr);
    // 64 x 64 counts of 4 bytes each take 16384 bytes, and their strides {4, 256} follow the
    // input's order.
    EXPECT_EQ(counts.data().size(), 16384u);
    EXPECT_EQ(counts.strides(), (Strides{4, 256}));
    const StridedBuf rev =
        ReverseBits<IntoType<uint8_t>>::create(IntoType<uint8_t>::create(leaf())).read_data(region, ctx, nullptr);
    // The u8 reversal output is 4096 bytes and stays in C order.
    EXPECT_EQ(rev.strides(), (Strides{64, 1}));
    const Range small[] = {{0, 32}, {0, 32}};
    const StridedBuf c_order =
        CountOnes<IntoType<uint8_t>>::create(IntoType<uint8_t>::create(leaf())).read_data(small, ctx, nullptr);
    // 32 x 32 counts also take 4096 bytes and stay in C order, {128, 4}.
    EXPECT_EQ(c_order.strides(), (Strides{128, 4}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(counts.data().data()) % 4, 0u);
}

TEST(BitCountNodes, EmptyRegionRunsNothing) {
    ReadContext ctx;
    // A zero extent gives a valid node with no elements.
    const auto node = CountZeros<IntoType<uint8_t>>::create(IntoType<uint8_t>::create(u8_leaf({0, 5})));
    EXPECT_EQ(std::vector<uint64_t>(node.shape().begin(), node.shape().end()), (std::vector<uint64_t>{0, 5}));
    const Range region[] = {{0, 0}, {0, 5}};
    const StridedBuf fresh = node.read_data(region, ctx, nullptr);
    // Even with no elements, a fresh read returns an owned buffer, empty here.
    EXPECT_EQ(fresh.kind(), StridedBuf::Kind::Owned);
    EXPECT_EQ(fresh.data().size(), 0u);
    std::vector<uint8_t> mem(16, 0x5A);
    StridedBuf caller = StridedBuf::view_mut(mem.data(), mem.size(), Strides{20, 4});
    // With a caller's buffer, the same memory is returned and not one of its 0x5A bytes changes.
    const StridedBuf got = node.read_data(region, ctx, &caller);
    EXPECT_EQ(got.data().data(), mem.data());
    EXPECT_EQ(mem, std::vector<uint8_t>(16, 0x5A));
}

TEST(BitCountNodes, ReadFailures) {
    ReadContext ctx;
    const auto node = SwapBytes<IntoType<uint8_t>>::create(IntoType<uint8_t>::create(u8_leaf({2, 3})));
    const Range region[] = {{0, 2}, {0, 3}};
    std::vector<uint8_t> mem(64);
    // Three strides for a two-dimensional array are refused.
    StridedBuf three = StridedBuf::view_mut(mem.data(), mem.size(), Strides{6, 3, 1});
    expect_error([&] { node.read_data(region, ctx, &three); }, ErrorKind::InvalidArgument,
                 "out buffer has 3 strides but array has 2 dimensions");
    // A read-only view is refused as a destination.
    StridedBuf ro = StridedBuf::view(mem.data(), mem.size(), Strides{3, 1});
    expect_error([&] { node.read_data(region, ctx, &ro); }, ErrorKind::InvalidArgument,
                 "out buffer must be a writable destination, not a read-only view");
    const Range one[] = {{0, 2}};
    // A region of the wrong rank fails on its own, even with no caller buffer.
    expect_error([&] { node.read_data(one, ctx, nullptr); }, ErrorKind::InvalidIndex,
                 "Index has different number of dimensions 1 than shape 2");
}

}  // namespace
}  // namespace quv
