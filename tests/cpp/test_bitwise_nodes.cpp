// The bitwise nodes: every kernel and element type read through its node in
// every loop form (contiguous blocks and tails, strided inputs, a strided
// caller buffer, broadcast operands, several dimensions, chunks) against the
// reference rules; bool bytes other than 0 and 1; names, dtypes and specs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "ops/bitwise/bitwise.h"
#include "storage/any.h"
#include "storage/array.h"
#include "storage/buf.h"
#include "eval/elementwise_pipeline.h"
#include "storage/plain.h"

#include "bitwise_reference.h"
#include "loop_forms_support.h"
#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;
using elementwise::BLOCK_BYTES;
using elementwise::CHUNK_LEN_MAX;

// ---- Inputs ---------------------------------------------------------------------

// Bytes a bool input may hold: any non-zero byte is true.
constexpr uint8_t BOOL_BYTES[] = {0, 1, 2, 0x80, 0xFF, 0, 1, 0x10};

// An input of element type T over its own memory, with any non-negative
// element strides (0 repeats one element along that axis).
struct Input {
    // Held through a shared pointer because typed() passes this same pointer to plain_over, while
    // get() keeps reading the bytes to compute the reference values.
    std::shared_ptr<std::vector<uint8_t>> bytes;
    // Byte strides, built by make_input as element strides times sizeof(T); a stride of 0 makes
    // every index along that axis read the same bytes.
    std::vector<int64_t> strides;  // bytes
    std::size_t itemsize;

    // Byte offset is the sum of idx[d] * strides[d], e.g. strides {80, 8} and idx {2, 3} give 184;
    // idx must lie inside the shape the Input was made for.
    const uint8_t* at(std::span<const uint64_t> idx) const {
        int64_t off = 0;
        for (std::size_t d = 0; d < idx.size(); ++d) off += static_cast<int64_t>(idx[d]) * strides[d];
        return bytes->data() + off;
    }
    // The element as the kernels see it: a bool is any non-zero byte.
    template <class T>
    T get(std::span<const uint64_t> idx) const {
        // Comparing the raw byte with 0 makes stored bytes such as 2, 0x80 or 0xFF read as true,
        // so the reference sees what the kernels see.
        if constexpr (std::is_same_v<T, bool>) {
            return *at(idx) != 0;
        } else {
            // memcpy reads the element out of the byte buffer without treating the buffer as an
            // array of T.
            T v;
            std::memcpy(&v, at(idx), sizeof(T));
            return v;
        }
    }
};

// With no strides given, builds C-order element strides, e.g. shape {3, 4, 5} gives {20, 5, 1};
// zero extents count as 1 so outer strides never collapse to 0. The buffer holds just enough
// elements to reach the last index: strides {2} over 7 elements gives last = 12, so 13 elements; a
// shape with no dimension gives one element. Bool inputs draw their bytes from BOOL_BYTES, other
// types from the raw random bits.
template <class T>
Input make_input(std::span<const uint64_t> shape, std::vector<int64_t> elem_strides, std::mt19937_64& g) {
    if (elem_strides.empty()) {
        elem_strides.assign(shape.size(), 0);
        int64_t run = 1;
        for (std::size_t d = shape.size(); d-- > 0;) {
            elem_strides[d] = run;
            run *= static_cast<int64_t>(std::max<uint64_t>(shape[d], 1));
        }
    }
    int64_t last = 0;
    for (std::size_t d = 0; d < shape.size(); ++d)
        last += static_cast<int64_t>(shape[d] > 0 ? shape[d] - 1 : 0) * elem_strides[d];
    Input in{std::make_shared<std::vector<uint8_t>>(static_cast<std::size_t>(last + 1) * sizeof(T)), {}, sizeof(T)};
    for (int64_t s : elem_strides) in.strides.push_back(s * static_cast<int64_t>(sizeof(T)));
    for (std::size_t k = 0; k < in.bytes->size(); ++k) {
        const uint64_t r = g();
        (*in.bytes)[k] = std::is_same_v<T, bool> ? BOOL_BYTES[r % std::size(BOOL_BYTES)] : static_cast<uint8_t>(r);
    }
    return in;
}

// Wraps the Input's own bytes, byte strides and T's dtype as a Plain leaf, then as the typed
// storage a node takes as an operand.
template <class T>
IntoType<T> typed(const Input& in, std::span<const uint64_t> shape) {
    Plain p = plain_over<uint8_t>(in.bytes, shape, in.strides, Dtype::of<T>());
    return IntoType<T>::create(ArrayStorageAny(std::make_shared<const Plain>(std::move(p))));
}

// ---- Layouts ----------------------------------------------------------------------

struct Layout {
    // Shown by SCOPED_TRACE so a failure names the layout.
    std::string name;
    std::vector<uint64_t> shape;
    std::vector<int64_t> a_strides;    // element strides; empty: C order
    std::vector<int64_t> b_strides;    // element strides; empty: C order
    std::vector<int64_t> out_strides;  // element strides of a caller buffer; empty: a fresh output
    // Ranges are begin/end pairs per axis; the inputs are indexed from each range's begin.
    std::vector<Range> region;         // empty: the whole shape
};

// block is the number of elements of the output type in BLOCK_BYTES, so n = block - 1, block and
// block + 1 straddle a block boundary, and CHUNK_LEN_MAX and CHUNK_LEN_MAX + 1 straddle a chunk
// boundary.
std::vector<Layout> layouts(std::size_t block) {
    std::vector<Layout> cases;
    // Loop 1: blocks of 128 output bytes, tails, several chunks.
    for (uint64_t n : {uint64_t{1}, uint64_t{3}, uint64_t{5}, uint64_t{block - 1}, uint64_t{block},
                       uint64_t{block + 1}, uint64_t{2 * block + 5}, uint64_t{CHUNK_LEN_MAX},
                       uint64_t{CHUNK_LEN_MAX + 1}}) {
        cases.push_back({"contiguous " + std::to_string(n), {n}, {}, {}, {}, {}});
    }
    // A caller stride of 1 matches a fresh output, so this only checks that writes land in the
    // caller's memory.
    cases.push_back({"contiguous caller buffer", {2 * block + 5}, {}, {}, {1}, {}});
    // Loop 2: contiguous inputs, strided output.
    for (uint64_t n : {uint64_t{7}, uint64_t{block + 3}}) {
        // A stride of 3 leaves two elements between each written one, whose bytes expect_read
        // requires to keep their 0xAB fill.
        cases.push_back({"strided output " + std::to_string(n), {n}, {}, {}, {3}, {}});
    }
    // Loop 3: strided (or repeated) inputs, contiguous output.
    for (uint64_t n : {uint64_t{7}, uint64_t{block + 3}, uint64_t{CHUNK_LEN_MAX + 3}}) {
        cases.push_back({"strided a " + std::to_string(n), {n}, {2}, {}, {}, {}});
        // A stride of 0 on b makes every output element combine with b's single stored element.
        cases.push_back({"broadcast b " + std::to_string(n), {n}, {}, {0}, {}, {}});
    }
    cases.push_back({"broadcast a", {block + 3}, {0}, {}, {}, {}});
    // Loop 4: both strided.
    cases.push_back({"strided a and output", {block + 6}, {2}, {}, {2}, {}});
    cases.push_back({"broadcast b, strided output", {11}, {}, {0}, {2}, {}});
    // Several dimensions.
    cases.push_back({"transposed b", {7, 40}, {}, {1, 7}, {}, {}});
    // Reads a 5 by 44 window; output (0, 0) must equal the reference at input (2, 3).
    cases.push_back({"sub-region", {9, 50}, {}, {}, {}, {{2, 7}, {3, 47}}});
    // Each caller row is 8 elements longer than the 2 * block + 1 written, so the padding between
    // rows must stay untouched.
    cases.push_back({"caller rows padded", {5, 2 * block + 1}, {}, {}, {static_cast<int64_t>(2 * block + 9), 1}, {}});
    // b's middle stride of 0 repeats each 5-element row across the 4 steps of axis 1; make_input
    // allocates 2*5 + 0 + 4 + 1 = 15 elements.
    cases.push_back({"3-d, b repeated along an axis", {3, 4, 5}, {}, {5, 0, 1}, {}, {}});
    cases.push_back({"all extents 1", {1, 1, 1}, {}, {}, {}, {}});
    // With no dimension the region is empty, the read yields one element, and expect_read's index
    // loop runs once with an empty index.
    cases.push_back({"no dimension", {}, {}, {}, {}, {}});
    return cases;
}

// Reads the region of `node` into a fresh buffer, or a caller buffer with the
// layout's strides whose other bytes must stay untouched, and compares each
// element with want(index into the inputs).
template <class Out, class Want>
void expect_read(const ArrayStorage& node, const Layout& c, Want&& want) {
    // A layout with no region reads the whole shape, one range of {0, extent} per axis.
    std::vector<Range> region = c.region;
    if (region.empty())
        for (uint64_t e : c.shape) region.push_back({0, e});
    std::vector<uint64_t> ext, begin;
    for (const Range& r : region) {
        ext.push_back(r.end - r.begin);
        begin.push_back(r.begin);
    }
    ReadContext ctx;
    std::vector<uint8_t> caller;
    StridedBuf view;
    // The caller buffer spans from offset 0 to the last element given by the extents and
    // out_strides, and is pre-filled with 0xAB so any write outside the region shows up.
    if (!c.out_strides.empty()) {
        int64_t last = 0;
        Strides s;
        for (std::size_t d = 0; d < ext.size(); ++d) {
            last += static_cast<int64_t>(ext[d] - 1) * c.out_strides[d];
            s.push_back(c.out_strides[d] * static_cast<int64_t>(sizeof(Out)));
        }
        caller.assign(static_cast<std::size_t>(last + 1) * sizeof(Out), 0xAB);
        view = StridedBuf::view_mut(caller.data(), caller.size(), s);
    }
    // Passing nullptr asks the node for a fresh buffer; passing the view requires the result to be
    // that very memory, which the next check asserts.
    const StridedBuf res = node.read_data(region, ctx, caller.empty() ? nullptr : &view);
    ASSERT_EQ(res.ndim(), ext.size());
    if (!caller.empty()) {
        ASSERT_EQ(res.data().data(), caller.data());
    }

    // Marks each byte of every element read back so the final loop can tell which caller bytes the
    // region covers.
    std::vector<bool> written(caller.size(), false);
    std::size_t mismatches = 0;
    std::vector<uint64_t> idx(ext.size(), 0), src(ext.size());
    // Steps idx through the region like an odometer, last axis fastest; when every axis wraps,
    // more stays false and the loop ends.
    for (bool more = true; more;) {
        // Output index plus the region's begin gives the input index handed to want.
        for (std::size_t d = 0; d < idx.size(); ++d) src[d] = begin[d] + idx[d];
        int64_t off = 0;
        // Uses the result's own strides, so the same walk serves fresh and caller buffers.
        for (std::size_t d = 0; d < idx.size(); ++d) off += static_cast<int64_t>(idx[d]) * res.strides()[d];
        // The raw bytes are kept because a bool output must also be exactly 0 or 1, even where the
        // inputs held other non-zero bytes.
        uint8_t raw[sizeof(Out)];
        std::memcpy(raw, res.data().data() + off, sizeof(Out));
        Out got;
        std::memcpy(&got, raw, sizeof(Out));
        const Out w = want(std::span<const uint64_t>(src));
        if constexpr (std::is_same_v<Out, bool>) {
            if (raw[0] > 1 && ++mismatches <= 3) ADD_FAILURE() << "bool output byte " << +raw[0];
        }
        // All mismatches are counted but only the first three are reported; unary + prints 8-bit
        // values as numbers, not characters.
        if (!(got == w) && ++mismatches <= 3) {
            ADD_FAILURE() << "element " << format_list(std::span<const uint64_t>(idx)) << ": got " << +got << ", want "
                          << +w;
        }
        if (!caller.empty())
            for (std::size_t k = 0; k < sizeof(Out); ++k) written[static_cast<std::size_t>(off) + k] = true;
        more = false;
        for (std::size_t d = idx.size(); d-- > 0;) {
            if (++idx[d] < ext[d]) {
                more = true;
                break;
            }
            idx[d] = 0;
        }
    }
    EXPECT_EQ(mismatches, 0u);
    // Every caller byte the region did not cover must still hold the 0xAB fill.
    for (std::size_t k = 0; k < caller.size(); ++k) {
        if (!written[k]) {
            ASSERT_EQ(caller[k], 0xAB) << "byte " << k << " written outside the region";
        }
    }
}

// The fixed seed makes each run draw the same inputs. The output dtype must be A's even when B
// differs, as in rotations with uint32 counts, and each element must equal reference2<K> of the
// two input values at that index.
template <class K, class A, class B>
void check_binary_on_one_path() {
    std::mt19937_64 g(99);
    for (const Layout& c : layouts(BLOCK_BYTES / sizeof(A))) {
        SCOPED_TRACE(std::string(K::NAME) + " over " + std::string(Dtype::of<A>().display()) + ", " +
                     std::string(Dtype::of<B>().display()) + ": " + c.name);
        const Input a = make_input<A>(c.shape, c.a_strides, g);
        const Input b = make_input<B>(c.shape, c.b_strides, g);
        const auto node = BinaryNode<K, IntoType<A>, IntoType<B>>::create(typed<A>(a, c.shape), typed<B>(b, c.shape));
        ASSERT_EQ(node.dtype(), Dtype::of<A>());
        expect_read<A>(node, c, [&](std::span<const uint64_t> i) {
            return reference2<K>(a.get<A>(i), b.get<B>(i));
        });
    }
}

// Same as the binary check for the one-operand Not node, with its own seed and reference_not.
template <class T>
void check_not_on_one_path() {
    std::mt19937_64 g(5);
    for (const Layout& c : layouts(BLOCK_BYTES / sizeof(T))) {
        SCOPED_TRACE("Not over " + std::string(Dtype::of<T>().display()) + ": " + c.name);
        const Input a = make_input<T>(c.shape, c.a_strides, g);
        const auto node = Not<IntoType<T>>::create(typed<T>(a, c.shape));
        expect_read<T>(node, c, [&](std::span<const uint64_t> i) { return reference_not(a.get<T>(i)); });
    }
}

// Both the portable loops and, where the processor has them, the AVX2 ones.
template <class K, class A, class B>
void check_binary() {
    loop_forms::on_every_loop_path([] { check_binary_on_one_path<K, A, B>(); });
}
template <class T>
void check_not() {
    loop_forms::on_every_loop_path([] { check_not_on_one_path<T>(); });
}

// Covers every signed and unsigned integer width with both operands of the same type.
template <class K>
void check_same_type_all_ints() {
    check_binary<K, int8_t, int8_t>();
    check_binary<K, uint8_t, uint8_t>();
    check_binary<K, int16_t, int16_t>();
    check_binary<K, uint16_t, uint16_t>();
    check_binary<K, int32_t, int32_t>();
    check_binary<K, uint32_t, uint32_t>();
    check_binary<K, int64_t, int64_t>();
    check_binary<K, uint64_t, uint64_t>();
}

// Rotation amounts are uint32 for every value type.
template <class K>
void check_rotation_all_ints() {
    check_binary<K, int8_t, uint32_t>();
    check_binary<K, uint8_t, uint32_t>();
    check_binary<K, int16_t, uint32_t>();
    check_binary<K, uint16_t, uint32_t>();
    check_binary<K, int32_t, uint32_t>();
    check_binary<K, uint32_t, uint32_t>();
    check_binary<K, int64_t, uint32_t>();
    check_binary<K, uint64_t, uint32_t>();
}

// The logical kernels are also run over bool, with non-canonical input bytes; shifts and rotations
// run over integers only.
TEST(BitwiseLoops, And) {
    check_binary<AndKernel, bool, bool>();
    check_same_type_all_ints<AndKernel>();
}
TEST(BitwiseLoops, Or) {
    check_binary<OrKernel, bool, bool>();
    check_same_type_all_ints<OrKernel>();
}
TEST(BitwiseLoops, Xor) {
    check_binary<XorKernel, bool, bool>();
    check_same_type_all_ints<XorKernel>();
}
TEST(BitwiseLoops, Not) {
    check_not<bool>();
    check_not<int8_t>();
    check_not<uint8_t>();
    check_not<int16_t>();
    check_not<uint16_t>();
    check_not<int32_t>();
    check_not<uint32_t>();
    check_not<int64_t>();
    check_not<uint64_t>();
}
TEST(BitwiseLoops, ShiftLeft) { check_same_type_all_ints<BitwiseShiftLeftKernel>(); }
TEST(BitwiseLoops, ShiftRight) { check_same_type_all_ints<BitwiseShiftRightKernel>(); }
TEST(BitwiseLoops, RotateLeft) { check_rotation_all_ints<BitwiseRotateLeftKernel>(); }
TEST(BitwiseLoops, RotateRight) { check_rotation_all_ints<BitwiseRotateRightKernel>(); }

// ---- Nodes --------------------------------------------------------------------------

template <class T>
IntoType<T> filled(std::vector<uint64_t> shape, std::initializer_list<T> values) {
    // Copies the values in order into fresh memory laid out in C order; the number of values must
    // match the product of the shape.
    auto mem = std::make_shared<std::vector<uint8_t>>(values.size() * sizeof(T));
    std::size_t k = 0;
    for (const T& v : values) std::memcpy(mem->data() + sizeof(T) * k++, &v, sizeof(T));
    const std::vector<int64_t> strides = c_order_byte_strides(shape, sizeof(T));
    return IntoType<T>::create(ArrayStorageAny(std::make_shared<const Plain>(
        plain_over<uint8_t>(mem, shape, strides, Dtype::of<T>()))));
}

TEST(BitwiseNodes, NamesDtypesAndReadCosts) {
    const auto rot = BitwiseRotateLeft<IntoType<int16_t>, IntoType<uint32_t>>::create(
        filled<int16_t>({2}, {1, 2}), filled<uint32_t>({2}, {1, 1}));
    // The node's dtype follows a (int16) rather than the uint32 amounts.
    EXPECT_EQ(rot.dtype(), Dtype::of<int16_t>());
    const ArrayStorageInfo info = rot.info();
    EXPECT_EQ(info.name(), "BitwiseRotateLeft");
    ASSERT_EQ(info.inputs().size(), 2u);
    // The reported inputs are the op's own a and b, in that order.
    EXPECT_EQ(info.inputs()[0], &rot.op().a());
    EXPECT_EQ(info.inputs()[1], &rot.op().b());

    // A plain leaf's read cost is the base for the sums below: a compute node adds 1 to its
    // inputs' costs, so And over two leaves costs 1 + 2L, Not over a leaf 1 + L, and Not over that
    // And 1 + (1 + 2L) = 2 + 2L.
    const float leaf_cost = filled<uint8_t>({2}, {0, 0}).spec().dynamic_part->read_cost;
    auto both = And<IntoType<uint8_t>, IntoType<uint8_t>>::create(filled<uint8_t>({2}, {3, 5}),
                                                                     filled<uint8_t>({2}, {6, 5}));
    EXPECT_EQ(both.info().name(), "And");
    EXPECT_EQ(both.spec().storage_tag, STORAGE_TAG_COMPUTE);
    EXPECT_EQ(both.spec().dynamic_part->read_cost, 1.0f + 2 * leaf_cost);
    const auto flipped = Not<IntoType<uint8_t>>::create(filled<uint8_t>({2}, {0, 7}));
    EXPECT_EQ(flipped.info().name(), "Not");
    EXPECT_EQ(flipped.spec().dynamic_part->read_cost, 1.0f + leaf_cost);
    using AndU8 = And<IntoType<uint8_t>, IntoType<uint8_t>>;
    // Wraps the And node as storage so Not reads it as an ordinary operand, evaluating both nodes
    // in one read.
    const auto not_of_and = Not<IntoType<uint8_t>>::create(
        IntoType<uint8_t>::create(Array<AndU8>(std::move(both)).into_any().into_storage()));
    EXPECT_EQ(not_of_and.spec().dynamic_part->read_cost, 2.0f + 2 * leaf_cost);
    ReadContext ctx;
    const Range all[] = {{0, 2}};
    const StridedBuf r = not_of_and.read_data(all, ctx, nullptr);
    // 3 & 6 = 2, whose complement as uint8 is 253; 5 & 5 = 5, whose complement is 250.
    EXPECT_EQ(r.data()[0], uint8_t(~(3 & 6)));
    EXPECT_EQ(r.data()[1], uint8_t(~(5 & 5)));

    // The remaining kinds are built only to check the name each reports.
    EXPECT_EQ((Or<IntoType<bool>, IntoType<bool>>::create(filled<bool>({1}, {true}), filled<bool>({1}, {false})))
                  .info()
                  .name(),
              "Or");
    EXPECT_EQ((Xor<IntoType<bool>, IntoType<bool>>::create(filled<bool>({1}, {true}), filled<bool>({1}, {false})))
                  .info()
                  .name(),
              "Xor");
    EXPECT_EQ((BitwiseShiftLeft<IntoType<int8_t>, IntoType<int8_t>>::create(filled<int8_t>({1}, {1}),
                                                                          filled<int8_t>({1}, {1})))
                  .info()
                  .name(),
              "BitwiseShiftLeft");
    EXPECT_EQ((BitwiseShiftRight<IntoType<int8_t>, IntoType<int8_t>>::create(filled<int8_t>({1}, {1}),
                                                                           filled<int8_t>({1}, {1})))
                  .info()
                  .name(),
              "BitwiseShiftRight");
    EXPECT_EQ((BitwiseRotateRight<IntoType<uint64_t>, IntoType<uint32_t>>::create(filled<uint64_t>({1}, {1}),
                                                                                filled<uint32_t>({1}, {1})))
                  .info()
                  .name(),
              "BitwiseRotateRight");
}

// Shapes must match exactly at creation: [2, 3] against [3, 2] is refused even though both hold
// six elements, and the message shows both shapes.
TEST(BitwiseNodes, ShapeMismatchIsRefused) {
    expect_error(
        [] {
            And<IntoType<int32_t>, IntoType<int32_t>>::create(filled<int32_t>({2, 3}, {0, 0, 0, 0, 0, 0}),
                                                              filled<int32_t>({3}, {0, 0, 0}));
        },
        ErrorKind::InvalidArgument, "Op2 shape mismatch between `a` [2, 3] and `b` [3]");
    expect_error(
        [] {
            BitwiseRotateLeft<IntoType<int8_t>, IntoType<uint32_t>>::create(
                filled<int8_t>({2, 3}, {0, 0, 0, 0, 0, 0}), filled<uint32_t>({3, 2}, {0, 0, 0, 0, 0, 0}));
        },
        ErrorKind::InvalidArgument, "Op2 shape mismatch between `a` [2, 3] and `b` [3, 2]");
}

// With zero elements a fresh read returns no bytes, and a read into a caller buffer returns that
// buffer with all four of its 0x5A bytes unchanged.
TEST(BitwiseNodes, EmptyRegionEvaluatesNothing) {
    const auto node = BitwiseShiftLeft<IntoType<uint8_t>, IntoType<uint8_t>>::create(filled<uint8_t>({0}, {}),
                                                                                   filled<uint8_t>({0}, {}));
    ReadContext ctx;
    const Range all[] = {{0, 0}};
    EXPECT_EQ(node.read_data(all, ctx, nullptr).data().size(), 0u);
    std::vector<uint8_t> mem(4, 0x5A);
    StridedBuf caller = StridedBuf::view_mut(mem.data(), mem.size(), Strides{1});
    EXPECT_EQ(node.read_data(all, ctx, &caller).data().data(), mem.data());
    EXPECT_EQ(mem, std::vector<uint8_t>(4, 0x5A));
}

}  // namespace
}  // namespace quv
