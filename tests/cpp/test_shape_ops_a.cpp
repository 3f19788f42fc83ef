// Broadcast, insert axis, remove axis, permute axes, reshape, slice and flip:
// every node is read over random regions, with and without an out buffer,
// and compared with a naive model of its elements; then the layout each
// derives, the requests it makes of its input, and its error texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "storage/array.h"
#include "base/dtype.h"
#include "ops/shape/broadcast.h"
#include "ops/shape/flip.h"
#include "ops/shape/insert_axis.h"
#include "ops/shape/permute_axes.h"
#include "ops/shape/remove_axis.h"
#include "ops/shape/reshape.h"
#include "ops/shape/slice.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/compact.h"
#include "storage/plain.h"
#include "storage/scalar.h"
#include "base/format.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

using Shape = std::vector<uint64_t>;
using Idx = std::vector<uint64_t>;

// Splits a C-order flat index into per-axis indices, with the last axis varying fastest. For
// example, flat 7 in shape {2,4} gives 7%4=3 on axis 1, then 1%2=1 on axis 0, so {1,3}. A 0-d
// shape gives an empty index. Every caller loops only while the flat index is below the shape's
// product, so no extent is zero when this runs.
Idx unflatten(uint64_t flat, const Shape& s) {
    Idx idx(s.size());
    // Counts d down from the last axis to axis 0. The post-decrement lets the test stop after axis
    // 0 without an unsigned wrap reaching the body.
    for (std::size_t d = s.size(); d-- > 0;) {
        idx[d] = flat % s[d];
        flat /= s[d];
    }
    return idx;
}

// Inverse of unflatten, accumulated from axis 0 outward. For example, {1,3} in {2,4} gives
// f=0*2+1=1, then 1*4+3=7. An empty index and shape give 0, so a 0-d element has flat index 0.
uint64_t flatten(const Idx& idx, const Shape& s) {
    uint64_t f = 0;
    for (std::size_t d = 0; d < s.size(); ++d) f = f * s[d] + idx[d];
    return f;
}

// What a node should hold: its shape and the value at every position.
struct Model {
    // Extents of the node being modelled. Region checks assert them against the node's own shape
    // before any read.
    Shape shape;
    // Maps a full index in `shape` to the u32 the node must return there. Lambdas capture their
    // input model by value, so chained models stay valid after the builders return.
    std::function<uint32_t(const Idx&)> at;
};

// Moves a concrete node into a shared const object behind the type-erased handle the nodes take as
// input. This gives chained nodes a shared, immutable input.
template <class N>
ArrayStorageAny any_of(N node) {
    return ArrayStorageAny(std::make_shared<const N>(std::move(node)));
}

// ---- Leaves ------------------------------------------------------------------

enum class LeafKind { PlainC, PlainF, Compact };

// A u32 leaf whose element at idx holds its C-order flat index + 1, stored
// in C order, in reversed-axis (Fortran) order, or compressed in small blocks.
struct Leaf {
    // The bytes the plain view reads. Tests keep them to compare returned pointers against the
    // leaf's memory and to pass this memory back as an out buffer.
    std::shared_ptr<std::vector<uint8_t>> mem;
    // The leaf as a node: the plain view itself, or its compressed copy.
    ArrayStorageAny any;
    // Expected contents, the same for all three kinds, since only the storage order differs.
    Model model;
};

// Byte strides are built for 4-byte items: PlainF gives axis 0 stride 4, the other kinds give the
// last axis stride 4. For shape {2,3}, C strides are {12,4} and F strides are {4,8}, so element
// {1,0} holding 4 sits at byte 12 or byte 4. Clamping extents to at least 1 keeps later strides
// nonzero when an extent is 0, and `s` ends as the buffer size in bytes.
Leaf make_leaf(const Shape& shape, LeafKind kind) {
    const std::size_t nd = shape.size();
    std::vector<int64_t> strides(nd);
    int64_t s = 4;
    if (kind == LeafKind::PlainF) {
        for (std::size_t d = 0; d < nd; ++d) {
            strides[d] = s;
            s *= static_cast<int64_t>(std::max<uint64_t>(shape[d], 1));
        }
    } else {
        for (std::size_t d = nd; d-- > 0;) {
            strides[d] = s;
            s *= static_cast<int64_t>(std::max<uint64_t>(shape[d], 1));
        }
    }
    // The buffer is zero-filled, so bytes not covered by any element stay 0. With a zero extent no
    // element is written at all.
    auto mem = std::make_shared<std::vector<uint8_t>>(static_cast<std::size_t>(s), 0);
    const uint64_t n = product(shape);
    for (uint64_t f = 0; f < n; ++f) {
        const Idx idx = unflatten(f, shape);
        int64_t off = 0;
        for (std::size_t d = 0; d < nd; ++d) off += static_cast<int64_t>(idx[d]) * strides[d];
        // The value is the C-order flat index plus 1, so no element holds 0. This tells a real
        // value apart from a zeroed byte, and the plus one matches the model below.
        const auto v = static_cast<uint32_t>(f + 1);
        std::memcpy(mem->data() + off, &v, 4);
    }
    Plain plain = plain_over(mem, shape, strides, Dtype::of<uint32_t>());
    ArrayStorageAny any = any_of(std::move(plain));
    // The compressed kind recompresses the same plain data in blocks of 2 per axis. Axes shorter
    // than 2 get block 1, so no block exceeds its extent.
    if (kind == LeafKind::Compact) {
        ArrayParams params;
        std::vector<uint32_t> bs(nd, 2);
        for (std::size_t d = 0; d < nd; ++d)
            if (shape[d] < 2) bs[d] = 1;
        params.block_shape(std::span<const uint32_t>(bs));
        ReadContext ctx;
        // Compression reads the plain handle through a fresh context and converts the result back
        // into a type-erased storage handle. The model stays the one for the plain data.
        any = compact_with(Array<ArrayStorageAny>(any), ctx, std::move(params)).into_any().into_storage();
    }
    // The shape is captured by value, so the model does not depend on the local vector.
    Model model{shape, [shape](const Idx& idx) { return static_cast<uint32_t>(flatten(idx, shape) + 1); }};
    return Leaf{mem, any, model};
}

// ---- Reading and comparing -----------------------------------------------------

std::vector<uint64_t> extents_of(const RangeDyn& r) {
    // Per-axis lengths of a region. A zero means an empty region, and then no element is gathered
    // or compared.
    std::vector<uint64_t> e;
    for (const Range& x : r) e.push_back(x.end - x.begin);
    return e;
}

// The u32 values of a region laid out at `base` with byte `strides`, in C order.
std::vector<uint32_t> gather(const uint8_t* base, const Strides& strides, const std::vector<uint64_t>& ext) {
    // Walks the region's positions in C order and sums index times byte stride per axis. The
    // memcpy reads each 4-byte value without needing the address aligned.
    std::vector<uint32_t> out;
    const uint64_t n = product(ext);
    for (uint64_t f = 0; f < n; ++f) {
        const Idx idx = unflatten(f, ext);
        int64_t off = 0;
        for (std::size_t d = 0; d < ext.size(); ++d) off += static_cast<int64_t>(idx[d]) * strides[d];
        uint32_t v;
        std::memcpy(&v, base + off, 4);
        out.push_back(v);
    }
    return out;
}

std::vector<uint32_t> expected_values(const Model& m, const RangeDyn& r) {
    // Yields the model's values in the same C order as gather, so the two vectors compare element
    // for element.
    std::vector<uint32_t> out;
    const std::vector<uint64_t> ext = extents_of(r);
    const uint64_t n = product(ext);
    for (uint64_t f = 0; f < n; ++f) {
        Idx idx = unflatten(f, ext);
        // Region-relative positions are shifted by each axis's begin to get indices into the node.
        for (std::size_t d = 0; d < idx.size(); ++d) idx[d] += r[d].begin;
        out.push_back(m.at(idx));
    }
    return out;
}

RangeDyn random_region(const Shape& shape, std::mt19937_64& rng) {
    // Draws a non-empty range on each axis: begin in [0,n), end in [begin+1,n]. For n=5 and begin
    // 3, end is 4+rng()%2, so 4 or 5. Axes of extent 0 can only get {0,0}. A 0-d shape gives an
    // empty region, which is the whole array.
    RangeDyn r;
    // About one region in 12 gets one random axis collapsed to zero length. This exercises empty
    // reads on otherwise non-empty nodes.
    const bool empty = rng() % 12 == 0;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        const uint64_t n = shape[d];
        if (n == 0) {
            r.push_back({0, 0});
            continue;
        }
        const uint64_t b = rng() % n;
        const uint64_t e = b + 1 + rng() % (n - b);
        r.push_back({b, e});
    }
    if (empty && !shape.empty()) {
        const std::size_t d = rng() % shape.size();
        r[d].end = r[d].begin;
    }
    return r;
}

std::string region_text(const RangeDyn& r) {
    // Renders the ranges for the failure trace as begin..end per axis.
    std::string s;
    for (const Range& x : r) s += std::to_string(x.begin) + ".." + std::to_string(x.end) + " ";
    return s;
}

// Reads `r` three ways: into a buffer of the node's choosing, into a C-order
// out buffer, and into an out buffer with reversed, padded strides whose
// bytes outside the region must stay untouched.
void check_region(const ArrayStorage& node, const Model& model, const RangeDyn& r, ReadContext& ctx) {
    // The trace names the region, so a failing read can be replayed from the printed ranges.
    SCOPED_TRACE("region " + region_text(r));
    const std::vector<uint64_t> ext = extents_of(r);
    const std::vector<uint32_t> want = expected_values(model, r);
    // Empty regions still go through all three reads. Only value comparisons that would need
    // readable data are skipped.
    const bool empty = product(ext) == 0;

    {
        // With no out buffer the node picks the memory and strides. For an empty region only the
        // returned buffer's rank is checked.
        StridedBuf b = node.read_data(r.span(), ctx, nullptr);
        ASSERT_EQ(b.ndim(), ext.size());
        if (!empty) {
            EXPECT_EQ(gather(b.data().data(), b.strides(), ext), want);
        }
    }
    {
        // A C-order destination with 8 guard bytes of 0xEE past its end. The view given to the
        // node excludes the guard, so any write there is out of bounds for the buffer. For an
        // empty region the view has size 0.
        std::vector<uint8_t> mem(product(ext) * 4 + 8, 0xEE);
        Strides strides = Strides::filled(ext.size(), 0);
        int64_t s = 4;
        // C-order byte strides for the region's extents. A zero extent makes the outer strides 0,
        // which is harmless because no element exists.
        for (std::size_t d = ext.size(); d-- > 0;) {
            strides[d] = s;
            s *= static_cast<int64_t>(ext[d]);
        }
        StridedBuf out = StridedBuf::view_mut(mem.data(), mem.size() - 8, strides);
        StridedBuf b = node.read_data(r.span(), ctx, &out);
        // The node must fill the caller's buffer and hand back that same memory and strides rather
        // than a buffer of its own.
        EXPECT_EQ(b.data().data(), mem.data());
        EXPECT_EQ(b.strides(), strides);
        EXPECT_EQ(gather(mem.data(), strides, ext), want);
        for (std::size_t i = mem.size() - 8; i < mem.size(); ++i) ASSERT_EQ(mem[i], 0xEE) << "written past the end";
    }
    {
        // Axis 0 fastest, each stride one element wider than needed.
        Strides strides = Strides::filled(ext.size(), 0);
        int64_t s = 4;
        for (std::size_t d = 0; d < ext.size(); ++d) {
            // Each axis stride is one 4-byte element wider than packing needs, and axis 0 varies
            // fastest. For ext {2,3}: axis 0 stride 8 with s=16, then axis 1 stride 20 with s=60,
            // plus 8 guard bytes. Elements sit at 8i+20j, leaving gap bytes that must stay 0xEE.
            // Clamping with max keeps strides nonzero when an extent is 0.
            strides[d] = s + 4;
            s = (s + 4) * static_cast<int64_t>(std::max<uint64_t>(ext[d], 1));
        }
        std::vector<uint8_t> mem(static_cast<std::size_t>(s) + 8, 0xEE);
        StridedBuf out = StridedBuf::view_mut(mem.data(), mem.size(), strides);
        node.read_data(r.span(), ctx, &out);
        if (!empty) {
            EXPECT_EQ(gather(mem.data(), strides, ext), want);
        }
        // Marks the 4 bytes of every element in the region. Each byte left unmarked, whether gaps
        // or guard, must keep its 0xEE fill after the read.
        std::vector<bool> region(mem.size(), false);
        for (uint64_t f = 0; f < product(ext); ++f) {
            const Idx idx = unflatten(f, ext);
            int64_t off = 0;
            for (std::size_t d = 0; d < ext.size(); ++d) off += static_cast<int64_t>(idx[d]) * strides[d];
            for (int k = 0; k < 4; ++k) region[static_cast<std::size_t>(off) + k] = true;
        }
        for (std::size_t i = 0; i < mem.size(); ++i) {
            if (!region[i]) {
                ASSERT_EQ(mem[i], 0xEE) << "byte " << i << " outside the region was written";
            }
        }
    }
}

void check_reads(const ArrayStorage& node, const Model& model, uint64_t seed, int rounds) {
    // The node's shape and dtype must match the model before any region is read. Otherwise the
    // index arithmetic in the checks would not apply.
    ASSERT_EQ(Shape(node.shape().begin(), node.shape().end()), model.shape);
    ASSERT_EQ(node.dtype(), Dtype::of<uint32_t>());
    std::mt19937_64 rng(seed);
    // One context serves every read of the node, so state it keeps between reads is exercised
    // across regions of different sizes.
    ReadContext ctx;
    // The whole array first, then random boxes.
    RangeDyn all;
    for (uint64_t e : model.shape) all.push_back({0, e});
    check_region(node, model, all, ctx);
    for (int i = 0; i < rounds; ++i) check_region(node, model, random_region(model.shape, rng), ctx);
}

// ---- Models of the nodes -----------------------------------------------------

Model broadcast_model(const Model& in, const Shape& to) {
    // Target and input have the same number of axes. Each input axis of extent 1 is read at index
    // 0. For input {3,1,4}, index {2,4,1} reads input {2,0,1}.
    return Model{to, [in](const Idx& idx) {
                     Idx src = idx;
                     for (std::size_t d = 0; d < src.size(); ++d)
                         if (in.shape[d] == 1) src[d] = 0;
                     return in.at(src);
                 }};
}

Model insert_axis_model(const Model& in, const InsertAxis& node) {
    // kept_axes lists, in input order, the output axis that holds each input axis. The source
    // index is picked from those positions, dropping the inserted extent-1 axes. For gaps {2,0} on
    // [3,4], kept is {1,2}, so {0,2,3,0} reads {2,3}.
    const AxisList kept = node.kept_axes();
    return Model{Shape(node.shape().begin(), node.shape().end()), [in, kept](const Idx& idx) {
                     Idx src;
                     for (uint8_t k : kept) src.push_back(idx[k]);
                     return in.at(src);
                 }};
}

Model remove_axis_model(const Model& in, const RemoveAxis& node) {
    // kept_axes lists the input axes that survive, in order. Removed axes have extent 1, so they
    // are read at 0. For [1,3,1] with axes {2,0} removed, kept is {1} and {2} reads {0,2,0}.
    const AxisList kept = node.kept_axes();
    return Model{Shape(node.shape().begin(), node.shape().end()), [in, kept](const Idx& idx) {
                     Idx src(in.shape.size(), 0);
                     for (std::size_t k = 0; k < kept.size(); ++k) src[kept[k]] = idx[k];
                     return in.at(src);
                 }};
}

Model permute_model(const Model& in, const std::vector<std::size_t>& axes) {
    // Output axis k is input axis axes[k], for its extent and its index. For [2,3,4] with {2,0,1},
    // the shape is [4,2,3], and index {3,1,2} reads input {1,2,3}.
    Shape shape;
    for (std::size_t a : axes) shape.push_back(in.shape[a]);
    return Model{shape, [in, axes](const Idx& idx) {
                     Idx src(idx.size());
                     for (std::size_t k = 0; k < axes.size(); ++k) src[axes[k]] = idx[k];
                     return in.at(src);
                 }};
}

Model reshape_model(const Model& in, const Shape& to) {
    // A reshape keeps the C-order flat position. For [4,6] to [24], index {15} flattens to 15 and
    // unflattens to input {2,3}, value 16.
    return Model{to, [in, to](const Idx& idx) { return in.at(unflatten(flatten(idx, to), in.shape)); }};
}

Model slice_model(const Model& in, const Slice& node) {
    // Copies the node's resolved per-axis start and step, so negative or open bounds in the spec
    // are already settled. For sl(1,nullopt,2) on extent 5, start is 1, step is 2, and output
    // index 1 reads input 3.
    std::vector<ResolvedSlice> sel(node.selections().begin(), node.selections().end());
    return Model{Shape(node.shape().begin(), node.shape().end()), [in, sel](const Idx& idx) {
                     Idx src(idx.size());
                     for (std::size_t d = 0; d < idx.size(); ++d)
                         src[d] = sel[d].start + idx[d] * static_cast<uint64_t>(sel[d].step);
                     return in.at(src);
                 }};
}

Model flip_model(const Model& in, const std::vector<std::size_t>& axes) {
    // Only the listed axes are mirrored, with i read from extent-1-i. On an axis of 4, index 1
    // reads 2. Models are built only for non-empty flipped axes, since an empty axis has no index
    // to mirror.
    return Model{in.shape, [in, axes](const Idx& idx) {
                     Idx src = idx;
                     for (std::size_t a : axes) src[a] = in.shape[a] - 1 - idx[a];
                     return in.at(src);
                 }};
}

// A built node with its model.
struct Built {
    // The node under test as a type-erased handle, ready to be the input of a further builder.
    ArrayStorageAny node;
    // The model built from the same arguments, so chained builders compose the models in step with
    // the nodes.
    Model model;
};

// Each builder creates the node and its model from one set of arguments. A node and model that
// disagree therefore point at the node.
Built broadcast(const Built& in, Shape to) {
    return {any_of(Broadcast<ArrayStorageAny>::create(in.node, to)), broadcast_model(in.model, to)};
}
Built insert_axis(const Built& in, std::vector<std::size_t> gaps) {
    // The node is built first because its model reads the node's kept axes and shape. It is moved
    // into the handle only after the model has copied them.
    InsertAxis n = InsertAxis::create(in.node, gaps);
    Model m = insert_axis_model(in.model, n);
    return {any_of(std::move(n)), m};
}
Built remove_axis(const Built& in, std::vector<std::size_t> axes) {
    RemoveAxis n = RemoveAxis::create(in.node, axes);
    Model m = remove_axis_model(in.model, n);
    return {any_of(std::move(n)), m};
}
Built permute(const Built& in, std::vector<std::size_t> axes) {
    return {any_of(PermuteAxes::create(in.node, axes)), permute_model(in.model, axes)};
}
Built reshape(const Built& in, Shape to) {
    return {any_of(Reshape::create(in.node, to)), reshape_model(in.model, to)};
}
Built slice(const Built& in, std::vector<DimSlice> items) {
    // The model takes the resolved selections from the node, so slice resolution itself is not
    // modelled here.
    Slice n = Slice::create(in.node, SliceSpec::create(items));
    Model m = slice_model(in.model, n);
    return {any_of(std::move(n)), m};
}
Built flip(const Built& in, std::vector<std::size_t> axes) {
    return {any_of(Flip::create(in.node, axes)), flip_model(in.model, axes)};
}
// Broadcast over an InsertAxis held by value, as operand broadcasting builds it.
Built broadcast_inserted(const Built& in, std::size_t leading, Shape to) {
    // `leading` gaps at position 0 prepend that many extent-1 axes. The broadcast then widens
    // them. For [3] with leading 1 and target [2,3], the insert gives [1,3] and broadcast axis 0
    // becomes 2.
    std::vector<std::size_t> gaps(leading, 0);
    InsertAxis ins = InsertAxis::create(in.node, gaps);
    Model m = broadcast_model(insert_axis_model(in.model, ins), to);
    // The insert node is moved into the broadcast node by value, not wrapped in a type-erased
    // handle. This is the other form of broadcast these tests cover.
    return {any_of(Broadcast<InsertAxis>::create(std::move(ins), to)), m};
}

DimSlice sl(std::optional<int64_t> start, std::optional<int64_t> end, int64_t step = 1) {
    // Shorthand for one axis of a slice: nullopt leaves that bound open, and step defaults to 1.
    return DimSlice{start, end, step};
}

// ---- Every node against its model --------------------------------------------

struct ChainCase {
    // Label shown in the failure trace.
    const char* name;
    // Shape of the leaf that the case's chain is built on.
    Shape leaf_shape;
    // Builds the node chain over the leaf and composes the matching model.
    std::function<Built(const Built&)> build;
};

const std::vector<ChainCase>& chain_cases() {
    // The static table is built once and shared across calls. Each entry starts from a fresh leaf,
    // so cases do not affect each other.
    static const std::vector<ChainCase> cases = {
        {"broadcast middle axis", {3, 1, 4}, [](const Built& b) { return broadcast(b, {3, 5, 4}); }},
        {"broadcast every axis", {1, 1}, [](const Built& b) { return broadcast(b, {4, 3}); }},
        {"broadcast to zero", {2, 1}, [](const Built& b) { return broadcast(b, {2, 0}); }},
        {"broadcast identity", {3, 4}, [](const Built& b) { return broadcast(b, {3, 4}); }},
        {"broadcast 0-d", {}, [](const Built& b) { return broadcast(b, {}); }},
        {"broadcast over insert axis", {3}, [](const Built& b) { return broadcast_inserted(b, 1, {2, 3}); }},
        {"broadcast over two inserted axes", {1, 4},
         [](const Built& b) { return broadcast_inserted(b, 2, {2, 3, 5, 4}); }},
        {"insert leading twice", {3, 4}, [](const Built& b) { return insert_axis(b, {0, 0}); }},
        {"insert unsorted gaps", {3, 4}, [](const Built& b) { return insert_axis(b, {2, 0}); }},
        {"insert last", {3, 4}, [](const Built& b) { return insert_axis(b, {2}); }},
        {"insert into 0-d", {}, [](const Built& b) { return insert_axis(b, {0}); }},
        {"insert nothing", {2, 3}, [](const Built& b) { return insert_axis(b, {}); }},
        {"remove two", {1, 3, 1}, [](const Built& b) { return remove_axis(b, {2, 0}); }},
        {"remove all", {1, 1}, [](const Built& b) { return remove_axis(b, {0, 1}); }},
        {"remove middle", {4, 1, 5}, [](const Built& b) { return remove_axis(b, {1}); }},
        {"transpose", {3, 4}, [](const Built& b) { return permute(b, {1, 0}); }},
        {"rotate axes", {2, 3, 4}, [](const Built& b) { return permute(b, {2, 0, 1}); }},
        {"permute 4-d", {2, 1, 3, 2}, [](const Built& b) { return permute(b, {3, 1, 0, 2}); }},
        {"flatten", {4, 6}, [](const Built& b) { return reshape(b, {24}); }},
        {"unflatten", {24}, [](const Built& b) { return reshape(b, {4, 6}); }},
        {"reshape insert 1", {4, 6}, [](const Built& b) { return reshape(b, {4, 1, 6}); }},
        {"reshape merge leading", {2, 3, 4}, [](const Built& b) { return reshape(b, {6, 4}); }},
        {"reshape merge trailing", {2, 3, 4}, [](const Built& b) { return reshape(b, {2, 12}); }},
        {"reshape regroup", {2, 3, 4}, [](const Built& b) { return reshape(b, {4, 3, 2}); }},
        {"reshape drop leading 1", {1, 4, 6}, [](const Built& b) { return reshape(b, {4, 6}); }},
        {"reshape split", {4, 6}, [](const Built& b) { return reshape(b, {2, 2, 3, 2}); }},
        {"reshape keep then split", {3, 4, 6}, [](const Built& b) { return reshape(b, {3, 1, 8, 3}); }},
        {"reshape 1s between", {2, 1, 3, 1, 4}, [](const Built& b) { return reshape(b, {2, 3, 2, 2}); }},
        {"reshape identity", {3, 5}, [](const Built& b) { return reshape(b, {3, 5}); }},
        {"reshape 0-d to 1x1", {}, [](const Built& b) { return reshape(b, {1, 1}); }},
        {"reshape to 0-d", {1, 1}, [](const Built& b) { return reshape(b, {}); }},
        {"reshape zero elements", {0, 3}, [](const Built& b) { return reshape(b, {3, 0, 5}); }},
        {"slice unit steps", {5, 7}, [](const Built& b) { return slice(b, {sl(1, -1), sl(std::nullopt, 4)}); }},
        {"slice stepped", {5, 7}, [](const Built& b) { return slice(b, {sl(1, std::nullopt, 2), sl(0, 7, 3)}); }},
        {"slice stepped one axis", {4, 5, 6},
         [](const Built& b) { return slice(b, {sl(std::nullopt, std::nullopt), sl(-4, std::nullopt, 2), sl(1, 5)}); }},
        {"slice empty selection", {4, 5}, [](const Built& b) { return slice(b, {sl(2, 2), sl(0, 5, 2)}); }},
        {"flip 1-d", {4}, [](const Built& b) { return flip(b, {0}); }},
        {"flip columns", {3, 5}, [](const Built& b) { return flip(b, {1}); }},
        {"flip outer and inner", {2, 3, 4}, [](const Built& b) { return flip(b, {2, 0}); }},
        {"flip no axis", {2, 3}, [](const Built& b) { return flip(b, {}); }},
        // Chains: pure views over inputs that return pool buffers or
        // permuted views, and stepped slices of computing nodes.
        {"insert over flip", {3, 4}, [](const Built& b) { return insert_axis(flip(b, {0}), {1, 2}); }},
        {"remove over flip", {3, 1, 4}, [](const Built& b) { return remove_axis(flip(b, {2}), {1}); }},
        {"broadcast over flip", {3, 1}, [](const Built& b) { return broadcast(flip(b, {0}), {3, 4}); }},
        {"permute over reshape", {4, 6}, [](const Built& b) { return permute(reshape(b, {2, 3, 4}), {1, 2, 0}); }},
        {"reshape over permute", {4, 6}, [](const Built& b) { return reshape(permute(b, {1, 0}), {3, 8}); }},
        {"reshape over broadcast", {1, 6}, [](const Built& b) { return reshape(broadcast(b, {4, 6}), {8, 3}); }},
        {"stepped slice over flip", {6, 5},
         [](const Built& b) { return slice(flip(b, {1}), {sl(0, 6, 2), sl(std::nullopt, std::nullopt, 2)}); }},
        {"flip over stepped slice", {7, 4},
         [](const Built& b) {
             // Rows 1 and 4 of 7 are kept (start 1, step 3, giving [2,4]), then both axes are
             // reversed.
             return flip(slice(b, {sl(1, std::nullopt, 3), sl(std::nullopt, std::nullopt)}), {0, 1});
         }},
        {"slice of a slice", {9, 8},
         [](const Built& b) {
             // The first slice gives [7,6] from rows 2.. and columns 1..7. The second takes its
             // rows 1..5 and its last 3 columns. That is leaf rows 3..7 and columns 4..7, shape
             // [4,3].
             return slice(slice(b, {sl(2, std::nullopt), sl(1, 7)}), {sl(1, 5), sl(-3, std::nullopt)});
         }},
        {"remove over stepped slice", {5, 7},
         [](const Built& b) { return remove_axis(slice(b, {sl(2, 3), sl(0, 7, 2)}), {0}); }},
    };
    // Returns the shared table by reference, so no case is copied per test.
    return cases;
}

TEST(ShapeOpsA, EveryNodeMatchesItsModel) {
    // The same chain runs over a C-order plain leaf, a reversed-order plain leaf and a compressed
    // leaf. Each path that takes strides or calls a computing input is then reached.
    const LeafKind kinds[] = {LeafKind::PlainC, LeafKind::PlainF, LeafKind::Compact};
    // The seed grows per combination, so each case and kind reads its own reproducible sequence of
    // 25 random regions.
    uint64_t seed = 1;
    for (const ChainCase& c : chain_cases()) {
        for (LeafKind kind : kinds) {
            // The kind prints as its enumerator position: 0 C-order, 1 reversed order, 2
            // compressed.
            SCOPED_TRACE(std::string(c.name) + " / leaf kind " + std::to_string(static_cast<int>(kind)));
            const Leaf leaf = make_leaf(c.leaf_shape, kind);
            // The leaf's handle and model seed the chain. The builder returns the top node with
            // the composed model.
            const Built built = c.build(Built{leaf.any, leaf.model});
            check_reads(built.node, built.model, seed++, 25);
        }
    }
}

// A scalar leaf answers with a stride-0 view of its one value.
TEST(ShapeOpsA, NodesOverAScalarLeaf) {
    // A scalar leaf holding 7 over [3,1,4]. Every node over it must yield 7 everywhere, so these
    // reads check shapes, strides and buffer handling against a stride-0 source.
    ArrayStorageAny s = any_of(Scalar<uint32_t>::create(7, Shape{3, 1, 4}, ArrayParams()));
    const Built in{s, Model{{3, 1, 4}, [](const Idx&) { return 7u; }}};
    // The slice keeps rows 0 and 2, the single middle index and columns 1 and 3, giving [2,1,2].
    // The insert gives [3,1,4,1].
    const std::vector<Built> nodes = {
        broadcast(in, {3, 5, 4}), remove_axis(in, {1}), permute(in, {2, 0, 1}),
        reshape(in, {2, 6}),      flip(in, {0, 2}),    slice(in, {sl(0, 3, 2), sl(0, 1), sl(1, 4, 2)}),
        insert_axis(in, {3}),
    };
    uint64_t seed = 100;
    for (const Built& b : nodes) check_reads(b.node, b.model, seed++, 10);
}

// ---- A leaf that records what it is asked ------------------------------------

struct Call {
    // The ranges the input was asked for, in the input's own axes.
    std::vector<Range> index;
    // Strides of the caller's out buffer when one was passed down. Nullopt means the input chose
    // its own buffer.
    std::optional<Strides> out_strides;
};

// Forwards to a wrapped storage and records every request, with a layout
// spec and storage tag of the test's choosing.
class RecordingLeaf final : public ArrayStorage {
public:
    // The log is shared with the test, so the test reads the requests after the node has been
    // wrapped and moved into a handle.
    RecordingLeaf(ArrayStorageAny inner, ArraySpecDynamic spec, uint8_t tag, std::shared_ptr<std::vector<Call>> log)
        : inner_(std::move(inner)), spec_(std::move(spec)), tag_(tag), log_(std::move(log)) {}

    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override {
        // Records before forwarding, so a request that then fails in the inner storage is still
        // logged.
        log_->push_back(Call{std::vector<Range>(index.begin(), index.end()),
                             out ? std::optional<Strides>(out->strides()) : std::nullopt});
        return inner_.read_data(index, ctx, out);
    }
    std::span<const uint64_t> shape() const override { return inner_.shape(); }
    const Dtype& dtype() const override { return inner_.dtype(); }
    // The dynamic part points at this object's own spec_. It stays valid while the node lives,
    // which is inside the shared object made by any_of. Only the dynamic part and the tag come
    // from the test, and the static part is the wrapped leaf's.
    ArraySpec spec() const override { return ArraySpec{inner_.cached_spec().static_part, &spec_, tag_}; }
    // Fixed name for traces. No inputs are given, so the info lists none.
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Recording"); }

private:
    ArrayStorageAny inner_;
    ArraySpecDynamic spec_;
    uint8_t tag_;
    std::shared_ptr<std::vector<Call>> log_;
};

ArraySpecDynamic layout(BlockShape block, std::vector<bool> fixed, ScaleOrder order, float cost = 1.0f) {
    // Builds a dynamic layout: block shape, a fixed-dimension bitmap sized by `fixed`, read cost
    // and the order in which read-shape axes scale. Tests pass `fixed` with one entry per axis.
    ArraySpecDynamic d;
    d.block_shape = block;
    d.block_shape_fixed_dims = DimBitmap::none(fixed.size());
    for (std::size_t i = 0; i < fixed.size(); ++i) d.block_shape_fixed_dims.set(i, fixed[i]);
    d.read_cost = cost;
    d.read_shape_scale_order = order;
    return d;
}

struct Recorded {
    // The leaf under the recorder, kept for its memory and model.
    Leaf leaf;
    // Requests seen by the recorder, shared with the node inside `any`.
    std::shared_ptr<std::vector<Call>> log;
    // The recording node as a handle, the input given to nodes under test.
    ArrayStorageAny any;
};

Recorded recorded(const Shape& shape, ArraySpecDynamic spec = {}, uint8_t tag = STORAGE_TAG_COMPUTE,
                  LeafKind kind = LeafKind::PlainC) {
    Leaf leaf = make_leaf(shape, kind);
    // A spec with no block shape gets blocks of 1, no fixed axes and a scale order from the last
    // axis to the first. A 3-d leaf gets {2,1,0}. A 0-d leaf ends with all three empty.
    if (spec.block_shape.empty()) {
        spec.block_shape = BlockShape::filled(shape.size(), 1);
        spec.block_shape_fixed_dims = DimBitmap::none(shape.size());
        for (std::size_t d = shape.size(); d-- > 0;) spec.read_shape_scale_order.push_back(static_cast<uint8_t>(d));
    }
    auto log = std::make_shared<std::vector<Call>>();
    ArrayStorageAny any = any_of(RecordingLeaf(leaf.any, spec, tag, log));
    return Recorded{leaf, log, any};
}

// Spells a request as a brace list for calls and log comparisons.
std::vector<Range> ranges(std::initializer_list<Range> r) { return std::vector<Range>(r); }

// ---- Construction: layout, shape, tags ------------------------------------------

struct LayoutCase {
    const char* name;
    // Shape of the recorded input.
    Shape in_shape;
    // Layout the recorded input reports. The node under test derives its own layout from it.
    ArraySpecDynamic in_spec;
    // Builds the node under test over the recorded input's handle.
    std::function<ArrayStorageAny(ArrayStorageAny)> build;
    // Expected shape of the node, followed by its expected block shape, fixed axes and scale
    // order.
    Shape shape;
    BlockShape block;
    std::vector<bool> fixed;
    ScaleOrder order;
};

TEST(ShapeOpsA, DerivedLayouts) {
    // Broadcast axes take the target extent as block, become unfixed and move to the front of the
    // order. For [3,1] to [3,10], block [3,1] becomes [3,10] and only axis 0 stays fixed. Blocks
    // saturate at the u32 maximum, and a zero extent keeps block 1. Inserted axes get block 1,
    // unfixed, appended after the kept axes in ascending order: gaps [2,0] map order {0,1} to
    // {1,2} and then add 0 and 3.
    const LayoutCase cases[] = {
        {"broadcast [3,1] to [3,10]", {3, 1}, layout({3, 1}, {true, true}, {1, 0}, 2.5f),
         [](ArrayStorageAny a) { return any_of(Broadcast<ArrayStorageAny>::create(a, Shape{3, 10})); },
         {3, 10}, {3, 10}, {true, false}, {1, 0}},
        {"broadcast axis 0 first in order", {1, 4}, layout({1, 2}, {false, false}, {1, 0}),
         [](ArrayStorageAny a) { return any_of(Broadcast<ArrayStorageAny>::create(a, Shape{5, 4})); },
         {5, 4}, {5, 2}, {false, false}, {0, 1}},
        {"broadcast huge extent saturates", {1, 2}, layout({1, 2}, {false, true}, {1, 0}),
         [](ArrayStorageAny a) { return any_of(Broadcast<ArrayStorageAny>::create(a, Shape{5000000000ull, 2})); },
         {5000000000ull, 2}, {4294967295u, 2}, {false, true}, {0, 1}},
        {"broadcast to zero keeps block 1", {1, 2}, layout({1, 2}, {false, false}, {1, 0}),
         [](ArrayStorageAny a) { return any_of(Broadcast<ArrayStorageAny>::create(a, Shape{0, 2})); },
         {0, 2}, {1, 2}, {false, false}, {0, 1}},
        {"broadcast over insert axis", {3}, layout({7}, {true}, {0}),
         [](ArrayStorageAny a) {
             return any_of(Broadcast<InsertAxis>::create(InsertAxis::create(a, std::size_t{0}), Shape{2, 3}));
         },
         {2, 3}, {2, 7}, {false, true}, {0, 1}},
        {"insert gap 0", {3, 4}, layout({5, 6}, {true, false}, {1, 0}),
         [](ArrayStorageAny a) { return any_of(InsertAxis::create(a, std::size_t{0})); },
         {1, 3, 4}, {1, 5, 6}, {false, true, false}, {2, 1, 0}},
        {"insert gaps [2, 0]", {3, 4}, layout({5, 6}, {true, true}, {0, 1}),
         [](ArrayStorageAny a) { return any_of(InsertAxis::create(a, std::vector<std::size_t>{2, 0})); },
         {1, 3, 4, 1}, {1, 5, 6, 1}, {false, true, true, false}, {1, 2, 0, 3}},
        {"insert gaps [0, 0]", {3, 4}, layout({5, 6}, {false, true}, {1, 0}),
         [](ArrayStorageAny a) { return any_of(InsertAxis::create(a, std::vector<std::size_t>{0, 0})); },
         {1, 1, 3, 4}, {1, 1, 5, 6}, {false, false, false, true}, {3, 2, 0, 1}},
        {"insert into 0-d", {}, layout({}, {}, {}),
         [](ArrayStorageAny a) { return any_of(InsertAxis::create(a, std::size_t{0})); },
         {1}, {1}, {false}, {0}},
        {"remove [2, 0]", {1, 3, 1}, layout({1, 3, 1}, {false, true, false}, {2, 1, 0}),
         [](ArrayStorageAny a) { return any_of(RemoveAxis::create(a, std::vector<std::size_t>{2, 0})); },
         {3}, {3}, {true}, {0}},
        {"remove middle keeps fixed bits", {4, 1, 5}, layout({2, 1, 3}, {true, false, true}, {1, 2, 0}),
         [](ArrayStorageAny a) { return any_of(RemoveAxis::create(a, std::vector<std::size_t>{1})); },
         {4, 5}, {2, 3}, {true, true}, {1, 0}},
        {"remove nothing", {2, 1}, layout({2, 1}, {false, true}, {0, 1}),
         [](ArrayStorageAny a) { return any_of(RemoveAxis::create(a, std::vector<std::size_t>{})); },
         {2, 1}, {2, 1}, {false, true}, {0, 1}},
        {"transpose", {3, 4}, layout({5, 6}, {true, false}, {1, 0}),
         [](ArrayStorageAny a) { return any_of(PermuteAxes::create(a, std::vector<std::size_t>{1, 0})); },
         {4, 3}, {6, 5}, {false, true}, {0, 1}},
        {"rotate axes", {2, 3, 4}, layout({1, 2, 3}, {false, true, false}, {2, 1, 0}),
         [](ArrayStorageAny a) { return any_of(PermuteAxes::create(a, std::vector<std::size_t>{2, 0, 1})); },
         {4, 2, 3}, {3, 1, 2}, {false, false, true}, {0, 2, 1}},
        {"reshape [4,6] to [4,1,6]", {4, 6}, layout({2, 3}, {false, false}, {1, 0}),
         [](ArrayStorageAny a) { return any_of(Reshape::create(a, Shape{4, 1, 6})); },
         {4, 1, 6}, {2, 1, 3}, {false, false, false}, {2, 0, 1}},
        {"flatten", {4, 6}, layout({2, 3}, {true, true}, {1, 0}),
         [](ArrayStorageAny a) { return any_of(Reshape::create(a, Shape{24})); },
         {24}, {3}, {false}, {0}},
        {"unflatten has no correspondents", {24}, layout({8}, {true}, {0}),
         [](ArrayStorageAny a) { return any_of(Reshape::create(a, Shape{4, 6})); },
         {4, 6}, {1, 1}, {false, false}, {0, 1}},
        {"reshape keeps fixed equal axes", {4, 6}, layout({2, 6}, {true, true}, {0, 1}),
         [](ArrayStorageAny a) { return any_of(Reshape::create(a, Shape{4, 3, 2})); },
         {4, 3, 2}, {2, 1, 1}, {true, false, false}, {0, 1, 2}},
        {"slice narrows blocks", {10, 10, 10}, layout({8, 4, 8}, {true, false, true}, {2, 0, 1}),
         [](ArrayStorageAny a) {
             return any_of(Slice::create(a, SliceSpec::create(std::vector<SliceItem>{
                                                sl(2, 5), sl(std::nullopt, std::nullopt), sl(3, 3)})));
         },
         {3, 10, 0}, {3, 4, 1}, {true, false, true}, {2, 0, 1}},
        {"slice stepped extent", {5, 5}, layout({8, 2}, {false, false}, {1, 0}),
         [](ArrayStorageAny a) {
             return any_of(Slice::create(a, SliceSpec::create(std::vector<SliceItem>{sl(0, 5, 2), sl(1, 5, 2)})));
         },
         {3, 2}, {3, 2}, {false, false}, {1, 0}},
        {"flip keeps the input's layout", {3, 4}, layout({2, 3}, {true, false}, {0, 1}, 4.0f),
         [](ArrayStorageAny a) { return any_of(Flip::create(a, std::vector<std::size_t>{1})); },
         {3, 4}, {2, 3}, {true, false}, {0, 1}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the recorder copies the spec, so it is the input's cost. The node must
        // report it unchanged.
        const float cost = c.in_spec.read_cost;
        // The recorder's default tag is the computing one, so each node here is expected to report
        // that tag too.
        Recorded in = recorded(c.in_shape, c.in_spec);
        ArrayStorageAny node = c.build(in.any);
        EXPECT_EQ(Shape(node.shape().begin(), node.shape().end()), c.shape);
        // The node's spec is compared field by field against the case's expected dynamic layout.
        const ArraySpec spec = node.spec();
        EXPECT_EQ(spec.dynamic_part->block_shape, c.block);
        DimBitmap fixed = DimBitmap::none(c.fixed.size());
        for (std::size_t i = 0; i < c.fixed.size(); ++i) fixed.set(i, c.fixed[i]);
        EXPECT_EQ(spec.dynamic_part->block_shape_fixed_dims, fixed);
        EXPECT_EQ(spec.dynamic_part->read_shape_scale_order, c.order);
        EXPECT_EQ(spec.dynamic_part->read_cost, cost) << "shape nodes add nothing to the read cost";
        // Shape nodes reuse their input's static spec part unchanged.
        EXPECT_EQ(spec.static_part, in.any.spec().static_part);
        EXPECT_EQ(spec.storage_tag, STORAGE_TAG_COMPUTE);
    }
}

TEST(ShapeOpsA, KeptAxesAndInverse) {
    Recorded in = recorded({3, 4});
    // Gaps {0,0} put two new axes first, so the input's axes land at 2 and 3. Gaps {2,0} put one
    // before and one after, so they land at 1 and 2.
    EXPECT_EQ(InsertAxis::create(in.any, std::vector<std::size_t>{0, 0}).kept_axes(), (AxisList{2, 3}));
    EXPECT_EQ(InsertAxis::create(in.any, std::vector<std::size_t>{2, 0}).kept_axes(), (AxisList{1, 2}));
    EXPECT_EQ(InsertAxis::create(in.any, std::vector<std::size_t>{}).kept_axes(), (AxisList{0, 1}));
    Recorded in3 = recorded({1, 3, 1});
    // For removal, kept axes are the input axes that remain: removing 2 and 0 from three axes
    // leaves axis 1.
    EXPECT_EQ(RemoveAxis::create(in3.any, std::vector<std::size_t>{2, 0}).kept_axes(), (AxisList{1}));
    Recorded in4 = recorded({2, 3, 4});
    PermuteAxes p = PermuteAxes::create(in4.any, std::vector<std::size_t>{2, 0, 1});
    // The inverse satisfies inv[axes[k]]=k. Axes {2,0,1} give inv[2]=0, inv[0]=1 and inv[1]=2, so
    // {1,2,0}.
    EXPECT_EQ(p.inverse_axes(), (AxisList{1, 2, 0}));
    EXPECT_EQ(p.axes(), (AxisList{2, 0, 1}));
    Broadcast<ArrayStorageAny> b = Broadcast<ArrayStorageAny>::create(in3.any, Shape{1, 3, 5});
    // Only axes whose extent changes count as broadcast. In [1,3,1] to [1,3,5], axis 0 stays 1 and
    // is not marked.
    EXPECT_EQ(b.broadcast_dims(), (InlineVec<bool, NDIM_MAX>{false, false, true}));
}

TEST(ShapeOpsA, StorageTags) {
    // Insert and remove axis carry an in-memory leaf's tag up (a stepped
    // slice above them then takes the view path); a compressed leaf's becomes
    // a computing node's. Every other node here reports a computing node.
    const Leaf plain = make_leaf({2, 3}, LeafKind::PlainC);
    // The compressed leaf's own tag is asserted first, so the insert and remove results below are
    // compared against a known input tag.
    const Leaf compact = make_leaf({2, 3}, LeafKind::Compact);
    ASSERT_EQ(compact.any.spec().storage_tag, STORAGE_TAG_COMPACT);
    // A flip is a computing node, so an insert over it must report computing even though a plain
    // leaf lies beneath.
    const ArrayStorageAny flipped = any_of(Flip::create(plain.any, std::vector<std::size_t>{0}));
    EXPECT_EQ(InsertAxis::create(plain.any, std::size_t{0}).spec().storage_tag, STORAGE_TAG_IN_MEMORY);
    EXPECT_EQ(InsertAxis::create(compact.any, std::size_t{0}).spec().storage_tag, STORAGE_TAG_COMPUTE);
    EXPECT_EQ(InsertAxis::create(flipped, std::size_t{0}).spec().storage_tag, STORAGE_TAG_COMPUTE);

    // A [1,3] leaf gives an extent-1 axis that removal accepts.
    const Leaf plain1 = make_leaf({1, 3}, LeafKind::PlainC);
    EXPECT_EQ(RemoveAxis::create(plain1.any, std::vector<std::size_t>{0}).spec().storage_tag, STORAGE_TAG_IN_MEMORY);
    const Leaf compact1 = make_leaf({1, 3}, LeafKind::Compact);
    EXPECT_EQ(RemoveAxis::create(compact1.any, std::vector<std::size_t>{0}).spec().storage_tag, STORAGE_TAG_COMPUTE);
    EXPECT_EQ(Broadcast<ArrayStorageAny>::create(plain.any, Shape{2, 3}).spec().storage_tag, STORAGE_TAG_COMPUTE);
    EXPECT_EQ(PermuteAxes::create(plain.any, std::vector<std::size_t>{1, 0}).spec().storage_tag, STORAGE_TAG_COMPUTE);
    EXPECT_EQ(Reshape::create(plain.any, Shape{6}).spec().storage_tag, STORAGE_TAG_COMPUTE);
    // Unit-step slices also report computing. Only the stepped read over an in-memory input takes
    // the view path.
    const SliceSpec items = SliceSpec::create(std::vector<SliceItem>{sl(0, 1), sl(0, 3)});
    EXPECT_EQ(Slice::create(plain.any, items).spec().storage_tag, STORAGE_TAG_COMPUTE);
    EXPECT_EQ(Flip::create(plain.any, std::vector<std::size_t>{1}).spec().storage_tag, STORAGE_TAG_COMPUTE);
}

TEST(ShapeOpsA, InfoNamesAndInputs) {
    const Leaf leaf = make_leaf({1, 3}, LeafKind::PlainC);
    // Pairs a node's info with its expected name.
    struct Case {
        std::function<ArrayStorageInfo()> info;
        const char* name;
    };
    const Broadcast<ArrayStorageAny> b = Broadcast<ArrayStorageAny>::create(leaf.any, Shape{2, 3});
    const InsertAxis i = InsertAxis::create(leaf.any, std::size_t{1});
    const RemoveAxis r = RemoveAxis::create(leaf.any, std::vector<std::size_t>{0});
    const PermuteAxes p = PermuteAxes::create(leaf.any, std::vector<std::size_t>{1, 0});
    const Reshape s = Reshape::create(leaf.any, Shape{3});
    const Slice c = Slice::create(leaf.any, SliceSpec::create(std::vector<SliceItem>{sl(0, 1), sl(1, 2)}));
    const Flip f = Flip::create(leaf.any, std::vector<std::size_t>{1});
    // Infos are taken once from each node, with the name each must report.
    const std::pair<ArrayStorageInfo, const char*> infos[] = {
        {b.info(), "Broadcast"}, {i.info(), "InsertAxis"}, {r.info(), "RemoveAxis"}, {p.info(), "PermuteAxes"},
        {s.info(), "Reshape"},   {c.info(), "Slice"},      {f.info(), "Flip"},
    };
    for (const auto& [info, name] : infos) {
        EXPECT_EQ(info.name(), name);
        // Each node reports exactly one input. It must be a type-erased handle that shares the
        // leaf's storage object, not a copy of it.
        ASSERT_EQ(info.inputs().size(), 1u);
        // Inputs are exposed as base pointers, so the cast checks that each is a type-erased
        // handle.
        const auto* handle = dynamic_cast<const ArrayStorageAny*>(info.inputs()[0]);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(&handle->storage(), &leaf.any.storage());
    }
    // The form over an insert axis lists that node itself.
    const Broadcast<InsertAxis> bi =
        Broadcast<InsertAxis>::create(InsertAxis::create(leaf.any, std::size_t{0}), Shape{4, 1, 3});
    ASSERT_EQ(bi.info().inputs().size(), 1u);
    // The broadcast holds its insert node by value, so its one input is that member's address. It
    // is not a handle on the leaf.
    EXPECT_EQ(bi.info().inputs()[0], &bi.input());
    EXPECT_EQ(bi.info().inputs()[0]->info().name(), "InsertAxis");
}

// ---- Construction errors --------------------------------------------------------

struct ErrorCase {
    // Label shown in the trace.
    const char* name;
    // Shape of the plain leaf the failing node is built on.
    Shape in_shape;
    // Attempts the construction that must fail. Any node it returns is discarded.
    std::function<void(ArrayStorageAny)> build;
    // Expected error kind, followed by the exact expected text.
    ErrorKind kind;
    const char* message;
};

TEST(ShapeOpsA, ConstructionErrors) {
    using V = std::vector<std::size_t>;
    // Several cases hold two faults to pin down which check runs first. Broadcast overflow is
    // reported before the axis-1 mismatch. The dimension count goes before gap bounds. An extent-3
    // axis goes before a duplicate. Item count goes before slice bounds. Axis 0's step goes before
    // axis 1's bounds. A flip duplicate goes before a later out-of-range axis. A reshape whose
    // product overflows is reported as a plain count mismatch, and resolved slice bounds are
    // printed after negatives are added.
    const ErrorCase cases[] = {
        {"broadcast wrong ndim", {3}, [](ArrayStorageAny a) { Broadcast<ArrayStorageAny>::create(a, Shape{2, 3}); },
         ErrorKind::InvalidShapeOperation, "broadcast new_shape has 2 dims but array has 1 dims"},
        {"broadcast 0 to 5", {0, 2}, [](ArrayStorageAny a) { Broadcast<ArrayStorageAny>::create(a, Shape{5, 2}); },
         ErrorKind::InvalidShapeOperation, "cannot broadcast dim 0 from length 0 to length 5"},
        {"broadcast 2 to 1", {1, 2}, [](ArrayStorageAny a) { Broadcast<ArrayStorageAny>::create(a, Shape{1, 1}); },
         ErrorKind::InvalidShapeOperation, "cannot broadcast dim 1 from length 2 to length 1"},
        {"broadcast overflow before axes", {1, 2},
         [](ArrayStorageAny a) { Broadcast<ArrayStorageAny>::create(a, Shape{1ull << 62, 3}); },
         ErrorKind::InvalidShapeOperation,
         "shape has overflowed u64 product with itemsize 4: [4611686018427387904, 3]"},
        {"broadcast item size overflow", {1},
         [](ArrayStorageAny a) { Broadcast<ArrayStorageAny>::create(a, Shape{1ull << 62}); },
         ErrorKind::InvalidShapeOperation, "shape has overflowed u64 product with itemsize 4: [4611686018427387904]"},
        {"broadcast over insert axis", {3},
         [](ArrayStorageAny a) { Broadcast<InsertAxis>::create(InsertAxis::create(a, std::size_t{0}), Shape{2, 4}); },
         ErrorKind::InvalidShapeOperation, "cannot broadcast dim 1 from length 3 to length 4"},
        {"insert too many", {1, 1, 1, 1, 1, 1, 1, 1}, [](ArrayStorageAny a) { InsertAxis::create(a, V{99}); },
         ErrorKind::TooManyDimensions, "Too many dimensions: 9 (max=8)"},
        {"insert gap above ndim", {3, 4}, [](ArrayStorageAny a) { InsertAxis::create(a, V{0, 3, 5}); },
         ErrorKind::InvalidShapeOperation, "axis 3 out of bounds for array of ndim 2 (gap indices must be in 0..=2)"},
        {"remove out of bounds", {1, 1}, [](ArrayStorageAny a) { RemoveAxis::create(a, V{2}); },
         ErrorKind::InvalidShapeOperation, "axis 2 out of bounds for array of ndim 2 (axis indices must be in 0..2)"},
        {"remove duplicate", {1, 1}, [](ArrayStorageAny a) { RemoveAxis::create(a, V{0, 0}); },
         ErrorKind::InvalidShapeOperation, "duplicate axis 0"},
        {"remove extent before duplicate", {1, 3}, [](ArrayStorageAny a) { RemoveAxis::create(a, V{1, 1}); },
         ErrorKind::InvalidShapeOperation, "cannot remove axis 1 with size 3 (only size-1 axes can be removed)"},
        {"reshape 9 extents", {1}, [](ArrayStorageAny a) { Reshape::create(a, Shape(9, 1)); },
         ErrorKind::TooManyDimensions, "Too many dimensions: 9 (max=8)"},
        {"reshape count mismatch", {2, 3}, [](ArrayStorageAny a) { Reshape::create(a, Shape{4, 2}); },
         ErrorKind::InvalidShapeOperation, "cannot reshape array of shape [2, 3] into shape [4, 2]"},
        {"reshape zero to nonzero", {0, 3}, [](ArrayStorageAny a) { Reshape::create(a, Shape{}); },
         ErrorKind::InvalidShapeOperation, "cannot reshape array of shape [0, 3] into shape []"},
        {"reshape overflow", {2}, [](ArrayStorageAny a) { Reshape::create(a, Shape{1ull << 32, 1ull << 32, 0}); },
         ErrorKind::InvalidShapeOperation, "cannot reshape array of shape [2] into shape [4294967296, 4294967296, 0]"},
        {"slice too few items", {5, 5},
         [](ArrayStorageAny a) { Slice::create(a, SliceSpec::create(std::vector<SliceItem>{sl(9, 9)})); },
         ErrorKind::InvalidIndex, "slice has 1 items but array has 2 dims"},
        {"slice start", {5},
         [](ArrayStorageAny a) { Slice::create(a, SliceSpec::create(std::vector<SliceItem>{sl(-7, std::nullopt)})); },
         ErrorKind::InvalidIndex, "slice start -7 is out of bounds for axis with size 5"},
        {"slice end", {5},
         [](ArrayStorageAny a) { Slice::create(a, SliceSpec::create(std::vector<SliceItem>{sl(2, 6)})); },
         ErrorKind::InvalidIndex, "slice end 6 is out of bounds for axis with size 5"},
        {"slice start after end", {5},
         [](ArrayStorageAny a) { Slice::create(a, SliceSpec::create(std::vector<SliceItem>{sl(3, 2)})); },
         ErrorKind::InvalidIndex, "slice start 3 must be <= end 2"},
        {"slice resolved order", {5},
         [](ArrayStorageAny a) { Slice::create(a, SliceSpec::create(std::vector<SliceItem>{sl(-1, -3)})); },
         ErrorKind::InvalidIndex, "slice start 4 must be <= end 2"},
        {"slice step 0", {5},
         [](ArrayStorageAny a) { Slice::create(a, SliceSpec::create(std::vector<SliceItem>{sl(0, 5, 0)})); },
         ErrorKind::InvalidIndex, "slice step 0 is not supported (must be >= 1)"},
        {"slice first axis reported", {5, 5},
         [](ArrayStorageAny a) { Slice::create(a, SliceSpec::create(std::vector<SliceItem>{sl(0, 5, -1), sl(9, 9)})); },
         ErrorKind::InvalidIndex, "slice step -1 is not supported (must be >= 1)"},
        {"flip out of bounds", {2, 3}, [](ArrayStorageAny a) { Flip::create(a, V{1, 2}); },
         ErrorKind::InvalidShapeOperation, "flip axis 2 is out of bounds for array with ndim 2"},
        {"flip duplicate", {2, 3}, [](ArrayStorageAny a) { Flip::create(a, V{1, 1, 5}); },
         ErrorKind::InvalidShapeOperation, "duplicate axis 1 in flip"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Leaf leaf = make_leaf(c.in_shape, LeafKind::PlainC);
        // Counts holders of the leaf's shared storage before the failing build.
        const long before = leaf.any.shared_storage().use_count();
        // error_of runs the build and returns the raised error, or an empty result if nothing was
        // raised.
        auto err = error_of([&] { c.build(leaf.any); });
        ASSERT_TRUE(err);
        EXPECT_EQ(err->kind(), c.kind);
        EXPECT_EQ(err->message(), c.message);
        // A failed build must drop every reference it took to its input, so the count returns to
        // its value before the attempt.
        EXPECT_EQ(leaf.any.shared_storage().use_count(), before) << "the input was not released";
    }
}

TEST(ShapeOpsA, DimSliceResolve) {
    struct Case {
        // The slice under test, resolved against extent 5.
        DimSlice s;
        // The expected resolution. Nullopt means resolve must raise an error.
        std::optional<ResolvedSlice> want;
    };
    // Negative bounds add the extent: -2 becomes 3 and -5 becomes 0. Bounds equal to the extent
    // are allowed. -6, an INT64_MIN end and an INT64_MAX start must fail rather than wrap around.
    const Case cases[] = {
        {sl(std::nullopt, std::nullopt), ResolvedSlice{0, 5, 1}}, {sl(-2, std::nullopt), ResolvedSlice{3, 5, 1}},
        {sl(5, 5), ResolvedSlice{5, 5, 1}},                       {sl(-5, -5), ResolvedSlice{0, 0, 1}},
        {sl(1, std::nullopt, 2), ResolvedSlice{1, 5, 2}},          {sl(-6, std::nullopt), std::nullopt},
        {sl(std::nullopt, INT64_MIN), std::nullopt},              {sl(INT64_MAX, std::nullopt), std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<ResolvedSlice> got;
        // `got` stays empty when resolve raises, so one comparison covers both outcomes.
        auto err = error_of([&] { got = c.s.resolve(5); });
        EXPECT_EQ(got, c.want);
        // An error must occur exactly when no resolution is expected.
        EXPECT_EQ(err.has_value(), !c.want.has_value());
    }
    // Extents: step 2 from 0 gives indices 0, 2, 4; from 1 gives 1, 3.
    Leaf leaf = make_leaf({5, 5}, LeafKind::PlainC);
    // The extent is the count of stepped indices: ceil((5-0)/2)=3 and ceil((5-1)/2)=2.
    Slice s = Slice::create(leaf.any, SliceSpec::create(std::vector<SliceItem>{sl(0, 5, 2), sl(1, 5, 2)}));
    EXPECT_EQ(Shape(s.shape().begin(), s.shape().end()), (Shape{3, 2}));
    EXPECT_FALSE(s.all_steps_one());
}

// ---- Read errors: texts and the order of the checks ---------------------------

TEST(ShapeOpsA, ReadErrors) {
    // A [1,3] leaf, so every node below has at least one axis and `fewer` can drop one.
    const Leaf leaf = make_leaf({1, 3}, LeafKind::PlainC);
    // Gap 2 appends an axis after both input axes.
    const InsertAxis ins = InsertAxis::create(leaf.any, std::size_t{2});  // [1, 3, 1]
    const RemoveAxis rem = RemoveAxis::create(leaf.any, std::vector<std::size_t>{0});  // [3]
    const Broadcast<ArrayStorageAny> bro = Broadcast<ArrayStorageAny>::create(leaf.any, Shape{2, 3});
    const PermuteAxes per = PermuteAxes::create(leaf.any, std::vector<std::size_t>{1, 0});
    const Reshape res = Reshape::create(leaf.any, Shape{3, 1});
    // The stepped second axis keeps columns 0 and 2, so this node is [1,2].
    const Slice sli = Slice::create(leaf.any, SliceSpec::create(std::vector<SliceItem>{sl(0, 1), sl(0, 3, 2)}));
    const Flip fli = Flip::create(leaf.any, std::vector<std::size_t>{1});

    // Zeroed bytes for both bad out buffers. No good read writes here because every case below
    // must fail.
    uint8_t mem[64] = {};
    ReadContext ctx;
    struct Case {
        // The node under test.
        const ArrayStorage* node;
        bool out_first;  // the out buffer is checked before the index
    };
    const Case cases[] = {{&ins, true}, {&rem, true}, {&bro, false}, {&per, false},
                          {&res, false}, {&sli, false}, {&fli, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.node->info().name()));
        // Every request below is derived from the node's own shape, so one loop serves every node
        // kind.
        const std::size_t nd = c.node->ndim();
        RangeDyn good;
        for (uint64_t e : c.node->shape()) good.push_back({0, e});
        RangeDyn past = good;
        // Axis 0's end is one past its extent. The expected text prints end-1, which is the
        // extent.
        past[0].end += 1;
        RangeDyn fewer = good;
        fewer.pop_back();
        // The strides match the node's rank, so only the read-only kind is wrong.
        StridedBuf ro = StridedBuf::view(mem, sizeof mem, Strides::filled(nd, 4));
        // Writable, but with one stride too many, so only the stride count is wrong.
        StridedBuf wrong = StridedBuf::view_mut(mem, sizeof mem, Strides::filled(nd + 1, 4));

        auto e1 = error_of([&] { c.node->read_data(fewer.span(), ctx, nullptr); });
        ASSERT_TRUE(e1);
        EXPECT_EQ(e1->kind(), ErrorKind::InvalidIndex);
        EXPECT_EQ(e1->message(), format("Index has different number of dimensions {} than shape {}", nd - 1, nd));

        auto e2 = error_of([&] { c.node->read_data(past.span(), ctx, nullptr); });
        ASSERT_TRUE(e2);
        EXPECT_EQ(e2->message(), format("Index range 0..{} out of bounds for shape dimension 0 with size {}",
                                        past[0].end, past[0].end - 1));

        // A full, valid request with a read-only view as out must be refused rather than written
        // through.
        auto e3 = error_of([&] { c.node->read_data(good.span(), ctx, &ro); });
        ASSERT_TRUE(e3);
        EXPECT_EQ(e3->kind(), ErrorKind::InvalidArgument);
        EXPECT_EQ(e3->message(), "out buffer must be a writable destination, not a read-only view");

        auto e4 = error_of([&] { c.node->read_data(good.span(), ctx, &wrong); });
        ASSERT_TRUE(e4);
        EXPECT_EQ(e4->message(), format("out buffer has {} strides but array has {} dimensions", nd + 1, nd));

        // Both wrong: which check comes first.
        auto e5 = error_of([&] { c.node->read_data(past.span(), ctx, &ro); });
        ASSERT_TRUE(e5);
        EXPECT_EQ(e5->kind(), c.out_first ? ErrorKind::InvalidArgument : ErrorKind::InvalidIndex);
    }
}

// ---- What each node asks of its input -------------------------------------------

TEST(ShapeOpsA, InsertAxisRequests) {
    // A recorded [3,4] input with the default computing tag.
    Recorded in = recorded({3, 4});
    const InsertAxis node = InsertAxis::create(in.any, std::vector<std::size_t>{2, 0});  // [1, 3, 4, 1]
    ReadContext ctx;
    std::vector<uint32_t> dst(12);
    // The strides on the inserted axes (100 and 200) never multiply a nonzero index because those
    // extents are 1. The 48 bytes cover the largest offset, 2*4+3*12=44, plus its 4 bytes.
    StridedBuf out = StridedBuf::view_mut(dst.data(), 48, Strides{100, 4, 12, 200});
    node.read_data(ranges({{0, 1}, {0, 3}, {0, 4}, {0, 1}}), ctx, &out);
    ASSERT_EQ(in.log->size(), 1u);
    EXPECT_EQ(in.log->back().index, ranges({{0, 3}, {0, 4}}));
    // The inserted axes are dropped from both the request and the caller's strides passed down.
    EXPECT_EQ(in.log->back().out_strides, (Strides{4, 12})) << "the caller's strides of the kept axes";

    // Empty requests never reach the input; a caller's buffer comes back as it was.
    const std::vector<Range> empties[] = {ranges({{0, 0}, {0, 3}, {0, 4}, {0, 1}}),
                                          ranges({{1, 1}, {0, 3}, {0, 4}, {0, 1}}),
                                          ranges({{0, 1}, {0, 3}, {2, 2}, {0, 1}})};
    for (const auto& r : empties) {
        std::vector<uint32_t> keep(12, 0xABCDu);
        StridedBuf o = StridedBuf::view_mut(keep.data(), 48, Strides{48, 16, 4, 4});
        StridedBuf b = node.read_data(r, ctx, &o);
        // The caller's buffer comes back with its memory unchanged and no element written.
        EXPECT_EQ(b.data().data(), reinterpret_cast<uint8_t*>(keep.data()));
        EXPECT_EQ(keep, std::vector<uint32_t>(12, 0xABCDu));
        node.read_data(r, ctx, nullptr);
    }
    // Only the first full read reached the input. Neither the out-buffer nor the no-buffer empty
    // reads did.
    EXPECT_EQ(in.log->size(), 1u);

    // A 0-d input: the empty request, and its buffer with one stride 0.
    Recorded in0 = recorded({});
    const InsertAxis node0 = InsertAxis::create(in0.any, std::size_t{0});
    // The 0-d input is asked for an empty index. The returned view is read-only and gets stride 0
    // on the new axis.
    StridedBuf b = node0.read_data(ranges({{0, 1}}), ctx, nullptr);
    EXPECT_EQ(in0.log->back().index, ranges({}));
    EXPECT_EQ(b.strides(), (Strides{0}));
    EXPECT_EQ(b.kind(), StridedBuf::Kind::ReadOnlyView);
}

TEST(ShapeOpsA, RemoveAxisRequests) {
    Recorded in = recorded({1, 3, 1});
    // Removing axes 2 and 0 leaves the [3] node over the middle axis.
    const RemoveAxis node = RemoveAxis::create(in.any, std::vector<std::size_t>{2, 0});
    ReadContext ctx;
    std::vector<uint32_t> dst(3);
    StridedBuf out = StridedBuf::view_mut(dst.data(), 12, Strides{4});
    node.read_data(ranges({{1, 3}}), ctx, &out);
    // The removed axes are asked for [0,1), and the caller's buffer is passed down with stride 0
    // on them.
    EXPECT_EQ(in.log->back().index, ranges({{0, 1}, {1, 3}, {0, 1}}));
    EXPECT_EQ(in.log->back().out_strides, (Strides{0, 4, 0}));
    // The leaf holds 1,2,3 along its middle axis, so positions 1 and 2 are 2 and 3.
    EXPECT_EQ(dst[0], 2u);
    EXPECT_EQ(dst[1], 3u);
    // An empty range is passed on.
    node.read_data(ranges({{2, 2}}), ctx, nullptr);
    EXPECT_EQ(in.log->back().index, ranges({{0, 1}, {2, 2}, {0, 1}}));

    // Every axis removed: a 0-d node reading [0, 1) on both.
    Recorded in2 = recorded({1, 1});
    const RemoveAxis all = RemoveAxis::create(in2.any, std::vector<std::size_t>{0, 1});
    // A 0-d node takes an empty request and reads [0,1) on both removed input axes.
    StridedBuf b = all.read_data(ranges({}), ctx, nullptr);
    EXPECT_EQ(in2.log->back().index, ranges({{0, 1}, {0, 1}}));
    EXPECT_EQ(b.ndim(), 0u);
}

TEST(ShapeOpsA, PermuteAxesRequests) {
    Recorded in = recorded({2, 3, 4});
    // Output axis k is input axis axes[k], so output [4,2,3] views input [2,3,4].
    const PermuteAxes node = PermuteAxes::create(in.any, std::vector<std::size_t>{2, 0, 1});
    ReadContext ctx;
    StridedBuf b = node.read_data(ranges({{0, 4}, {1, 2}, {0, 3}}), ctx, nullptr);
    // Input axis a receives the output range at inv[a]. Output ranges {0..4},{1..2},{0..3} become
    // input {1..2},{0..3},{0..4}.
    EXPECT_EQ(in.log->back().index, ranges({{1, 2}, {0, 3}, {0, 4}}));
    // With no out buffer the input's own view comes back with its strides reordered rather than
    // copied: [2,3,4] C strides {48,16,4} become {4,48,16}.
    EXPECT_EQ(b.strides(), (Strides{4, 48, 16})) << "the input's C-order strides, permuted";
    EXPECT_EQ(b.kind(), StridedBuf::Kind::ReadOnlyView);

    Recorded in2 = recorded({3, 4});
    const PermuteAxes t = PermuteAxes::create(in2.any, std::vector<std::size_t>{1, 0});
    std::vector<uint32_t> dst(12);
    // A C-order out buffer for the [4,3] output.
    StridedBuf out = StridedBuf::view_mut(dst.data(), 48, Strides{12, 4});
    t.read_data(ranges({{0, 4}, {0, 3}}), ctx, &out);
    // The caller's strides are passed down reordered into input axis order.
    EXPECT_EQ(in2.log->back().out_strides, (Strides{4, 12}));
    // An empty range still reaches the input.
    t.read_data(ranges({{0, 4}, {1, 1}}), ctx, nullptr);
    EXPECT_EQ(in2.log->back().index, ranges({{1, 1}, {0, 4}}));
}

TEST(ShapeOpsA, BroadcastRequests) {
    Recorded in = recorded({3, 1});
    // Widens the [3,1] input's extent-1 axis to 4.
    const Broadcast<ArrayStorageAny> node = Broadcast<ArrayStorageAny>::create(in.any, Shape{3, 4});
    ReadContext ctx;
    StridedBuf b = node.read_data(ranges({{0, 3}, {1, 3}}), ctx, nullptr);
    // Any range on the broadcast axis becomes [0,1) in the input.
    EXPECT_EQ(in.log->back().index, ranges({{0, 3}, {0, 1}}));
    // The broadcast axis gets stride 0 in the returned view.
    EXPECT_EQ(b.strides(), (Strides{4, 0}));
    EXPECT_EQ(b.data().data(), in.leaf.mem->data()) << "the input's memory, nothing copied";
    std::vector<uint32_t> dst(6);
    StridedBuf out = StridedBuf::view_mut(dst.data(), 24, Strides{8, 4});
    node.read_data(ranges({{0, 3}, {1, 3}}), ctx, &out);
    // Each row value is repeated across the two requested columns.
    EXPECT_EQ(dst, (std::vector<uint32_t>{1, 1, 2, 2, 3, 3}));

    // Target extent 0: the input is still asked for [0, 1).
    Recorded in0 = recorded({2, 1});
    const Broadcast<ArrayStorageAny> zero = Broadcast<ArrayStorageAny>::create(in0.any, Shape{2, 0});
    std::vector<uint32_t> keep(2, 9);
    StridedBuf o = StridedBuf::view_mut(keep.data(), 8, Strides{4, 4});
    // A target extent of 0 still asks the input for [0,1) on that axis. The caller's buffer must
    // not be written.
    zero.read_data(ranges({{0, 2}, {0, 0}}), ctx, &o);
    EXPECT_EQ(in0.log->back().index, ranges({{0, 2}, {0, 1}}));
    EXPECT_EQ(keep, (std::vector<uint32_t>{9, 9}));

    // No broadcast axis: the input's buffer as it came.
    const Broadcast<ArrayStorageAny> same = Broadcast<ArrayStorageAny>::create(in.any, Shape{3, 1});
    StridedBuf s = same.read_data(ranges({{1, 3}, {0, 1}}), ctx, nullptr);
    EXPECT_EQ(s.strides(), (Strides{4, 4}));
    // Row 1 of the [3,1] C-order leaf starts 4 bytes in, and the returned view starts there too.
    EXPECT_EQ(s.data().data(), in.leaf.mem->data() + 4);
}

TEST(ShapeOpsA, ReshapeReadsWholeBoxesNotElements) {
    struct Case {
        const char* name;
        // Shape of the recorded input.
        Shape in_shape;
        // Target shape of the reshape.
        Shape shape;
        // Region requested from the reshape node.
        std::vector<Range> region;
        // The requests the input must receive, in that exact order.
        std::vector<std::vector<Range>> reads;  // in order
    };
    // A flat run is split into whole boxes. 3..20 over [4,6] is the tail of row 0 (cols 3..6),
    // full rows 1..3, then the head of row 3 (cols 0..2). A column of the unflattened [4,6] view
    // over [24] is three one-element reads at flat 2, 8 and 14. Matching leading axes and extent-1
    // axes carry ranges straight across, and an empty request reads nothing.
    const Case cases[] = {
        {"identity", {3, 4}, {3, 4}, {{1, 3}, {0, 4}}, {{{1, 3}, {0, 4}}}},
        {"flatten everything", {4, 6}, {24}, {{0, 24}}, {{{0, 4}, {0, 6}}}},
        {"flatten a run", {4, 6}, {24}, {{3, 20}}, {{{0, 1}, {3, 6}}, {{1, 3}, {0, 6}}, {{3, 4}, {0, 2}}}},
        {"unflatten rows", {24}, {4, 6}, {{1, 3}, {0, 6}}, {{{6, 18}}}},
        {"unflatten a column", {24}, {4, 6}, {{0, 3}, {2, 3}}, {{{2, 3}}, {{8, 9}}, {{14, 15}}}},
        {"leading match kept", {4, 6}, {4, 1, 6}, {{1, 3}, {0, 1}, {2, 5}}, {{{1, 3}, {2, 5}}}},
        {"1 before the matches", {1, 4, 6}, {4, 6}, {{0, 4}, {1, 2}}, {{{0, 1}, {0, 4}, {1, 2}}}},
        {"0-d to [1, 1]", {}, {1, 1}, {{0, 1}, {0, 1}}, {{}}},
        {"[1, 1] to 0-d", {1, 1}, {}, {}, {{{0, 1}, {0, 1}}}},
        {"empty request", {4, 6}, {24}, {{5, 5}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each case, so the log holds only this case's requests.
        Recorded in = recorded(c.in_shape);
        const Reshape node = Reshape::create(in.any, c.shape);
        ReadContext ctx;
        node.read_data(c.region, ctx, nullptr);
        std::vector<std::vector<Range>> got;
        // Only the request ranges are compared. Out strides are not.
        for (const Call& call : *in.log) got.push_back(call.index);
        EXPECT_EQ(got, c.reads);
    }
}

TEST(ShapeOpsA, FlatteningACompactArrayDecodesEachBlockBoundedTimes) {
    // 8 x 12 x 10 in 2 x 2 x 2 blocks: 120 blocks. A full flat read is one
    // box read; any flat run is at most 2 * 3 - 1 box reads, so no block is
    // decoded more than 5 times, however the run is cut.
    const Leaf leaf = make_leaf({8, 12, 10}, LeafKind::Compact);
    const Reshape flat = Reshape::create(leaf.any, Shape{960});
    ReadContext ctx;
    std::vector<uint32_t> dst(960);
    // Counts block decodes around a single read and checks that each value is its flat index plus
    // 1.
    const auto read_flat = [&](uint64_t begin, uint64_t end) {
        StridedBuf out = StridedBuf::view_mut(dst.data(), dst.size() * 4, Strides{4});
        const uint64_t before = block_decode_count();
        flat.read_data(ranges({{begin, end}}), ctx, &out);
        // Values start at 1 at flat index 0, so element i holds i+1.
        for (uint64_t i = begin; i < end; ++i) EXPECT_EQ(dst[i - begin], i + 1) << i;
        return block_decode_count() - before;
    };
    // A full flat read is one box over the whole leaf, so each of the 120 blocks is decoded once.
    EXPECT_EQ(read_flat(0, 960), 120u);
    std::mt19937_64 rng(7);
    for (int k = 0; k < 50; ++k) {
        // Bounds are drawn in 0..960 inclusive and ordered, so a run may be empty or reach the
        // last element.
        uint64_t a = rng() % 961, b = rng() % 961;
        if (a > b) std::swap(a, b);
        EXPECT_LE(read_flat(a, b), 5u * 120u);
        // A run within one row of 10 touches at most the 5 blocks of that row.
        const uint64_t row = rng() % 96;
        EXPECT_LE(read_flat(row * 10, row * 10 + 10), 5u);
    }
}

TEST(ShapeOpsA, SliceReadPaths) {
    ReadContext ctx;
    // Step 1: the request shifted, the caller's buffer passed down.
    Recorded in = recorded({5, 7});
    // A unit-step slice of rows 1..4 and columns 2..7 of a [5,7] recorded input.
    const Slice unit = Slice::create(in.any, SliceSpec::create(std::vector<SliceItem>{sl(1, 4), sl(2, std::nullopt)}));
    std::vector<uint32_t> dst(6);
    StridedBuf out = StridedBuf::view_mut(dst.data(), 24, Strides{12, 4});
    unit.read_data(ranges({{1, 3}, {0, 3}}), ctx, &out);
    ASSERT_EQ(in.log->size(), 1u);
    // The request is shifted by each start: rows 1..3 become 2..4 and columns 0..3 become 2..5.
    // The caller's strides pass through unchanged.
    EXPECT_EQ(in.log->back().index, ranges({{2, 4}, {2, 5}}));
    EXPECT_EQ(in.log->back().out_strides, (Strides{12, 4}));

    // Stepped over an in-memory leaf: one view, strides multiplied.
    Recorded mem = recorded({5, 7}, {}, STORAGE_TAG_IN_MEMORY);
    // Rows 0,2,4 and columns 1,4 of the [5,7] leaf.
    const Slice stepped = Slice::create(mem.any, SliceSpec::create(std::vector<SliceItem>{sl(0, 5, 2), sl(1, 7, 3)}));
    StridedBuf v = stepped.read_data(ranges({{1, 3}, {0, 2}}), ctx, nullptr);
    ASSERT_EQ(mem.log->size(), 1u);
    // Output rows 1..3 are leaf rows 2 and 4, and output columns 0..2 are leaf columns 1 and 4.
    // The input is asked for the bounding box rows 2..5 and columns 1..5.
    EXPECT_EQ(mem.log->back().index, ranges({{2, 5}, {1, 5}}));
    // The leaf strides {28,4} are multiplied by the steps 2 and 3.
    EXPECT_EQ(v.strides(), (Strides{56, 12}));
    EXPECT_EQ(v.kind(), StridedBuf::Kind::ReadOnlyView);
    // A leaf value is r*7+c+1, so (2,1),(2,4),(4,1),(4,4) give 16,19,30,33.
    EXPECT_EQ(gather(v.data().data(), v.strides(), {2, 2}), (std::vector<uint32_t>{16, 19, 30, 33}));

    // The same with an out buffer: one read per stepped position.
    mem.log->clear();
    std::vector<uint32_t> d2(4);
    StridedBuf o2 = StridedBuf::view_mut(d2.data(), 16, Strides{8, 4});
    stepped.read_data(ranges({{1, 3}, {0, 2}}), ctx, &o2);
    // With a caller's buffer the in-memory path issues one read per selected position instead,
    // 2x2=4 here.
    EXPECT_EQ(mem.log->size(), 4u);
    EXPECT_EQ(d2, (std::vector<uint32_t>{16, 19, 30, 33}));

    // A stepped read of a computing node: one read per position, each whole
    // along the step-1 axes; an empty request reads nothing.
    Recorded node = recorded({6, 4});
    // Rows 1,3,5 with step 2, and all columns with step 1, over a computing input.
    const Slice s2 = Slice::create(node.any, SliceSpec::create(std::vector<SliceItem>{sl(1, 6, 2), sl(0, 4)}));
    s2.read_data(ranges({{0, 3}, {1, 3}}), ctx, nullptr);
    // Output rows 0..3 are input rows 1, 3 and 5. Each is read once with the requested columns
    // 1..3 taken whole.
    ASSERT_EQ(node.log->size(), 3u);
    EXPECT_EQ((*node.log)[0].index, ranges({{1, 2}, {1, 3}}));
    EXPECT_EQ((*node.log)[2].index, ranges({{5, 6}, {1, 3}}));
    s2.read_data(ranges({{0, 3}, {2, 2}}), ctx, nullptr);
    // An empty column range adds no read.
    EXPECT_EQ(node.log->size(), 3u);
}

TEST(ShapeOpsA, FlipReadsTheMirroredBox) {
    Recorded in = recorded({4});
    const Flip node = Flip::create(in.any, std::vector<std::size_t>{0});
    ReadContext ctx;
    StridedBuf b = node.read_data(ranges({{1, 3}}), ctx, nullptr);
    // A range b..e on a flipped axis of n becomes n-e..n-b. For 1..3 on 4 that is 1..3 again.
    EXPECT_EQ(in.log->back().index, ranges({{1, 3}}));
    // Output 1 reads input 2 (value 3), and output 2 reads input 1 (value 2).
    EXPECT_EQ(gather(b.data().data(), b.strides(), {2}), (std::vector<uint32_t>{3, 2}));
    b = node.read_data(ranges({{0, 4}}), ctx, nullptr);
    EXPECT_EQ(gather(b.data().data(), b.strides(), {4}), (std::vector<uint32_t>{4, 3, 2, 1}));
    // A zero extent still reads (an empty box), then returns an empty output.
    node.read_data(ranges({{1, 1}}), ctx, nullptr);
    // The empty range 1..1 mirrors to 3..3, and that empty box is still requested.
    EXPECT_EQ(in.log->back().index, ranges({{3, 3}}));
}

// ---- Other element layouts ---------------------------------------------------------

// Flip and broadcast copy by the dtype's item size and alignment, and
// records with fields through the per-field copier.
TEST(ShapeOpsA, CopiesOfOtherDtypes) {
    // Covers 1, 2, 8 and 16-byte scalars and two records with fields, one with fields at offsets 0
    // and 1, the other at offsets 0 and 4.
    const std::vector<Dtype> dtypes = {
        Dtype::of<uint8_t>(), Dtype::of<uint16_t>(), Dtype::of<double>(), Dtype::of<Complex<float>>(),
        Dtype::of<Complex<double>>(),
        Dtype::new_struct({DtypeField{"a", 0, Dtype::of<uint8_t>()}, DtypeField{"b", 1, Dtype::of<uint16_t>()}}, {}, 3,
                          1),
        Dtype::new_struct({DtypeField{"a", 0, Dtype::of<uint32_t>()}, DtypeField{"b", 4, Dtype::of<double>()}}, {}, 12,
                          1),
    };
    for (const Dtype& dt : dtypes) {
        SCOPED_TRACE(dt.display());
        // Every size and stride below is scaled by the item size, so the same layout serves each
        // dtype.
        const std::size_t isz = dt.itemsize();
        const Shape shape{3, 1, 4};
        auto mem = std::make_shared<std::vector<uint8_t>>(12 * isz);
        // Bytes get distinct values that wrap at 256, so a misplaced or partly copied element
        // changes the comparison.
        for (std::size_t i = 0; i < mem->size(); ++i) (*mem)[i] = static_cast<uint8_t>(i * 7 + 1);
        // Input [3,1,4] in C order. Axis 1 has extent 1, so its stride never moves the address.
        const std::vector<int64_t> strides{static_cast<int64_t>(4 * isz), static_cast<int64_t>(4 * isz),
                                           static_cast<int64_t>(isz)};
        ArrayStorageAny leaf =
            any_of(Plain::create(ArrayObjectRef::from_shared(mem), mem->data(), shape, strides, dt, {}));
        // Address of leaf element (i,0,k).
        auto elem = [&](uint64_t i, uint64_t k) { return mem->data() + (i * 4 + k) * isz; };

        const Flip f = Flip::create(leaf, std::vector<std::size_t>{0, 2});
        const Broadcast<ArrayStorageAny> b = Broadcast<ArrayStorageAny>::create(leaf, Shape{3, 2, 4});
        const std::vector<Range> all_f = {{0, 3}, {0, 1}, {0, 4}};
        const std::vector<Range> all_b = {{0, 3}, {0, 2}, {0, 4}};
        ReadContext ctx;
        // Each node is read once into its own buffer and once into the caller's.
        for (bool with_out : {false, true}) {
            std::vector<uint8_t> dst(24 * isz);
            StridedBuf out = StridedBuf::view_mut(dst.data(), dst.size(),
                                                  Strides{static_cast<int64_t>(4 * isz), static_cast<int64_t>(4 * isz),
                                                          static_cast<int64_t>(isz)});
            StridedBuf r = f.read_data(all_f, ctx, with_out ? &out : nullptr);
            for (uint64_t i = 0; i < 3; ++i)
                for (uint64_t k = 0; k < 4; ++k) {
                    const uint8_t* got = r.data().data() + i * r.strides()[0] + k * r.strides()[2];
                    // Flipping axes 0 and 2 means output (i,k) holds leaf element (2-i,3-k).
                    ASSERT_EQ(std::memcmp(got, elem(2 - i, 3 - k), isz), 0) << "flip " << i << "," << k;
                }
            // The broadcast output is [3,2,4], 24 items, so it uses all of dst.
            StridedBuf out2 = StridedBuf::view_mut(dst.data(), dst.size(),
                                                   Strides{static_cast<int64_t>(8 * isz), static_cast<int64_t>(4 * isz),
                                                           static_cast<int64_t>(isz)});
            StridedBuf r2 = b.read_data(all_b, ctx, with_out ? &out2 : nullptr);
            for (uint64_t i = 0; i < 3; ++i)
                for (uint64_t j = 0; j < 2; ++j)
                    for (uint64_t k = 0; k < 4; ++k) {
                        const uint8_t* got =
                            r2.data().data() + i * r2.strides()[0] + j * r2.strides()[1] + k * r2.strides()[2];
                        // Both broadcast copies along axis 1 must equal leaf element (i,k).
                        ASSERT_EQ(std::memcmp(got, elem(i, k), isz), 0) << "broadcast " << i << "," << j << "," << k;
                    }
        }
    }
}

// ---- Out buffers that share memory with the input ------------------------------

// The caller may pass, as out, memory that an input lends (a NumPy array
// read into itself). Every node must still produce the values its input
// held before the read.
TEST(ShapeOpsA, OutBufferSharingTheInputsMemory) {
    // Reads back the first n u32 values of the shared memory.
    auto values = [](const std::vector<uint8_t>& m, std::size_t n) {
        std::vector<uint32_t> v(n);
        std::memcpy(v.data(), m.data(), n * 4);
        return v;
    };
    ReadContext ctx;
    {
        // Flip in place.
        Leaf leaf = make_leaf({5}, LeafKind::PlainC);
        const Flip f = Flip::create(leaf.any, std::vector<std::size_t>{0});
        // The out view is the leaf's own 20 bytes. A plain element-by-element reverse would read
        // values it had already overwritten.
        StridedBuf out = StridedBuf::view_mut(leaf.mem->data(), 20, Strides{4});
        f.read_data(ranges({{0, 5}}), ctx, &out);
        EXPECT_EQ(values(*leaf.mem, 5), (std::vector<uint32_t>{5, 4, 3, 2, 1}));
    }
    {
        // Broadcast of a column over memory that the rows spread into.
        auto mem = std::make_shared<std::vector<uint8_t>>(48);
        // The memory holds 0..11. The column view sees only the first four, 0,1,2,3.
        for (uint32_t i = 0; i < 12; ++i) std::memcpy(mem->data() + 4 * i, &(i), 4);
        ArrayStorageAny col = any_of(Plain::create(ArrayObjectRef::from_shared(mem), mem->data(), Shape{4, 1},
                                                   std::vector<int64_t>{4, 4}, Dtype::of<uint32_t>(), {}));
        const Broadcast<ArrayStorageAny> b = Broadcast<ArrayStorageAny>::create(col, Shape{4, 3});
        // The [4,3] output covers the same 48 bytes, so writing row 0 lands on the inputs for rows
        // 1 and 2.
        StridedBuf out = StridedBuf::view_mut(mem->data(), 48, Strides{12, 4});
        b.read_data(ranges({{0, 4}, {0, 3}}), ctx, &out);
        EXPECT_EQ(values(*mem, 12), (std::vector<uint32_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
    }
    {
        // Reshape read row by row into the same memory in another order.
        Leaf leaf = make_leaf({4, 6}, LeafKind::PlainC);
        const Reshape r = Reshape::create(leaf.any, Shape{6, 4});
        // The out strides {4,24} lay the [6,4] result column by column over the leaf's own bytes.
        // That order differs from the order the input is read in.
        StridedBuf out = StridedBuf::view_mut(leaf.mem->data(), 96, Strides{4, 24});
        r.read_data(ranges({{0, 6}, {0, 4}}), ctx, &out);
        const std::vector<uint32_t> got = values(*leaf.mem, 24);
        for (uint32_t i = 0; i < 6; ++i)
            for (uint32_t j = 0; j < 4; ++j) ASSERT_EQ(got[i + 6 * j], i * 4 + j + 1) << i << "," << j;
    }
    {
        // Stepped slice written over the upper half of its own input.
        Leaf leaf = make_leaf({8}, LeafKind::PlainC);
        const Slice s = Slice::create(leaf.any, SliceSpec::create(std::vector<SliceItem>{sl(0, 8, 2)}));
        // The out view covers items 4..7, which hold inputs 5 and 7 that the stepped read still
        // needs.
        StridedBuf out = StridedBuf::view_mut(leaf.mem->data() + 16, 16, Strides{4});
        s.read_data(ranges({{0, 4}}), ctx, &out);
        // The lower half stays 1..4, and the upper half receives the even-position values 1,3,5,7.
        EXPECT_EQ(values(*leaf.mem, 8), (std::vector<uint32_t>{1, 2, 3, 4, 1, 3, 5, 7}));
    }
}

}  // namespace
}  // namespace quv
