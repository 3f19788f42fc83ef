// The elementwise engine and the nodes built on it: every arithmetic
// pipeline against the scalar kernel in every loop form, the driver's chunking
// and loop choice, the output layout, and the read paths of the nodes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "ops/arith/arith.h"
#include "ops/common/into_type.h"
#include "ops/common/map.h"
#include "ops/common/op1.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "eval/elementwise_pipeline.h"
#include "storage/params.h"
#include "storage/plain.h"
#include "storage/scalar.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

using elementwise::BLOCK_BYTES;
using elementwise::CHUNK_LEN_MAX;
using elementwise::Operand;
using elementwise::static_dtype;
using C32 = Complex<float>;
using C64 = Complex<double>;

// ---- Values -------------------------------------------------------------------

template <class T>
T random_value(std::mt19937_64& g) {
    // Complex values draw their real and imaginary parts separately from the scalar generator, so
    // each part gets the same mix of special values.
    if constexpr (std::is_same_v<T, C32>) {
        return T{random_value<float>(g), random_value<float>(g)};
    } else if constexpr (std::is_same_v<T, C64>) {
        return T{random_value<double>(g), random_value<double>(g)};
    } else if constexpr (std::is_floating_point_v<T>) {
        // Mostly ordinary values, some specials and arbitrary bit patterns.
        const uint64_t r = g();
        // r % 16 picks the kind of value. Cases 0 to 4 give a signed zero, a signed infinity, a
        // NaN, a denormal multiple and a raw bit pattern, each one time in sixteen; the other
        // eleven give ordinary numbers.
        switch (r % 16) {
            case 0: return T(0) * T((r >> 8) & 1 ? -1 : 1);
            case 1: return std::numeric_limits<T>::infinity() * T((r >> 8) & 1 ? -1 : 1);
            case 2: return std::numeric_limits<T>::quiet_NaN();
            // r >> 40 leaves a 24-bit count, so this is up to 2^24 - 1 times the smallest
            // denormal; a count of 0 gives +0.
            case 3: return std::numeric_limits<T>::denorm_min() * T(r >> 40);
            case 4: {
                T v;
                // Copies the first sizeof(T) bytes of r into the value, so any bit pattern can
                // appear, signalling NaNs included.
                std::memcpy(&v, &r, sizeof(T));
                return v;
            }
            // The 24-bit count minus 2^23 lies in -2^23 to 2^23 - 1, and dividing by 4096 gives
            // values from -2048 up to just under 2048 in steps of 1/4096. These are exact in both
            // float and double.
            default: return T(static_cast<int64_t>(r >> 40) - (int64_t{1} << 23)) / T(1 << 12);
        }
    } else if constexpr (std::is_same_v<T, f16>) {
        // Any 16-bit pattern, taken as the raw half-precision bits.
        return f16{static_cast<uint16_t>(g())};
    } else if constexpr (std::is_same_v<T, bool>) {
        // Only 0 and 1 here; other bool bytes are covered by the MapNode test.
        return (g() & 1) != 0;
    } else {
        // Integers take the low bits of the 64-bit draw, so the extreme values of each width can
        // appear.
        return static_cast<T>(g());
    }
}

// Equal bits, except that any NaN equals any NaN: which NaN an operation on
// two NaNs gives is not fixed.
template <class T>
bool same_value(const T& x, const T& y) {
    if constexpr (std::is_same_v<T, C32> || std::is_same_v<T, C64>) {
        // The parts compare separately, so a NaN real part still requires equal imaginary parts.
        return same_value(x.re, y.re) && same_value(x.im, y.im);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(x) && std::isnan(y)) return true;
        // Comparing bits rather than using == keeps +0 and -0 apart.
        return same_bytes(x, y);
    } else if constexpr (std::is_same_v<T, f16>) {
        // The NaN test goes through f32, and everything else is compared on the raw 16 bits.
        if (std::isnan(f16_to_f32(x)) && std::isnan(f16_to_f32(y))) return true;
        return x.bits == y.bits;
    } else {
        // Integers and bool compare with ==.
        return x == y;
    }
}

// Formats a value for failure messages. The unary + promotes small integer types and bool to int
// before they reach std::to_string.
template <class T>
std::string show(const T& v) {
    if constexpr (std::is_same_v<T, C32> || std::is_same_v<T, C64>) {
        return "(" + std::to_string(v.re) + ", " + std::to_string(v.im) + ")";
    } else if constexpr (std::is_same_v<T, f16>) {
        return std::to_string(f16_to_f32(v));
    } else {
        return std::to_string(+v);
    }
}

// Element strides for C order: the last axis has stride 1, and each earlier axis multiplies the
// extents after it. Shape [2, 3, 4] gives [12, 4, 1]. A zero extent counts as 1, so no stride
// becomes 0.
std::vector<int64_t> c_strides(std::span<const uint64_t> shape) {
    std::vector<int64_t> s(shape.size());
    int64_t run = 1;
    for (std::size_t d = shape.size(); d-- > 0;) {
        s[d] = run;
        run *= static_cast<int64_t>(std::max<uint64_t>(shape[d], 1));
    }
    return s;
}

// Element strides for Fortran order: the first axis has stride 1, so shape [2, 3, 4] gives [1, 2,
// 6].
std::vector<int64_t> f_strides(std::span<const uint64_t> shape) {
    std::vector<int64_t> s(shape.size());
    int64_t run = 1;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        s[d] = run;
        run *= static_cast<int64_t>(std::max<uint64_t>(shape[d], 1));
    }
    return s;
}

// ---- Test memory and a leaf over it ---------------------------------------------

// Backing memory of a strided array with any element strides (negative and
// zero too); every addressed element is filled with a value from `fill`.
struct StridedMem {
    // Shared so that copies of a StridedMem, and the leaves built from them, read the same bytes
    // the test later checks against.
    std::shared_ptr<std::vector<uint8_t>> bytes;
    std::size_t base = 0;  // byte offset of element (0, ..., 0)
    std::vector<uint64_t> shape;
    std::vector<int64_t> strides;  // bytes

    // The dot product of the index with the byte strides may be negative, addressing below base;
    // make_mem places base so that every addressed element lies inside the vector.
    const uint8_t* at(std::span<const uint64_t> idx) const { return bytes->data() + base + dot(idx, strides); }
    uint8_t* at(std::span<const uint64_t> idx) { return bytes->data() + base + dot(idx, strides); }
};

// Lays out memory for the shape and element strides (C order when none are given), then writes
// fill() to each index in index order. lo and hi sum each axis's reach, (extent - 1) * stride, by
// sign. Example: shape [5] with stride -1 gives lo = -4 and hi = 0, so five elements are allocated
// plus slack, and base sits 4 elements past the front slack.
template <class T, class Fill>
StridedMem make_mem(std::vector<uint64_t> shape, std::vector<int64_t> elem_strides, Fill&& fill) {
    if (elem_strides.empty()) elem_strides = c_strides(shape);
    StridedMem m;
    int64_t lo = 0, hi = 0;
    bool empty = false;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        // With a zero extent nothing is filled, but the other axes' reach still sizes the buffer.
        if (shape[d] == 0) empty = true;
        const int64_t span = static_cast<int64_t>(shape[d] > 0 ? shape[d] - 1 : 0) * elem_strides[d];
        (span < 0 ? lo : hi) += span;
    }
    // A little slack on both sides, so that a stray access shows as a wrong
    // value rather than going unnoticed.
    const std::size_t slack = 16 * sizeof(T);
    // hi - lo + 1 elements cover every addressed position; the 0xEE fill marks bytes that no
    // element uses.
    m.bytes = std::make_shared<std::vector<uint8_t>>(static_cast<std::size_t>(hi - lo + 1) * sizeof(T) + 2 * slack, 0xEE);
    m.base = static_cast<std::size_t>(-lo) * sizeof(T) + slack;
    m.shape = shape;
    // Strides are kept in bytes, as at() and the leaf's views use them.
    for (int64_t s : elem_strides) m.strides.push_back(s * static_cast<int64_t>(sizeof(T)));
    if (!empty) {
        for_each_index(shape, [&](std::span<const uint64_t> idx) {
            const T v = fill();
            std::memcpy(m.at(idx), &v, sizeof(T));
        });
    }
    return m;
}

struct LeafOptions {
    // Return a copy in an owned pooled buffer starting this many bytes in
    // (as a computing node would), instead of a view of the memory.
    std::optional<std::size_t> owned_start;
    // When set, incremented on each read that passes the index check, so a test can show that a
    // refusal came before any leaf read.
    int* read_count = nullptr;
    // When set, each read throws this error right after the index check.
    std::optional<Error> fail;
    // Copied into the leaf's spec; nodes combine their inputs' read costs into their own.
    float read_cost = 1.0f;
    std::vector<uint8_t> scale_order;  // empty: the default
    std::vector<uint32_t> block_shape;  // empty: the default
    // Which block-shape axes are marked fixed. It is used only with block_shape and may be shorter
    // than it, and axes past its end stay unfixed.
    std::vector<bool> fixed;
};

// A leaf over test memory that lends views with any strides, like a plain
// storage but without its refusal of negative strides.
template <class T>
class TestLeaf final : public ArrayStorage {
public:
    // Builds an in-memory spec from default ArrayParams, then overrides the read cost and, when
    // given, the scale order and the block shape with its fixed axes.
    TestLeaf(StridedMem mem, LeafOptions opt, std::optional<Dtype> dtype = std::nullopt)
        : mem_(std::move(mem)), opt_(std::move(opt)), dtype_(dtype ? *dtype : Dtype::of<T>()) {
        for (uint64_t e : mem_.shape) shape_.push_back(e);
        spec_ = ArrayParams().into_spec(shape_.span(), dtype_, STORAGE_TAG_IN_MEMORY);
        spec_.dynamic_part.read_cost = opt_.read_cost;
        if (!opt_.scale_order.empty()) {
            spec_.dynamic_part.read_shape_scale_order.clear();
            for (uint8_t d : opt_.scale_order) spec_.dynamic_part.read_shape_scale_order.push_back(d);
        }
        if (!opt_.block_shape.empty()) {
            spec_.dynamic_part.block_shape.clear();
            for (uint32_t b : opt_.block_shape) spec_.dynamic_part.block_shape.push_back(b);
            spec_.dynamic_part.block_shape_fixed_dims = DimBitmap::none(opt_.block_shape.size());
            for (std::size_t d = 0; d < opt_.fixed.size(); ++d) spec_.dynamic_part.block_shape_fixed_dims.set(d, opt_.fixed[d]);
        }
    }
    TestLeaf(TestLeaf&&) = default;

    // Checks the index first, so a bad index neither counts as a read nor throws the configured
    // error. Without owned_start it returns a read-only view that starts at the region's first
    // element and uses the memory's byte strides. With owned_start it copies the region in C order
    // into a pooled buffer, behind owned_start bytes of 0xCD.
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override {
        check_get_range(shape_.span(), index);
        if (opt_.read_count) ++*opt_.read_count;
        if (opt_.fail) throw *opt_.fail;
        // This leaf only lends or copies its memory; a read that passes a destination buffer
        // panics.
        if (out != nullptr) panic("TestLeaf is read without an output buffer");
        std::vector<uint64_t> begin;
        for (const Range& r : index) begin.push_back(r.begin);
        const uint8_t* first = mem_.bytes->data() + mem_.base + dot(begin, mem_.strides);
        Strides strides;
        for (int64_t s : mem_.strides) strides.push_back(s);
        if (!opt_.owned_start) {
            const std::size_t len = static_cast<std::size_t>(mem_.bytes->data() + mem_.bytes->size() - first);
            return StridedBuf::view(first, len, strides);
        }
        // A C-order copy of the region behind a start offset.
        std::vector<uint64_t> ext;
        for (const Range& r : index) ext.push_back(r.end - r.begin);
        std::size_t n = 1;
        for (uint64_t e : ext) n *= e;
        // Asks the pool for owned_start extra bytes in front of the data, aligned for T.
        PoolBuf buf = ctx.pool().get(*opt_.owned_start + n * sizeof(T), alignof(T));
        std::memset(buf.data(), 0xCD, *opt_.owned_start);
        std::size_t k = 0;
        for_each_index(ext, [&](std::span<const uint64_t> idx) {
            std::memcpy(buf.data() + *opt_.owned_start + k * sizeof(T), first + dot(idx, mem_.strides), sizeof(T));
            ++k;
        });
        Strides cs;
        for (int64_t s : c_strides(ext)) cs.push_back(s * static_cast<int64_t>(sizeof(T)));
        // The StridedBuf carries the start offset, so its data is addressed from byte owned_start
        // rather than from the buffer's start.
        return StridedBuf::owned(std::move(buf), *opt_.owned_start, cs);
    }
    std::span<const uint64_t> shape() const override { return shape_.span(); }
    const Dtype& dtype() const override { return dtype_; }
    ArraySpec spec() const override { return spec_.spec(); }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("TestLeaf"); }

private:
    StridedMem mem_;
    LeafOptions opt_;
    Dtype dtype_;
    DimDyn shape_;
    ArraySpecOwned spec_;
};

// Wraps a TestLeaf in the type-erased storage handle.
template <class T>
ArrayStorageAny leaf_any(StridedMem mem, LeafOptions opt = {}) {
    return ArrayStorageAny(std::make_shared<const TestLeaf<T>>(std::move(mem), std::move(opt)));
}

// Adds the typed IntoType view that arithmetic nodes take as their inputs.
template <class T>
IntoType<T> leaf(StridedMem mem, LeafOptions opt = {}) {
    return IntoType<T>::create(leaf_any<T>(std::move(mem), std::move(opt)));
}

// memcpy reads a value at any alignment, which strided test memory and byte offsets need.
template <class T>
T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// A caller's output buffer with the given element strides (non-negative),
// prefilled with a sentinel byte.
// A caller's buffer filled with 0xAB; its first element lies `offset` bytes
// into `bytes`.
struct OutMem {
    std::vector<uint8_t> bytes;
    Strides strides;
    std::size_t offset = 0;
    // The first element of the caller's region, offset bytes past the start of the vector.
    uint8_t* first() { return bytes.data() + offset; }
    // A writable view from the first element to the end of the vector.
    StridedBuf view() { return StridedBuf::view_mut(first(), bytes.size() - offset, strides); }
};

// Sizes the buffer to the offset plus the highest addressed element. For shape [3] with element
// stride 2 and 4-byte items, hi = 4, so 5 items (20 bytes) follow the offset. Only non-negative
// strides are handled, so nothing is addressed below the first element.
OutMem make_out(std::span<const uint64_t> shape, std::span<const int64_t> elem_strides, std::size_t itemsize,
                std::size_t offset_elems = 0) {
    OutMem o;
    int64_t hi = 0;
    for (std::size_t d = 0; d < shape.size(); ++d) hi += static_cast<int64_t>(shape[d] > 0 ? shape[d] - 1 : 0) * elem_strides[d];
    o.offset = offset_elems * itemsize;
    o.bytes.assign(o.offset + static_cast<std::size_t>(hi + 1) * itemsize, 0xAB);
    for (int64_t s : elem_strides) o.strides.push_back(s * static_cast<int64_t>(itemsize));
    return o;
}

// ---- Every arithmetic pipeline in every loop form ---------------------------------------

struct LayoutCase {
    std::string name;
    std::vector<uint64_t> shape;
    std::vector<int64_t> a_strides;    // element strides; empty: C order
    std::vector<int64_t> b_strides;    // element strides; empty: C order
    std::vector<int64_t> out_strides;  // element strides of a caller buffer; empty: a fresh output
    std::vector<Range> region;         // empty: the whole shape
    bool a_owned = false;              // `a` arrives as an owned pooled buffer with a start offset
    std::size_t out_offset = 0;        // elements before the caller buffer's first one
};

// Lengths around the block of the contiguous loop and around a chunk.
std::vector<LayoutCase> layout_cases(std::size_t block) {
    std::vector<LayoutCase> cases;
    // block is the element count of one contiguous-loop block for the output type. Lengths just
    // under, at and over it, and around CHUNK_LEN_MAX, exercise the partial tails of both.
    for (uint64_t n : {uint64_t{1}, uint64_t{3}, uint64_t{4}, uint64_t{5}, uint64_t{block - 1}, uint64_t{block},
                       uint64_t{block + 1}, uint64_t{2 * block + 5}, uint64_t{CHUNK_LEN_MAX - 1}, uint64_t{CHUNK_LEN_MAX},
                       uint64_t{CHUNK_LEN_MAX + 1}, uint64_t{20000}}) {
        cases.push_back({"contiguous " + std::to_string(n), {n}, {}, {}, {}, {}});
    }
    for (uint64_t n : {uint64_t{3}, uint64_t{block + 1}, uint64_t{CHUNK_LEN_MAX + 3}}) {
        // Output stride 2 leaves a gap after each element. Stride 1 is a contiguous caller buffer
        // written in place.
        cases.push_back({"strided output " + std::to_string(n), {n}, {}, {}, {2}, {}});
        cases.push_back({"output stride = item size " + std::to_string(n), {n}, {}, {}, {1}, {}});
    }
    for (uint64_t n : {uint64_t{5}, uint64_t{CHUNK_LEN_MAX + 1}}) {
        // a is read backwards and b every third element, so neither input is contiguous.
        cases.push_back({"negative and wide input strides " + std::to_string(n), {n}, {-1}, {3}, {}, {}});
        // b's stride 0 repeats one value, and the output stride 3 is wider than either input's.
        cases.push_back({"broadcast b, strided output " + std::to_string(n), {n}, {2}, {0}, {3}, {}});
    }
    // A leaf repeating one value beside a row, and both repeating into a
    // caller's contiguous buffer: the contiguous loop's versions per
    // repeated leaf.
    for (uint64_t n : {uint64_t{block + 3}, uint64_t{CHUNK_LEN_MAX + 3}}) {
        cases.push_back({"broadcast a " + std::to_string(n), {n}, {0}, {}, {}, {}});
        cases.push_back({"broadcast b " + std::to_string(n), {n}, {}, {0}, {}, {}});
        cases.push_back({"both broadcast, caller buffer " + std::to_string(n), {n}, {0}, {0}, {1}, {}});
    }
    // Caller buffers starting at several positions within a cache line:
    // stores around the caches begin at the first line boundary.
    for (std::size_t offset : {std::size_t{1}, std::size_t{5}, std::size_t{17}}) {
        for (uint64_t n : {uint64_t{3}, uint64_t{2 * block + 5}, uint64_t{CHUNK_LEN_MAX + 3}}) {
            cases.push_back({"caller buffer at +" + std::to_string(offset) + ", " + std::to_string(n), {n}, {}, {},
                             {1}, {}, false, offset});
        }
    }
    // b's single value repeated into a contiguous caller buffer that starts three elements in.
    cases.push_back({"broadcast b into a caller buffer at +3", {2 * block + 7}, {}, {0}, {1}, {}, false, 3});
    // Only elements 17 to 249 are read, so result element k pairs with source element 17 + k.
    cases.push_back({"sub-region", {300}, {}, {}, {}, {{17, 250}}});
    // b gets Fortran strides against a's C order, so b is read transposed.
    cases.push_back({"C and transposed inputs", {7, 300}, {}, f_strides(std::vector<uint64_t>{7, 300}), {}, {}});
    cases.push_back({"both Fortran order", {70, 40}, f_strides(std::vector<uint64_t>{70, 40}),
                     f_strides(std::vector<uint64_t>{70, 40}), {}, {}});
    // The caller's rows are 2 * block + 9 elements apart but hold only 2 * block + 1, leaving 8
    // elements of padding per row that must stay untouched.
    cases.push_back({"caller rows padded", {5, 2 * block + 1}, {}, {}, {static_cast<int64_t>(2 * block + 9), 1}, {}});
    cases.push_back({"caller buffer in Fortran order", {9, 13}, {}, {}, f_strides(std::vector<uint64_t>{9, 13}), {}});
    // b's row stride is -33 with 33 elements per row, so row 8 lies lowest in memory. a arrives as
    // an owned copy behind a start offset.
    cases.push_back({"owned a, reversed rows of b", {9, 33}, {}, {-33, 1}, {}, {}, true});
    // b's first axis runs backwards; the region takes rows 1 to 2, all of axis 1, and entries 2 to
    // 5 of the last axis.
    cases.push_back({"3-d sub-box", {4, 5, 6}, {}, {-30, 6, 1}, {}, {{1, 3}, {0, 5}, {2, 6}}});
    // Stride 0 on the first axis makes every row of b the same 50 values.
    cases.push_back({"b broadcast along rows", {6, 50}, {}, {0, 1}, {}, {}});
    // a in C order, b and the caller buffer in Fortran order, with an extent of 1 in the middle.
    cases.push_back({"5-d mixed orders", {2, 3, 1, 2, 5}, {}, f_strides(std::vector<uint64_t>{2, 3, 1, 2, 5}),
                     f_strides(std::vector<uint64_t>{2, 3, 1, 2, 5}), {}});
    cases.push_back({"all extents 1", {1, 1, 1}, {}, {}, {}, {}});
    // A zero-dimensional shape holds one element and is read with an empty region.
    cases.push_back({"no dimension", {}, {}, {}, {}, {}});
    return cases;
}

// Divisors of the integer division avoid 0 and -1 here: the panics are tested
// on their own.
template <class K, class T>
T operand_b(std::mt19937_64& g) {
    T v = random_value<T>(g);
    if constexpr (std::is_same_v<K, DivKernel> && std::is_integral_v<T>) {
        // 3 takes the place of a forbidden divisor, which also keeps INT_MIN / -1 out of the
        // random cases.
        if (v == T(0) || v == T(-1)) v = T(3);
    }
    return v;
}

// For each layout case, builds a binary node of kernel K over two random leaves and reads the
// region into a fresh output or a caller buffer. It then compares every result element with
// K::apply on the matching source elements. The generator seed is fixed, so any failure repeats.
template <class K, class Ta, class Tb>
void check_pipeline(const char* kernel_name) {
    using Node = BinaryNode<K, IntoType<Ta>, IntoType<Tb>>;
    using Out = typename Node::Out;
    std::mt19937_64 g(12345);
    ReadContext ctx;
    // The block length is measured in output items, and the output type may differ in size from
    // the inputs, as with Pow.
    for (const LayoutCase& c : layout_cases(BLOCK_BYTES / sizeof(Out))) {
        SCOPED_TRACE(std::string(kernel_name) + " " + std::string(static_dtype<Ta>().display()) + ", " +
                     std::string(static_dtype<Tb>().display()) + ": " + c.name);
        StridedMem ma = make_mem<Ta>(c.shape, c.a_strides, [&] { return random_value<Ta>(g); });
        StridedMem mb = make_mem<Tb>(c.shape, c.b_strides, [&] { return operand_b<K, Tb>(g); });
        LeafOptions oa;
        // 40 bytes of filler come before a's data in its pooled buffer, so a wrong start offset
        // would read filler.
        if (c.a_owned) oa.owned_start = 40;
        const Node node = Node::create(leaf<Ta>(ma, oa), leaf<Tb>(mb));

        std::vector<Range> region = c.region;
        if (region.empty())
            for (uint64_t e : c.shape) region.push_back({0, e});
        std::vector<uint64_t> ext, begin;
        for (const Range& r : region) {
            ext.push_back(r.end - r.begin);
            begin.push_back(r.begin);
        }
        // A caller's buffer is written once with plain stores and once with
        // stores around the caches; both must give the same bytes.
        for (const bool stream : {false, true}) {
        // The streaming pass applies only to a caller's buffer, so fresh-output cases run once.
        if (stream && c.out_strides.empty()) continue;
        SCOPED_TRACE(stream ? "stores around the caches" : "plain stores");
        std::optional<OutMem> out_mem;
        StridedBuf out_view;
        if (!c.out_strides.empty()) {
            out_mem = make_out(ext, c.out_strides, sizeof(Out), c.out_offset);
            out_view = out_mem->view();
        }
        // Only in the streaming pass is the scope given the caller's bytes; otherwise it gets an
        // empty span.
        const StreamScope scope(ctx, stream ? out_view.data() : std::span<const uint8_t>(), 0);
        const StridedBuf res = node.read_data(region, ctx, out_mem ? &out_view : nullptr);

        std::size_t n = 1;
        for (uint64_t e : ext) n *= e;
        // A caller's buffer comes back as itself, with the same address and strides, while a fresh
        // output is exactly n items long.
        if (out_mem) {
            ASSERT_EQ(res.kind(), StridedBuf::Kind::WritableView);
            ASSERT_EQ(res.data().data(), out_mem->first());
            ASSERT_EQ(res.strides(), out_mem->strides);
        } else {
            ASSERT_EQ(res.kind(), StridedBuf::Kind::Owned);
            ASSERT_EQ(res.data().size(), n * sizeof(Out));
        }
        ASSERT_EQ(res.ndim(), ext.size());
        // Every mismatch is counted, but only the first three are reported, to keep a broken
        // kernel's output readable.
        std::size_t mismatches = 0;
        std::vector<uint64_t> src(ext.size());
        for_each_index(ext, [&](std::span<const uint64_t> idx) {
            // The result is indexed from 0, while the source memory is indexed from the region's
            // begin on each axis.
            for (std::size_t d = 0; d < idx.size(); ++d) src[d] = begin[d] + idx[d];
            const Ta x = load<Ta>(ma.at(src));
            const Tb y = load<Tb>(mb.at(src));
            const Out want = K::apply(x, y);
            const Out got = load<Out>(res.data().data() + dot(idx, res.strides().span()));
            if (!same_value(got, want) && ++mismatches <= 3) {
                ADD_FAILURE() << "element " << format_list(idx) << ": " << show(x) << " op " << show(y) << " gave "
                              << show(got) << ", want " << show(want);
            }
        });
        EXPECT_EQ(mismatches, 0u);
        if (out_mem) {
            // Bytes the region does not address stay as they were.
            std::vector<bool> hit(out_mem->bytes.size(), false);
            for_each_index(ext, [&](std::span<const uint64_t> idx) {
                const auto off = out_mem->offset + static_cast<std::size_t>(dot(idx, out_mem->strides.span()));
                for (std::size_t k = 0; k < sizeof(Out); ++k) hit[off + k] = true;
            });
            for (std::size_t k = 0; k < hit.size(); ++k)
                if (!hit[k]) {
                    ASSERT_EQ(out_mem->bytes[k], 0xAB) << "byte " << k << " written outside the region";
                }
        }
        }
    }
}

// Expands for each element type to a same-type check, using the KERNEL and KERNEL_NAME that each
// test defines around the expansion.
#define QUV_CHECK_SAME_TYPE(T) check_pipeline<KERNEL, T, T>(KERNEL_NAME);

TEST(ElementwiseLoops, Add) {
// KERNEL and KERNEL_NAME must be defined while QUV_ARITH_ELEMENT_TYPES expands and are undefined
// afterwards, so the next test can define its own.
#define KERNEL AddKernel
#define KERNEL_NAME "Add"
    QUV_ARITH_ELEMENT_TYPES(QUV_CHECK_SAME_TYPE)
#undef KERNEL
#undef KERNEL_NAME
}

TEST(ElementwiseLoops, Sub) {
#define KERNEL SubKernel
#define KERNEL_NAME "Sub"
    QUV_ARITH_ELEMENT_TYPES(QUV_CHECK_SAME_TYPE)
#undef KERNEL
#undef KERNEL_NAME
}

TEST(ElementwiseLoops, Mul) {
#define KERNEL MulKernel
#define KERNEL_NAME "Mul"
    QUV_ARITH_ELEMENT_TYPES(QUV_CHECK_SAME_TYPE)
#undef KERNEL
#undef KERNEL_NAME
}

TEST(ElementwiseLoops, Div) {
#define KERNEL DivKernel
#define KERNEL_NAME "Div"
    QUV_ARITH_ELEMENT_TYPES(QUV_CHECK_SAME_TYPE)
#undef KERNEL
#undef KERNEL_NAME
}

TEST(ElementwiseLoops, Pow) {
// Pow runs over its own list of base and exponent type pairs, whose two types may differ.
#define QUV_CHECK_POW(A, B) check_pipeline<PowKernel, A, B>("Pow");
    QUV_POW_TYPE_PAIRS(QUV_CHECK_POW)
#undef QUV_CHECK_POW
}

// ---- The driver: chunks and loop choice ------------------------------------------------------

struct LoopCall {
    // The entry number 0 to 3 that ran, with its output pointer and stride and item count m. It
    // also records each leaf's chunk pointer and stride as they stood at the call.
    std::size_t loop;
    uint8_t* out;
    std::ptrdiff_t out_stride;
    std::size_t m;
    std::vector<uint8_t*> leaf_ptrs;
    std::vector<std::ptrdiff_t> leaf_strides;
};

struct Recorder {
    std::vector<Operand*> leaves;
    std::vector<LoopCall> calls;
};

// Loop entry L. The driver passes the Recorder as the context pointer, and the leaves' current
// chunk pointer and stride are read from the operands, since the entry's arguments carry only the
// output.
template <std::size_t L>
void record(const void* p, uint8_t* out, std::ptrdiff_t s, std::size_t m) {
    auto* r = const_cast<Recorder*>(static_cast<const Recorder*>(p));
    LoopCall call{L, out, s, m, {}, {}};
    for (Operand* op : r->leaves) {
        call.leaf_ptrs.push_back(op->chunk_ptr);
        call.leaf_strides.push_back(op->chunk_stride);
    }
    r->calls.push_back(std::move(call));
}

// Runs the type-free driver over an output and one or two leaves (byte
// strides given), recording each loop call.
std::vector<LoopCall> drive(std::vector<std::size_t> extents, std::vector<int64_t> out_strides,
                            std::vector<std::vector<int64_t>> leaf_strides, const Dtype& dtype = static_dtype<float>(),
                            std::vector<StridedBuf>* leaf_bufs = nullptr) {
    // One static megabyte serves as both output and input memory, with inputs 4096 bytes in. The
    // recorders stand in for the loops, so nothing is ever written to it.
    static std::vector<uint8_t> memory(1 << 20);
    auto strides_of = [](const std::vector<int64_t>& v) {
        Strides s;
        for (int64_t x : v) s.push_back(x);
        return s;
    };
    StridedBuf out = StridedBuf::view_mut(memory.data(), memory.size(), strides_of(out_strides));
    Operand out_op = Operand::new_output(out, dtype);
    std::vector<Operand> leaves;
    for (std::size_t k = 0; k < leaf_strides.size(); ++k) {
        StridedBuf b = leaf_bufs ? std::move((*leaf_bufs)[k])
                                 : StridedBuf::view(memory.data() + 4096, 4096, strides_of(leaf_strides[k]));
        leaves.push_back(Operand::new_input(std::move(b), dtype));
    }
    Recorder rec;
    for (Operand& op : leaves) rec.leaves.push_back(&op);
    // The four recorders take the places of the four loop versions, in the order the driver
    // numbers them.
    const elementwise::LoopEntries loops{&rec, {&record<0>, &record<1>, &record<2>, &record<3>}};
    // The operand count is a template argument: the output plus one or two leaves.
    if (leaves.size() == 1) {
        elementwise::to_buf_type_erased<2>({&out_op, &leaves[0]}, loops, extents);
    } else {
        elementwise::to_buf_type_erased<3>({&out_op, &leaves[0], &leaves[1]}, loops, extents);
    }
    return rec.calls;
}

TEST(ElementwiseDriver, SmallCOrderRegionIsOneContiguousCall) {
    // 3 x 5 floats in C order everywhere merge into one run of 15 elements, well under the chunk
    // limit.
    const auto calls = drive({3, 5}, {20, 4}, {{20, 4}, {20, 4}});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].loop, 0u);
    EXPECT_EQ(calls[0].m, 15u);
}

// 20000 elements are cut into chunks of 8192: 8192 + 8192 + 3616 = 20000, all through loop 0.
TEST(ElementwiseDriver, LongRowsAreCutIntoChunks) {
    const auto calls = drive({20000}, {4}, {{4}, {4}});
    ASSERT_EQ(calls.size(), 3u);
    const std::size_t want_m[] = {8192, 8192, 3616};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].loop, 0u);
        EXPECT_EQ(calls[i].m, want_m[i]);
        // Each chunk starts where the previous one ended, in every operand.
        EXPECT_EQ(calls[i].out - calls[0].out, static_cast<std::ptrdiff_t>(i * 8192 * 4));
        // leaf_ptrs[1] is the second leaf; it advances by the same 8192 * 4 bytes per chunk as the
        // output.
        EXPECT_EQ(calls[i].leaf_ptrs[1] - calls[0].leaf_ptrs[1], static_cast<std::ptrdiff_t>(i * 8192 * 4));
    }
    // A row of 2 x 10000 that merges into one dimension is chunked alike.
    EXPECT_EQ(drive({2, 10000}, {40000, 4}, {{40000, 4}}).size(), 3u);
}

// As the cases pin down, the driver picks loop 0 when the output and all leaves are contiguous or
// repeated, and 1 when only the output is strided. It picks 2 when the output is contiguous but a
// leaf is strided, reversed or transposed, and 3 when both output and a leaf are strided. Fortran
// order everywhere still takes loop 0.
TEST(ElementwiseDriver, LoopChoiceFollowsContiguity) {
    struct Case {
        const char* name;
        std::vector<std::size_t> extents;
        std::vector<int64_t> out;
        std::vector<std::vector<int64_t>> leaves;
        std::size_t loop;
    };
    const Case cases[] = {
        {"all contiguous", {64}, {4}, {{4}, {4}}, 0},
        {"every second output element", {64}, {8}, {{4}, {4}}, 1},
        {"C-order output, one transposed input", {4, 6}, {24, 4}, {{24, 4}, {4, 16}}, 2},
        // A repeated value reads as well in the blocked loop as a row does.
        {"broadcast input", {64}, {4}, {{4}, {0}}, 0},
        {"broadcast along the inner axis", {8, 16}, {64, 4}, {{4, 0}}, 0},
        {"broadcast beside a strided input", {64}, {4}, {{8}, {0}}, 2},
        {"strided input and output", {64}, {12}, {{8}}, 3},
        {"negative input stride", {64}, {4}, {{-4}}, 2},
        {"Fortran-order everything", {16, 8}, {4, 64}, {{4, 64}, {4, 64}}, 0},
    };
    for (const Case& c : cases) {
        const auto calls = drive(c.extents, c.out, c.leaves);
        ASSERT_FALSE(calls.empty()) << c.name;
        for (const LoopCall& call : calls) EXPECT_EQ(call.loop, c.loop) << c.name;
    }
    // Variant 1 hands the output stride to the loop.
    EXPECT_EQ(drive({64}, {8}, {{4}})[0].out_stride, 8);
}

TEST(ElementwiseDriver, RegionsOfOneElement) {
    // Zero dimensions and all-1 extents both give a single call of one element through loop 0;
    // with one element the zero strides do not matter.
    for (const std::vector<std::size_t>& extents : {std::vector<std::size_t>{}, std::vector<std::size_t>{1, 1, 1}}) {
        const std::vector<int64_t> strides(extents.size(), 0);
        const auto calls = drive(extents, strides, {strides, strides});
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].loop, 0u);
        EXPECT_EQ(calls[0].m, 1u);
    }
}

TEST(ElementwiseDriver, NegativeStrideWalksBackwards) {
    // The leaf reaches the loop with its negative byte stride unchanged.
    const auto calls = drive({10}, {4}, {{-4}});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].leaf_strides[0], -4);
}

// The leaf's data starts 24 bytes into its pooled buffer, and the loop must receive that address,
// not the buffer's start.
TEST(ElementwiseDriver, OwnedLeafIsAddressedFromItsStartOffset) {
    BufferPool pool;
    PoolBuf pb = pool.get(256, 4);
    const uint8_t* data = pb.data();
    Strides s;
    s.push_back(4);
    std::vector<StridedBuf> bufs;
    bufs.push_back(StridedBuf::owned(std::move(pb), 24, s));
    const auto calls = drive({10}, {4}, {{4}}, static_dtype<float>(), &bufs);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].leaf_ptrs[0], data + 24);
}

// ---- Output layout ----------------------------------------------------------------------------

std::vector<std::size_t> layout(std::vector<std::size_t> extents, std::vector<std::vector<int64_t>> leaf_strides,
                                std::size_t itemsize = 4) {
    // Input operands are views of one static byte with the given byte strides; the cases vary only
    // those strides. Returns the byte strides picked for a fresh output.
    std::vector<Operand> ops;
    static const uint8_t byte = 0;
    for (const auto& ls : leaf_strides) {
        Strides s;
        for (int64_t x : ls) s.push_back(x);
        ops.push_back(Operand::new_input(StridedBuf::view(&byte, 1, s), static_dtype<float>()));
    }
    std::vector<const Operand*> ptrs;
    for (const Operand& op : ops) ptrs.push_back(&op);
    const Strides out = elementwise::pick_output_layout(ptrs, extents, itemsize);
    return std::vector<std::size_t>(out.begin(), out.end());
}

TEST(ElementwiseOutput, PickOutputLayout) {
    using V = std::vector<std::size_t>;
    // Both Fortran: the output follows.
    EXPECT_EQ(layout({200, 300}, {{4, 800}, {4, 800}}), (V{4, 800}));
    // Orders differ: C order.
    EXPECT_EQ(layout({200, 300}, {{4, 800}, {1200, 4}}), (V{1200, 4}));
    // A broadcast axis sorts first, agreeing with a C-ordered partner.
    EXPECT_EQ(layout({200, 300}, {{0, 4}, {1200, 4}}), (V{1200, 4}));
    // A scalar (all strides 0) has the identity order: it agrees only with C order.
    EXPECT_EQ(layout({200, 300}, {{0, 0}, {4, 800}}), (V{1200, 4}));
    // A lone scalar leaf has no order to agree with and also gives C order.
    EXPECT_EQ(layout({200, 300}, {{0, 0}}), (V{1200, 4}));
    // A negative stride reads as a huge unsigned one: [1, 0] against [0, 1].
    EXPECT_EQ(layout({200, 300}, {{4, -800}, {1200, 4}}), (V{1200, 4}));
    // At most 4096 bytes: C order without looking; just above: the inputs' order.
    EXPECT_EQ(layout({32, 32}, {{4, 128}, {4, 128}}), (V{128, 4}));
    // 5 x 205 x 4 = 4100 bytes is just over 4096, so the inputs' Fortran order [4, 20] is
    // followed. The line above is 32 x 32 x 4 = 4096 exactly and keeps C order.
    EXPECT_EQ(layout({5, 205}, {{4, 20}, {4, 20}}), (V{4, 20}));
    // One axis, or no leaf: C order.
    EXPECT_EQ(layout({5000}, {{-8}}), (V{4}));
    // With no leaves, 200 x 300 floats get C-order strides 300 * 4 = 1200 and 4.
    EXPECT_EQ(layout({200, 300}, {}), (V{1200, 4}));
    // Length-1 axes sort first in axis order; 3-d permutation followed.
    EXPECT_EQ(layout({1, 100, 100}, {{4, 4, 400}}), (V{40000, 4, 400}));
    // Sorted by stride, 4 < 80 < 2400 makes axis 1 innermost, then axis 2, then axis 0, and the
    // output reproduces the inputs' strides.
    EXPECT_EQ(layout({10, 20, 30}, {{2400, 4, 80}, {2400, 4, 80}}), (V{2400, 4, 80}));
}

TEST(ElementwiseOutput, MaterializeFreshAndCallerBuffers) {
    BufferPool pool;
    const std::vector<const Operand*> none;
    // Zero dimensions: one item, no strides.
    {
        auto o = elementwise::materialize_pipeline_out_buf({}, none, static_dtype<double>(), pool, nullptr);
        EXPECT_TRUE(o.extents.empty());
        EXPECT_EQ(o.buf.data().size(), 8u);
        EXPECT_EQ(o.buf.ndim(), 0u);
    }
    // A fresh buffer is 64-byte aligned and exactly item size x count long.
    {
        const Range r[] = {{2, 5}, {0, 7}};
        // Ranges 2..5 and 0..7 give extents 3 and 7. With 8-byte complex floats the C-order
        // strides are 7 * 8 = 56 and 8, and the size is 3 * 7 * 8 = 168 bytes.
        auto o = elementwise::materialize_pipeline_out_buf(r, none, static_dtype<C32>(), pool, nullptr);
        EXPECT_EQ(o.extents[0], 3u);
        EXPECT_EQ(o.extents[1], 7u);
        EXPECT_EQ(o.buf.data().size(), 3u * 7u * 8u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(o.buf.data().data()) % 64, 0u);
        EXPECT_EQ(o.buf.strides(), (Strides{56, 8}));
    }
    // An owned caller buffer gives a view from its start offset on.
    {
        PoolBuf pb = pool.get(100, 4);
        uint8_t* base = pb.data();
        StridedBuf caller = StridedBuf::owned(std::move(pb), 12, Strides{4});
        const Range r[] = {{0, 5}};
        auto o = elementwise::materialize_pipeline_out_buf(r, none, static_dtype<float>(), pool, &caller);
        EXPECT_EQ(o.buf.kind(), StridedBuf::Kind::WritableView);
        EXPECT_EQ(o.buf.data().data(), base + 12);
        EXPECT_EQ(o.buf.strides(), Strides{4});
    }
    // A byte size that overflows is refused, never lent short.
    {
        // 2^40 * 2^30 elements of 4 bytes is 2^72 bytes, beyond u64.
        const Range r[] = {{0, uint64_t{1} << 40}, {0, uint64_t{1} << 30}};
        try {
            (void)elementwise::materialize_pipeline_out_buf(r, none, static_dtype<float>(), pool, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::InvalidShapeOperation);
        }
    }
    // More than 8 ranges is a broken invariant.
    {
        const std::vector<Range> r(9, Range{0, 1});
        try {
            (void)elementwise::materialize_pipeline_out_buf(r, none, static_dtype<float>(), pool, nullptr);
            ADD_FAILURE() << "no panic";
        } catch (const Panic& p) {
            EXPECT_EQ(p.message(), "assertion failed: ndim <= NDIM_MAX");
        }
    }
}

// ---- Nodes ------------------------------------------------------------------------------------

template <class T>
StridedMem filled(std::vector<uint64_t> shape, std::vector<T> values) {
    // Fills a C-order array by cycling through values: element k gets values[k % size].
    std::size_t i = 0;
    return make_mem<T>(std::move(shape), {}, [&] { return values[i++ % values.size()]; });
}

template <class T>
StridedMem iota(std::vector<uint64_t> shape, T start = T(1)) {
    T v = start;
    return make_mem<T>(std::move(shape), {}, [&] {
        const T r = v;
        v = static_cast<T>(v + T(1));
        return r;
    });
}

// Runs f and returns the message of any Error it throws, storing the kind when asked; an empty
// string means nothing was thrown. Panics and other exceptions pass through.
template <class F>
std::string error_of(F&& f, ErrorKind* kind = nullptr) {
    try {
        f();
    } catch (const Error& e) {
        if (kind) *kind = e.kind();
        return e.message();
    }
    return "";
}

// Shapes must match exactly, with no broadcasting. [2, 3] against [3, 2] has the same element
// count and is still refused, and so is [4] against [4, 1].
TEST(ArithNodes, ShapeMismatchIsRefused) {
    ErrorKind kind{};
    EXPECT_EQ(error_of([] { Add<IntoType<float>, IntoType<float>>::create(leaf<float>(iota<float>({2, 3})),
                                                                         leaf<float>(iota<float>({3, 2}))); },
                       &kind),
              "Op2 shape mismatch between `a` [2, 3] and `b` [3, 2]");
    EXPECT_EQ(kind, ErrorKind::InvalidArgument);
    EXPECT_EQ(error_of([] { Pow<IntoType<double>, IntoType<int32_t>>::create(leaf<double>(iota<double>({4})),
                                                                           leaf<int32_t>(iota<int32_t>({4, 1}))); }),
              "Op2 shape mismatch between `a` [4] and `b` [4, 1]");
    // No axes, or a zero-length axis, on both sides: accepted.
    EXPECT_EQ(error_of([] { Add<IntoType<float>, IntoType<float>>::create(leaf<float>(iota<float>({})),
                                                                         leaf<float>(iota<float>({}))); }),
              "");
    EXPECT_EQ(error_of([] { Add<IntoType<float>, IntoType<float>>::create(leaf<float>(iota<float>({3, 0})),
                                                                         leaf<float>(iota<float>({3, 0}))); }),
              "");
}

// As the expected values show, the node's read cost is its inputs' costs plus one: 1 + 8 + 1 = 10
// here, and 1 + 1 + 1 = 3 for the equal-cost node below.
TEST(ArithNodes, DescribeAndSpec) {
    LeafOptions oa, ob;
    oa.read_cost = 1.0f;
    oa.scale_order = {0, 1};
    oa.block_shape = {64, 64};
    oa.fixed = {true, true};
    ob.read_cost = 8.0f;
    ob.scale_order = {1, 0};
    ob.block_shape = {32, 128};
    ob.fixed = {true, false};
    const auto node = Sub<IntoType<int16_t>, IntoType<int16_t>>::create(leaf<int16_t>(iota<int16_t>({4, 5}), oa),
                                                                        leaf<int16_t>(iota<int16_t>({4, 5}), ob));
    const ArrayStorageInfo info = node.info();
    EXPECT_EQ(info.name(), "Sub");
    ASSERT_EQ(info.inputs().size(), 2u);
    EXPECT_EQ(info.inputs()[0], &node.op().a());
    EXPECT_EQ(info.inputs()[1], &node.op().b());
    EXPECT_EQ(info.inputs()[0]->info().name(), "IntoType");
    EXPECT_EQ(info.inputs()[0]->info().inputs()[0]->info().name(), "Any");
    EXPECT_EQ(node.dtype(), Dtype::of<int16_t>());
    EXPECT_EQ(std::vector<uint64_t>(node.shape().begin(), node.shape().end()), (std::vector<uint64_t>{4, 5}));

    const ArraySpec spec = node.spec();
    EXPECT_EQ(spec.storage_tag, STORAGE_TAG_COMPUTE);
    EXPECT_EQ(spec.static_part, node.op().a().spec().static_part);
    EXPECT_EQ(spec.dynamic_part->read_cost, 10.0f);
    // The scale order comes from the costlier input, b.
    EXPECT_EQ(spec.dynamic_part->read_shape_scale_order, (ScaleOrder{1, 0}));
    // The expected block shape takes the larger entry per axis: 64 from a and 128 from b. No axis
    // stays fixed, although both leaves fix axis 0.
    EXPECT_EQ(spec.dynamic_part->block_shape, (BlockShape{64, 128}));
    EXPECT_FALSE(spec.dynamic_part->block_shape_fixed_dims.get(0));
    EXPECT_FALSE(spec.dynamic_part->block_shape_fixed_dims.get(1));

    // Equal costs: a's scale order; two plain leaves cost 3.
    oa.read_cost = ob.read_cost = 1.0f;
    const auto even = Mul<IntoType<int16_t>, IntoType<int16_t>>::create(leaf<int16_t>(iota<int16_t>({4, 5}), oa),
                                                                        leaf<int16_t>(iota<int16_t>({4, 5}), ob));
    EXPECT_EQ(even.spec().dynamic_part->read_cost, 3.0f);
    EXPECT_EQ(even.spec().dynamic_part->read_shape_scale_order, (ScaleOrder{0, 1}));
    EXPECT_EQ(even.info().name(), "Mul");

    const auto pow = Pow<IntoType<double>, IntoType<int32_t>>::create(leaf<double>(iota<double>({3})),
                                                                     leaf<int32_t>(iota<int32_t>({3})));
    EXPECT_EQ(pow.dtype(), Dtype::of<double>());
    EXPECT_EQ(pow.info().name(), "Pow");
}

// The output buffer's rank and writability are checked before either leaf is read, so reads stays
// 0 for both a three-stride buffer and a read-only view.
TEST(ArithNodes, OutputBufferIsCheckedBeforeAnyRead) {
    int reads = 0;
    LeafOptions counted;
    counted.read_count = &reads;
    const auto node = Add<IntoType<int32_t>, IntoType<int32_t>>::create(leaf<int32_t>(iota<int32_t>({2, 3}), counted),
                                                                       leaf<int32_t>(iota<int32_t>({2, 3}), counted));
    ReadContext ctx;
    const Range region[] = {{0, 2}, {0, 3}};
    std::vector<uint8_t> mem(64);
    StridedBuf three = StridedBuf::view_mut(mem.data(), mem.size(), Strides{24, 12, 4});
    EXPECT_EQ(error_of([&] { node.read_data(region, ctx, &three); }),
              "out buffer has 3 strides but array has 2 dimensions");
    StridedBuf ro = StridedBuf::view(mem.data(), mem.size(), Strides{12, 4});
    EXPECT_EQ(error_of([&] { node.read_data(region, ctx, &ro); }),
              "out buffer must be a writable destination, not a read-only view");
    EXPECT_EQ(reads, 0);
}

TEST(ArithNodes, ReadErrorsAndReleasedBuffers) {
    ReadContext ctx;
    const Range region[] = {{0, 16}};
    // b fails: a's pooled leaf goes back to the pool.
    {
        // a arrives as an owned pooled copy. When b's read throws, a's buffer must already be
        // back, leaving one buffer in the pool's default list.
        LeafOptions oa, ob;
        oa.owned_start = 8;
        ob.fail = Error("decoding failed", ErrorKind::CodecError);
        const auto node = Add<IntoType<float>, IntoType<float>>::create(leaf<float>(iota<float>({16}), oa),
                                                                       leaf<float>(iota<float>({16}), ob));
        EXPECT_EQ(error_of([&] { node.read_data(region, ctx, nullptr); }), "decoding failed");
        EXPECT_EQ(ctx.pool().default_list().size(), 1u);
    }
    // The index is checked by the read of `a`.
    {
        const auto node = Add<IntoType<float>, IntoType<float>>::create(leaf<float>(iota<float>({16})),
                                                                       leaf<float>(iota<float>({16})));
        const Range bad[] = {{0, 17}};
        ErrorKind kind{};
        EXPECT_EQ(error_of([&] { node.read_data(bad, ctx, nullptr); }, &kind),
                  "Index range 0..17 out of bounds for shape dimension 0 with size 16");
        EXPECT_EQ(kind, ErrorKind::InvalidIndex);
    }
}

TEST(ArithNodes, EmptyRegionEvaluatesNothing) {
    ReadContext ctx;
    // A zero divisor everywhere: an empty region never reaches the kernel.
    const auto node = Div<IntoType<int32_t>, IntoType<int32_t>>::create(
        leaf<int32_t>(filled<int32_t>({4, 3}, {1})), leaf<int32_t>(filled<int32_t>({4, 3}, {0})));
    // Row range 1..1 is empty, so the fresh result has zero bytes and a caller's buffer comes back
    // with every byte still 0x5A.
    const Range region[] = {{1, 1}, {0, 3}};
    const StridedBuf fresh = node.read_data(region, ctx, nullptr);
    EXPECT_EQ(fresh.kind(), StridedBuf::Kind::Owned);
    EXPECT_EQ(fresh.data().size(), 0u);
    std::vector<uint8_t> mem(16, 0x5A);
    StridedBuf caller = StridedBuf::view_mut(mem.data(), mem.size(), Strides{12, 4});
    const StridedBuf got = node.read_data(region, ctx, &caller);
    EXPECT_EQ(got.data().data(), mem.data());
    EXPECT_EQ(mem, std::vector<uint8_t>(16, 0x5A));
}

TEST(ArithNodes, IntegerDivisionFaultsStopTheRead) {
    ReadContext ctx;
    // Element 40 divides by zero and element 70 is INT32_MIN / -1; which one the region meets
    // first decides the message.
    std::vector<int32_t> divisors(100, 1);
    divisors[40] = 0;
    divisors[70] = -1;
    std::vector<int32_t> dividends(100, 7);
    dividends[70] = INT32_MIN;
    auto node_for = [&](std::vector<int32_t> b, LeafOptions oa = {}) {
        return Div<IntoType<int32_t>, IntoType<int32_t>>::create(leaf<int32_t>(filled<int32_t>({100}, dividends), oa),
                                                                 leaf<int32_t>(filled<int32_t>({100}, b)));
    };
    const Range all[] = {{0, 100}};
    // The first faulty element in visiting order decides the message.
    EXPECT_EQ(arithmetic_message([&] { node_for(divisors).read_data(all, ctx, nullptr); }), "attempt to divide by zero");
    // Starting at 50 skips the zero divisor, so the overflow at 70 is reported.
    const Range tail[] = {{50, 100}};
    EXPECT_EQ(arithmetic_message([&] { node_for(divisors).read_data(tail, ctx, nullptr); }), "attempt to divide with overflow");
    // 0..40 ends just before element 40 and completes without a fault.
    const Range head[] = {{0, 40}};
    EXPECT_NO_THROW(node_for(divisors).read_data(head, ctx, nullptr));

    // Block loop: the finished block (0..31) is written, the failing block
    // (32..63) is not.
    {
        std::vector<int32_t> out(100, -5);
        StridedBuf caller = StridedBuf::view_mut(out.data(), out.size() * 4, Strides{4});
        EXPECT_EQ(arithmetic_message([&] { node_for(divisors).read_data(all, ctx, &caller); }), "attempt to divide by zero");
        for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], 7) << i;
        for (int i = 32; i < 100; ++i) EXPECT_EQ(out[i], -5) << i;
    }
    // Strided output: rounds of four; the round holding element 40 is not written.
    {
        // Output stride 8 bytes puts element i at out[2 * i]. Element 40 starts the round 40 to
        // 43, so exactly 0 to 39 are written.
        std::vector<int32_t> out(200, -5);
        StridedBuf caller = StridedBuf::view_mut(out.data(), out.size() * 4, Strides{8});
        EXPECT_EQ(arithmetic_message([&] { node_for(divisors).read_data(all, ctx, &caller); }), "attempt to divide by zero");
        for (int i = 0; i < 40; ++i) EXPECT_EQ(out[2 * i], 7) << i;
        for (int i = 40; i < 100; ++i) EXPECT_EQ(out[2 * i], -5) << i;
    }
    // Every pooled buffer (a's leaf and the fresh output) returns to the pool.
    {
        ReadContext fresh;
        LeafOptions oa;
        // owned_start 0 makes a's leaf a pooled copy, so the pool gets back both that copy and the
        // fresh output.
        oa.owned_start = 0;
        EXPECT_EQ(arithmetic_message([&] { node_for(divisors, oa).read_data(all, fresh, nullptr); }),
                  "attempt to divide by zero");
        EXPECT_EQ(fresh.pool().default_list().size(), 2u);
    }
}

TEST(ArithNodes, KernelsThatCanStopAreThoseThatMayThrow) {
    using elementwise::kernel_can_stop_v;
    // Among these cases, only integer division can stop, matching the only applications that
    // throw; float division, complex division and the other kernels cannot.
    static_assert(kernel_can_stop_v<DivKernel, int32_t, int32_t>);
    static_assert(kernel_can_stop_v<DivKernel, uint8_t, uint8_t>);
    static_assert(!kernel_can_stop_v<DivKernel, float, float>);
    static_assert(!kernel_can_stop_v<DivKernel, C64, C64>);
    static_assert(!kernel_can_stop_v<AddKernel, int64_t, int64_t>);
    static_assert(!kernel_can_stop_v<MulKernel, f16, f16>);
    static_assert(!kernel_can_stop_v<PowKernel, double, int32_t>);
    using IntDiv = elementwise::Op2Pipeline<elementwise::OperandTyped<int16_t>, elementwise::OperandTyped<int16_t>, DivKernel>;
    using FloatDiv = elementwise::Op2Pipeline<elementwise::OperandTyped<float>, elementwise::OperandTyped<float>, DivKernel>;
    static_assert(IntDiv::CAN_STOP && !FloatDiv::CAN_STOP);
    SUCCEED();
}

TEST(ArithNodes, IntegerDivisionStopsAWholeBlockWithRepeatedLeaves) {
    // A repeated divisor or dividend takes the contiguous loop's versions for
    // repeated leaves: they too leave the failing block unwritten.
    ReadContext ctx;
    const Range all[] = {{0, 100}};
    struct Case {
        const char* name;
        std::vector<int64_t> a_strides, b_strides;
        int32_t a_fill, b_fill;  // the values everywhere but at element 40
        int32_t a40, b40;
        const char* message;
        int written;  // elements stored before the stop
    };
    // In the first case every divisor is 0, so the first block already fails and nothing is
    // written. The other two fault at element 40, after the 32 elements of the first block, which
    // hold 7 / 1 = 7 and 7 / -1 = -7.
    const Case cases[] = {
        {"repeated zero divisor", {}, {0}, 7, 0, 7, 0, "attempt to divide by zero", 0},
        {"repeated dividend, zero divisor at 40", {0}, {}, 7, 1, 7, 0, "attempt to divide by zero", 32},
        {"repeated -1 divisor, MIN at 40", {}, {0}, 7, -1, INT32_MIN, -1, "attempt to divide with overflow", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int k = 0;
        // fill runs once per index even when all indices share one address. The last write wins
        // there, so a repeated operand holds the fill value and never the element-40 value.
        StridedMem ma = make_mem<int32_t>({100}, c.a_strides, [&] { return k++ == 40 ? c.a40 : c.a_fill; });
        k = 0;
        StridedMem mb = make_mem<int32_t>({100}, c.b_strides, [&] { return k++ == 40 ? c.b40 : c.b_fill; });
        const auto node = Div<IntoType<int32_t>, IntoType<int32_t>>::create(leaf<int32_t>(ma), leaf<int32_t>(mb));
        std::vector<int32_t> out(100, -5);
        StridedBuf caller = StridedBuf::view_mut(out.data(), out.size() * 4, Strides{4});
        EXPECT_EQ(arithmetic_message([&] { node.read_data(all, ctx, &caller); }), c.message);
        // The written elements hold the repeated quotient a_fill / b_fill.
        for (int i = 0; i < c.written; ++i) EXPECT_EQ(out[i], c.a_fill / c.b_fill) << i;
        for (int i = c.written; i < 100; ++i) EXPECT_EQ(out[i], -5) << i;
    }
}

TEST(ArithNodes, ScalarOperandIsABroadcastView) {
    // A plain leaf plus a scalar storage (stride 0 everywhere): the scalar is
    // never materialised.
    auto data = std::make_shared<std::vector<double>>(6 * 50);
    // The plain leaf lends 6 x 50 doubles in C order, strides 400 and 8 bytes; the region's rows
    // 1..5 and columns 3..49 give 5 x 47 results.
    for (std::size_t i = 0; i < data->size(); ++i) (*data)[i] = double(i) * 0.5;
    const uint64_t shape[] = {6, 50};
    const int64_t strides[] = {400, 8};
    Plain plain = Plain::create(ArrayObjectRef::from_shared(data), data->data(), shape, strides, Dtype::of<double>(),
                                ArrayParams());
    ArrayStorageAny pa(std::make_shared<const Plain>(std::move(plain)));
    ArrayStorageAny sa(std::make_shared<const Scalar<double>>(Scalar<double>::create(0.25, shape, ArrayParams())));
    const auto node = Mul<IntoType<double>, IntoType<double>>::create(IntoType<double>::create(std::move(pa)),
                                                                      IntoType<double>::create(std::move(sa)));
    ReadContext ctx;
    const Range region[] = {{1, 6}, {3, 50}};
    const StridedBuf res = node.read_data(region, ctx, nullptr);
    for (uint64_t i = 0; i < 5; ++i)
        for (uint64_t j = 0; j < 47; ++j) {
            const double got = load<double>(res.data().data() + i * res.strides()[0] + j * res.strides()[1]);
            // Result (i, j) pairs with source element (i + 1, j + 3).
            ASSERT_EQ(got, (*data)[(i + 1) * 50 + j + 3] * 0.25);
        }
    // Only the output came from the pool.
    EXPECT_EQ(ctx.pool().default_list().size(), 0u);
}

TEST(ArithNodes, AllScalarInputsGiveAOneElementRepeatedResult) {
    // Two scalars over a large shape: every leaf has stride 0 on both axes,
    // so the result is one element repeated with stride 0, whatever the
    // region; a caller's buffer still receives every element.
    const uint64_t shape[] = {1u << 20, 1u << 20};
    const auto scalar = [&](double v) {
        return IntoType<double>::create(
            ArrayStorageAny(std::make_shared<const Scalar<double>>(Scalar<double>::create(v, shape, ArrayParams()))));
    };
    const auto node = Mul<IntoType<double>, IntoType<double>>::create(scalar(0.5), scalar(3.0));
    ReadContext ctx;
    // The region holds (2^20 - 5) * 2^20 elements, terabytes at 8 bytes each; stride 0 on both
    // axes keeps the result to one element.
    const Range region[] = {{5, 1u << 20}, {0, 1u << 20}};
    const StridedBuf res = node.read_data(region, ctx, nullptr);
    EXPECT_EQ(res.strides(), (Strides{0, 0}));
    ASSERT_GE(res.data().size(), 8u);
    // 0.5 * 3.0 = 1.5.
    EXPECT_EQ(load<double>(res.data().data()), 1.5);

    // Repeated along one axis only: the other keeps its layout.
    auto row = std::make_shared<std::vector<double>>(40);
    for (std::size_t i = 0; i < row->size(); ++i) (*row)[i] = double(i);
    const uint64_t rshape[] = {7, 40};
    const int64_t rstrides[] = {0, 8};  // one row repeated, as a broadcast reads
    ArrayStorageAny pa(std::make_shared<const Plain>(Plain::create(ArrayObjectRef::from_shared(row), row->data(),
                                                                   rshape, rstrides, Dtype::of<double>(),
                                                                   ArrayParams())));
    const uint64_t sshape[] = {7, 40};
    const auto by_row = Mul<IntoType<double>, IntoType<double>>::create(
        IntoType<double>::create(std::move(pa)),
        IntoType<double>::create(ArrayStorageAny(
            std::make_shared<const Scalar<double>>(Scalar<double>::create(2.0, sshape, ArrayParams())))));
    const Range rregion[] = {{1, 7}, {2, 40}};
    const StridedBuf r = by_row.read_data(rregion, ctx, nullptr);
    // The repeated axis keeps stride 0 in the result. Region columns start at 2, so column j holds
    // (j + 2) * 2.
    EXPECT_EQ(r.strides()[0], 0);
    std::vector<double> caller(6 * 38, -1.0);
    StridedBuf out = StridedBuf::view_mut(caller.data(), caller.size() * 8, Strides{38 * 8, 8});
    by_row.read_data(rregion, ctx, &out);
    for (uint64_t i = 0; i < 6; ++i)
        for (uint64_t j = 0; j < 38; ++j) {
            EXPECT_EQ(load<double>(r.data().data() + i * r.strides()[0] + j * r.strides()[1]), double(j + 2) * 2.0);
            EXPECT_EQ(caller[i * 38 + j], double(j + 2) * 2.0);
        }
}

TEST(ArithNodes, PowWithExponentOfAnotherWidth) {
    // An 8-byte base and a 4-byte exponent, contiguous, then the exponent row
    // repeated along axis 0 (stride 0): same values as full copies.
    std::mt19937_64 g(7);
    // Bases are multiples of 0.5 from -1.5 to 1.5, and exponents run from -10 to 10.
    StridedMem base = make_mem<double>({6, 40}, {}, [&] { return double(int(g() % 7) - 3) / 2.0; });
    // Stride 0 on axis 0 makes all 6 rows read the same 40 exponents.
    StridedMem row = make_mem<int32_t>({6, 40}, {0, 1}, [&] { return int32_t(g() % 21) - 10; });
    StridedMem full = make_mem<int32_t>({6, 40}, {}, [&] { return int32_t{0}; });
    std::vector<uint64_t> idx(2);
    for (idx[0] = 0; idx[0] < 6; ++idx[0])
        for (idx[1] = 0; idx[1] < 40; ++idx[1]) std::memcpy(full.at(idx), row.at(idx), 4);
    ReadContext ctx;
    const Range region[] = {{0, 6}, {0, 40}};
    const auto broadcast = Pow<IntoType<double>, IntoType<int32_t>>::create(leaf<double>(base), leaf<int32_t>(row));
    const auto copied = Pow<IntoType<double>, IntoType<int32_t>>::create(leaf<double>(base), leaf<int32_t>(full));
    const StridedBuf x = broadcast.read_data(region, ctx, nullptr);
    const StridedBuf y = copied.read_data(region, ctx, nullptr);
    ASSERT_EQ(x.data().size(), y.data().size());
    // Both reads must agree byte for byte, and each element is then checked against the kernel
    // directly.
    EXPECT_EQ(std::memcmp(x.data().data(), y.data().data(), x.data().size()), 0);
    for (idx[0] = 0; idx[0] < 6; ++idx[0])
        for (idx[1] = 0; idx[1] < 40; ++idx[1]) {
            const double want = PowKernel::apply(load<double>(base.at(idx)), load<int32_t>(full.at(idx)));
            EXPECT_TRUE(same_value(load<double>(x.data().data() + dot(idx, x.strides().span())), want));
        }
}

// ---- Typed view -----------------------------------------------------------------------------------

ArrayStorageAny plain_any(const Dtype& dtype, std::vector<uint64_t> shape = {4}) {
    // A C-order plain storage of the given dtype over 256 zeroed bytes, with shape [4] by default.
    auto mem = std::make_shared<std::vector<uint8_t>>(256, 0);
    return ArrayStorageAny(
        std::make_shared<const Plain>(plain_over(mem, shape, c_order_byte_strides(shape, dtype.itemsize()), dtype)));
}

TEST(TypedView, DtypeMustMatchExactly) {
    // IntoType accepts only a dtype equal to its element type. Same-size kinds (i32 for f32, u8
    // for bool, i16 for f16), a sub-array of f32 and a struct holding one f32 are all refused.
    ErrorKind kind{};
    EXPECT_EQ(error_of([] { IntoType<float>::create(plain_any(Dtype::of<int32_t>())); }, &kind),
              "expected dtype f32 but got i32");
    EXPECT_EQ(kind, ErrorKind::UnsupportedDtype);
    EXPECT_EQ(error_of([] { IntoType<bool>::create(plain_any(Dtype::of<uint8_t>())); }),
              "expected dtype bool but got u8");
    EXPECT_EQ(error_of([] { IntoType<f16>::create(plain_any(Dtype::of<int16_t>())); }),
              "expected dtype f16 but got i16");
    Dtype sub = Dtype::of<float>();
    const uint16_t two[] = {2};
    sub.set_shape(two);
    EXPECT_NE(error_of([&] { IntoType<float>::create(plain_any(sub)); }), "");
    const Dtype rec = Dtype::new_struct({DtypeField{"x", 0, Dtype::of<float>()}}, {}, 4, 4);
    EXPECT_NE(error_of([&] { IntoType<float>::create(plain_any(rec)); }), "");
    // A view of a node with no axes or a zero-length axis is built like any other.
    EXPECT_EQ(error_of([] { IntoType<C64>::create(plain_any(Dtype::of<C64>(), {})); }), "");
    EXPECT_EQ(error_of([] { IntoType<C64>::create(plain_any(Dtype::of<C64>(), {0, 3})); }), "");
}

TEST(TypedView, TypedEntryChecksAtEveryRead) {
    const ArrayStorageAny any = plain_any(Dtype::of<float>());
    ReadContext ctx;
    const Range region[] = {{0, 4}};
    // The dtype is checked on this call too, not only when a typed view is built.
    EXPECT_EQ(error_of([&] { read_as_elementwise_pipeline<double>(any, region, ctx); }),
              "expected dtype f64 but got f32");
    // A leaf that lends its memory is read in place: nothing is copied.
    const auto leaf_op = read_as_elementwise_pipeline<float>(any, region, ctx);
    EXPECT_EQ(leaf_op.buf().kind(), StridedBuf::Kind::ReadOnlyView);
    EXPECT_EQ(leaf_op.base(), static_cast<const Plain&>(any.storage()).data());
    const Range wrong[] = {{0, 4}, {0, 1}};
    ErrorKind kind{};
    // Two ranges against a one-dimensional storage fail the index check.
    EXPECT_NE(error_of([&] { read_as_elementwise_pipeline<float>(any, wrong, ctx); }, &kind), "");
    EXPECT_EQ(kind, ErrorKind::InvalidIndex);
}

// IntoType adds one node to the info tree, with the handle as its only input. Spec, dtype and
// reads come from the handle unchanged, so both reads give the same address and strides.
TEST(TypedView, PassesThroughToTheHandle) {
    const IntoType<float> view = IntoType<float>::create(plain_any(Dtype::of<float>(), {2, 2}));
    EXPECT_EQ(view.info().name(), "IntoType");
    ASSERT_EQ(view.info().inputs().size(), 1u);
    EXPECT_EQ(view.info().inputs()[0], &view.any());
    EXPECT_EQ(view.spec().storage_tag, STORAGE_TAG_IN_MEMORY);
    EXPECT_EQ(view.spec().static_part, view.any().spec().static_part);
    EXPECT_EQ(view.dtype(), Dtype::of<float>());
    ReadContext ctx;
    const Range region[] = {{0, 2}, {1, 2}};
    const StridedBuf a = view.read_data(region, ctx, nullptr);
    const StridedBuf b = view.any().read_data(region, ctx, nullptr);
    EXPECT_EQ(a.kind(), b.kind());
    EXPECT_EQ(a.data().data(), b.data().data());
    EXPECT_EQ(a.strides(), b.strides());
}

// ---- Unary nodes and Map ------------------------------------------------------------------------

struct Scale {
    // A function object carrying a factor, which Map applies to each element.
    float factor;
    float apply(float x) const { return x * factor; }
};
// A unary kernel: NAME is what info reports, and apply is static.
struct SquareKernel {
    static constexpr std::string_view NAME = "Square";
    static float apply(float x) { return x * x; }
};
// Maps bool to bool, so the test can see how Map reads bool inputs.
struct Negate {
    bool apply(bool x) const { return !x; }
};

TEST(MapNode, AppliesTheCapturedFunction) {
    const auto node = Map<IntoType<float>, Scale>::create(leaf<float>(iota<float>({3, 50})), Scale{0.5f});
    const ArrayStorageInfo info = node.info();
    EXPECT_EQ(info.name(), "Map");
    ASSERT_EQ(info.inputs().size(), 1u);
    EXPECT_EQ(info.inputs()[0]->info().name(), "Op1");
    EXPECT_EQ(info.inputs()[0]->info().inputs()[0]->info().name(), "IntoType");
    // The cost is 2 over one plain leaf.
    EXPECT_EQ(node.spec().dynamic_part->read_cost, 2.0f);
    EXPECT_EQ(node.spec().storage_tag, STORAGE_TAG_COMPUTE);
    EXPECT_EQ(node.dtype(), Dtype::of<float>());

    // Into a caller's buffer: written in place and returned.
    ReadContext ctx;
    const Range region[] = {{1, 3}, {0, 50}};
    std::vector<float> out(2 * 50, -1.0f);
    StridedBuf caller = StridedBuf::view_mut(out.data(), out.size() * 4, Strides{200, 4});
    const StridedBuf res = node.read_data(region, ctx, &caller);
    EXPECT_EQ(res.data().data(), reinterpret_cast<uint8_t*>(out.data()));
    // iota starts at 1, so row 1, column j holds 51 + j, and output k is (51 + k) * 0.5.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(out[i], float(51 + i) * 0.5f);
}

TEST(MapNode, FusesAStaticallyHeldUnaryInput) {
    using Inner = UnaryNode<SquareKernel, IntoType<float>>;
    // Square and Scale run in one pass over the leaf: cost 3, one more than Map over a plain leaf.
    const auto node = Map<Inner, Scale>::create(Inner::create(leaf<float>(iota<float>({300}))), Scale{0.25f});
    EXPECT_EQ(node.spec().dynamic_part->read_cost, 3.0f);
    EXPECT_EQ(node.info().inputs()[0]->info().inputs()[0]->info().name(), "Square");
    ReadContext ctx;
    const Range region[] = {{0, 300}};
    std::vector<float> out(300);
    StridedBuf caller = StridedBuf::view_mut(out.data(), out.size() * 4, Strides{4});
    node.read_data(region, ctx, &caller);
    // Element i holds i + 1, squared and then scaled by 0.25.
    for (int i = 0; i < 300; ++i) EXPECT_EQ(out[i], float(i + 1) * float(i + 1) * 0.25f);
    // One pass: no intermediate buffer was taken from the pool.
    EXPECT_TRUE(ctx.pool().default_list().empty());
}

TEST(MapNode, BoolInputIsAnyNonZeroByte) {
    // Lent memory may hold bool bytes other than 0 and 1.
    const std::vector<uint8_t> bytes = {0, 1, 2, 255, 0x80, 0};
    for (uint64_t n : {uint64_t{6}, uint64_t{300}}) {
        for (bool strided : {false, true}) {
            std::size_t i = 0;
            // The leaf stores uint8 bytes but reports the bool dtype, so IntoType<bool> accepts
            // it; the strided variant takes every third byte.
            StridedMem mem = make_mem<uint8_t>({n}, {strided ? 3 : 1}, [&] { return bytes[i++ % bytes.size()]; });
            const auto node = Map<IntoType<bool>, Negate>::create(
                IntoType<bool>::create(ArrayStorageAny(std::make_shared<const TestLeaf<uint8_t>>(
                    mem, LeafOptions{}, Dtype::of<bool>()))),
                Negate{});
            ReadContext ctx;
            const Range region[] = {{0, n}};
            const StridedBuf res = node.read_data(region, ctx, nullptr);
            for (uint64_t k = 0; k < n; ++k)
                ASSERT_EQ(res.data()[k], bytes[k % bytes.size()] == 0 ? 1 : 0) << "n " << n << " element " << k;
        }
    }
}

// With a zero-length axis, the rank check on the caller's buffer still runs first and counts no
// read, and a fresh read returns an empty buffer.
TEST(MapNode, EmptyRegionAndBadBuffer) {
    int reads = 0;
    LeafOptions counted;
    counted.read_count = &reads;
    const auto node = Map<IntoType<float>, Scale>::create(leaf<float>(iota<float>({4, 0}), counted), Scale{2.0f});
    ReadContext ctx;
    const Range region[] = {{0, 4}, {0, 0}};
    std::vector<uint8_t> mem(8);
    StridedBuf one = StridedBuf::view_mut(mem.data(), mem.size(), Strides{4});
    EXPECT_EQ(error_of([&] { node.read_data(region, ctx, &one); }), "out buffer has 1 strides but array has 2 dimensions");
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(node.read_data(region, ctx, nullptr).data().size(), 0u);
}

}  // namespace
}  // namespace quv
