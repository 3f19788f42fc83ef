// Roll, Tile, Repeat, Concatenate, Stack, Where and SubDtype: every node read
// over random shapes and regions against a naive per-element reference, with
// and without a caller buffer; the read plans the nodes promise (which input
// ranges are read, into what); construction and read errors with their texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "storage/array.h"
#include "base/dtype.h"
#include "base/error.h"
#include "ops/common/into_type.h"
#include "ops/shape/concatenate.h"
#include "ops/shape/region_views.h"
#include "ops/shape/repeat.h"
#include "ops/shape/roll.h"
#include "ops/shape/stack.h"
#include "ops/shape/tile.h"
#include "ops/select/sub_dtype.h"
#include "ops/select/where_op.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "storage/plain.h"
#include "base/format.h"

#include "test_support.h"

namespace quv {
namespace {

using namespace quv::test;

using Bytes = std::vector<uint8_t>;
using Shape = std::vector<uint64_t>;
using Index = std::vector<uint64_t>;
using Region = std::vector<Range>;

// Calls f on every index of extents in C order, last axis fastest: for {2, 3} the visits are
// (0,0), (0,1), (0,2), (1,0), (1,1), (1,2). The index is passed as const, so f cannot change the
// walk.
template <class F>
void for_each_index(const Shape& extents, F&& f) {
    // When the extents' product is zero there is no element and f is never called; this keeps the
    // reference lambdas below from ever dividing or taking a remainder by a zero extent.
    if (product(extents) == 0) return;
    Index idx(extents.size(), 0);
    while (true) {
        f(static_cast<const Index&>(idx));
        // Carry step: bump the last axis; when it reaches its extent, reset it to 0 and carry into
        // the axis before. Once axis 0 wraps, every index has been visited.
        std::size_t d = extents.size();
        while (d > 0) {
            --d;
            if (++idx[d] < extents[d]) break;
            idx[d] = 0;
            if (d == 0) return;
        }
        // A zero-dimensional shape has one index, the empty one. The carry loop does nothing for
        // it, so this stops the walk after that single call.
        if (extents.empty()) return;
    }
}

// ---- Dtypes ------------------------------------------------------------------

const Dtype U8 = Dtype::scalar(ScalarKind::U8);
const Dtype I16 = Dtype::scalar(ScalarKind::I16);
const Dtype U16 = Dtype::scalar(ScalarKind::U16);
const Dtype U32 = Dtype::scalar(ScalarKind::U32);
const Dtype F32 = Dtype::scalar(ScalarKind::F32);
const Dtype F64 = Dtype::scalar(ScalarKind::F64);
const Dtype C64 = Dtype::scalar(ScalarKind::ComplexF32);
const Dtype C128 = Dtype::scalar(ScalarKind::ComplexF64);
const Dtype BOOL = Dtype::scalar(ScalarKind::Bool);

// Pairs a dtype with the label that describe() and the traces print on failure.
struct DtypeCase {
    const char* name;
    Dtype dtype;
};

// One dtype per copy and blend width, and the byte-copy ones.
std::vector<DtypeCase> element_dtypes() {
    // In each struct label the two numbers repeat the last two arguments passed to new_struct,
    // e.g. 4 and 2 for {u16, u16}. The packed cases place a u16 at offset 1.
    return {
        {"u8", U8},
        {"i16", I16},
        {"{u16, u16} (4/2)", Dtype::new_struct({{"a", 0, U16}, {"b", 2, U16}}, {}, 4, 2)},
        {"f32", F32},
        {"Complex<f32> (8/4)", C64},
        {"f64", F64},
        {"Complex<f64> (16/8)", C128},
        {"{f32, f32, f32} (12/4)", Dtype::new_struct({{"x", 0, F32}, {"y", 4, F32}, {"z", 8, F32}}, {}, 12, 4)},
        {"packed {u8, u16, u8} (4/1)", Dtype::new_struct({{"a", 0, U8}, {"b", 1, U16}, {"c", 3, U8}}, {}, 4, 1)},
        {"packed {u8, u16} (3/1)", Dtype::new_struct({{"a", 0, U8}, {"b", 1, U16}}, {}, 3, 1)},
        {"f32[3]", with_shape(F32, {3})},
    };
}

// ---- Sources -----------------------------------------------------------------

ArrayStorageAny any_of(std::shared_ptr<const ArrayStorage> node) { return ArrayStorageAny(std::move(node)); }

// An array in std::vector memory behind a Plain leaf: C order, or with a gap
// of one element after every element (a strided leaf).
struct Source {
    // The same byte vector handed to plain_over, so the reference reads through at() look at the
    // memory the node reads, and tests can overwrite it through this pointer.
    std::shared_ptr<Bytes> bytes;
    Shape shape;
    Dtype dtype;
    // Byte strides per axis, as built by layout_strides or passed to make_source_over.
    std::vector<int64_t> strides;
    ArrayStorageAny any;

    // Byte address of element idx: the sum of idx[d] × strides[d] from the start of bytes. For
    // shape {3, 4}, a 4-byte dtype and gapped strides {32, 8}, idx {1, 2} sits at 32 + 16 = 48. It
    // counts from byte 0, which matches the leaf because every Source here is built with start 0.
    const uint8_t* at(const Index& idx) const {
        std::size_t off = 0;
        for (std::size_t d = 0; d < idx.size(); ++d) off += idx[d] * static_cast<std::size_t>(strides[d]);
        return bytes->data() + off;
    }
};

// C-order byte strides, smallest on the last axis; gapped doubles the innermost pitch so each
// element is followed by one unused element. Zero extents count as 1 so the outer strides stay
// nonzero: shape {2, 0, 3} with itemsize 4 gives {12, 12, 4}, and shape {2, 3} gapped gives {24,
// 8}.
std::vector<int64_t> layout_strides(const Shape& shape, std::size_t itemsize, bool gapped) {
    std::vector<int64_t> strides(shape.size());
    int64_t s = static_cast<int64_t>(itemsize) * (gapped ? 2 : 1);
    for (std::size_t d = shape.size(); d-- > 0;) {
        strides[d] = s;
        s *= static_cast<int64_t>(std::max<uint64_t>(shape[d], 1));
    }
    return strides;
}

// Builds the Plain leaf over existing memory, start bytes in, and keeps the bytes, shape, dtype
// and strides beside it for the reference reads.
Source make_source_over(std::shared_ptr<Bytes> bytes, std::size_t start, Shape shape, Dtype dtype,
                        std::vector<int64_t> strides, ArrayParams params = {}) {
    Plain plain = plain_over(bytes, shape, strides, dtype, std::move(params), start);
    ArrayStorageAny any = any_of(std::make_shared<const Plain>(std::move(plain)));
    return Source{std::move(bytes), std::move(shape), std::move(dtype), std::move(strides), std::move(any)};
}

// Fills the whole allocation with random bytes, gaps included, so a node that copied gap bytes or
// the wrong elements shows a mismatch. The size uses the same max(extent, 1) rule as
// layout_strides, so the last element's bytes always lie inside the vector.
Source make_source(std::mt19937_64& rng, Shape shape, Dtype dtype, bool gapped = false, ArrayParams params = {}) {
    std::vector<int64_t> strides = layout_strides(shape, dtype.itemsize(), gapped);
    std::size_t size = dtype.itemsize() * (gapped ? 2 : 1);
    for (uint64_t e : shape) size *= std::max<uint64_t>(e, 1);
    auto bytes = std::make_shared<Bytes>(size + 1);
    for (uint8_t& b : *bytes) b = static_cast<uint8_t>(rng());
    return make_source_over(bytes, 0, std::move(shape), std::move(dtype), std::move(strides), std::move(params));
}

// A bool array whose bytes are drawn from {0, 1, 2, 255}: non-canonical
// bytes are true.
Source make_condition(std::mt19937_64& rng, const Shape& shape, bool gapped) {
    // Starts from random bytes, then replaces every byte, gap bytes included, with an independent
    // draw of rng() % 4 from the four choices.
    Source s = make_source(rng, shape, BOOL, gapped);
    static constexpr uint8_t choices[] = {0, 1, 2, 255};
    for (uint8_t& b : *s.bytes) b = choices[rng() % 4];
    return s;
}

// Wraps the leaf as an Array, the form in which Concatenate and Stack take their inputs.
Array<ArrayStorageAny> arr(const Source& s) { return Array<ArrayStorageAny>(s.any); }

// ---- A probe between a node and its input -----------------------------------

struct ReadLog {
    Region index;
    bool had_out = false;
    // Strides and byte length of the caller buffer; they stay empty and 0 when had_out is false.
    Strides out_strides;
    std::size_t out_len = 0;
};

// Forwards reads to its input and records each request. Options: hand back a
// pool copy instead of the input's view (an input whose reads are owned
// buffers), report a given dynamic spec, or fail every read.
class Probe final : public ArrayStorage {
public:
    // owned and fail change what a read does; spec replaces only the dynamic part of the input's
    // spec.
    struct Options {
        bool owned = false;
        bool fail = false;
        std::optional<ArraySpecDynamic> spec;
    };

    // The log is shared with the Probed that probe() returns, so entries appended here are visible
    // to the test.
    Probe(ArrayStorageAny input, std::shared_ptr<std::vector<ReadLog>> log, Options options)
        : input_(std::move(input)), log_(std::move(log)), options_(std::move(options)) {}

    // Logs the request before anything else. A failing probe therefore still records the read, and
    // the plan tests see every request the node made, in order.
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override {
        ReadLog entry{Region(index.begin(), index.end()), out != nullptr, {}, 0};
        if (out != nullptr) {
            entry.out_strides = out->strides();
            entry.out_len = out->data().size();
        }
        log_->push_back(entry);
        // With fail set, every read throws this Io error; InputErrorsPassThrough expects exactly
        // this kind and text back from each node.
        if (options_.fail) throw Error("probe read failed", ErrorKind::Io);
        // With a caller buffer, or with owned unset, the read goes straight to the input, so the
        // input sees the node's buffer handling unchanged.
        if (out != nullptr || !options_.owned) return input_.read_data(index, ctx, out);
        // Owned mode: read a view, then copy it into a fresh buffer from the context's pool with
        // the input's itemsize and alignment. The node then gets memory that is not the source's
        // own.
        StridedBuf view = input_.read_data(index, ctx, nullptr);
        std::vector<std::size_t> extents;
        for (const Range& r : index) extents.push_back(r.end - r.begin);
        const Dtype& dt = input_.cached_dtype();
        StridedBuf owned = materialize_out_buf(nullptr, ctx.pool(), extents, dt.itemsize(), dt.alignment().value());
        owned.copy_from(view.data(), view.strides().span(), extents, dt);
        return owned;
    }
    // Shape and dtype come from the input's cached values, so a node built over the probe sees the
    // input's shape and dtype.
    std::span<const uint64_t> shape() const override { return input_.cached_shape().span(); }
    const Dtype& dtype() const override { return input_.cached_dtype(); }
    ArraySpec spec() const override {
        ArraySpec s = input_.cached_spec();
        // Points into options_, which lives as long as this Probe, so the pointer stays valid
        // while the node holds the probe.
        if (options_.spec) s.dynamic_part = &*options_.spec;
        s.storage_tag = 0;
        return s;
    }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("Probe", {&input_}); }

private:
    ArrayStorageAny input_;
    std::shared_ptr<std::vector<ReadLog>> log_;
    Options options_;
};

// The probe as an input for a node, plus the log it shares with the probe, so the test can inspect
// the requests after the node has read.
struct Probed {
    ArrayStorageAny any;
    std::shared_ptr<std::vector<ReadLog>> log;
};

Probe::Options owned_reads(bool owned) {
    Probe::Options o;
    o.owned = owned;
    return o;
}
Probe::Options failing_reads() {
    Probe::Options o;
    o.fail = true;
    return o;
}
Probe::Options with_spec(ArraySpecDynamic spec) {
    Probe::Options o;
    o.spec = std::move(spec);
    return o;
}

// Each call makes a new log, so reads through separate probes over one Source are counted apart.
Probed probe(const Source& s, Probe::Options options = {}) {
    auto log = std::make_shared<std::vector<ReadLog>>();
    return {any_of(std::make_shared<const Probe>(s.any, log, std::move(options))), log};
}

// Builds a dynamic spec from plain lists. Bit i of the fixed bitmap is axis i, so {true, true,
// false} gives DimBitmap{0b011, 3}.
ArraySpecDynamic dynamic_spec(std::vector<uint32_t> block, std::vector<bool> fixed, float cost,
                              std::vector<uint8_t> order) {
    ArraySpecDynamic d;
    for (uint32_t b : block) d.block_shape.push_back(b);
    d.block_shape_fixed_dims = DimBitmap::none(fixed.size());
    for (std::size_t i = 0; i < fixed.size(); ++i) d.block_shape_fixed_dims.set(i, fixed[i]);
    d.read_cost = cost;
    for (uint8_t o : order) d.read_shape_scale_order.push_back(o);
    return d;
}

// ---- Reading and comparing ----------------------------------------------------

enum class OutKind { None, COrder, Strided };
// None passes no buffer; COrder and Strided pass caller buffers laid out by check_read.
constexpr OutKind OUT_KINDS[] = {OutKind::None, OutKind::COrder, OutKind::Strided};

// The expected element at an absolute output position.
using Expect = std::function<const uint8_t*(const Index&)>;

// Fill byte of the caller's memory. After a read, any byte outside the elements that differs from
// it was written by the node.
constexpr uint8_t GUARD = 0xA5;

// Reads `region` of `node` and compares every element with `expect`. A
// caller buffer starts 3 bytes into its memory (unaligned); the strided one
// is in reversed axis order with a pitch of itemsize + 1 bytes. Bytes of the
// caller buffer outside the region's elements must stay untouched.
void check_read(const ArrayStorage& node, const Region& region, const Expect& expect, OutKind kind,
                const std::string& what) {
    SCOPED_TRACE(what);
    const std::size_t itemsize = node.dtype().itemsize();
    Shape extents;
    for (const Range& r : region) extents.push_back(r.end - r.begin);
    const std::size_t ndim = extents.size();
    ReadContext ctx;

    // For None the strides stay zero and span stays 0; out is still built but is not passed.
    Strides strides = Strides::filled(ndim, 0);
    std::size_t span = 0;
    // C order: itemsize on the last axis, multiplying outward. For extents {2, 3} and itemsize 4
    // the strides are {12, 4} and the span is 24.
    if (kind == OutKind::COrder) {
        int64_t s = static_cast<int64_t>(itemsize);
        for (std::size_t d = ndim; d-- > 0;) {
            strides[d] = s;
            s *= static_cast<int64_t>(extents[d]);
        }
        span = static_cast<std::size_t>(s);
    } else if (kind == OutKind::Strided) {
        int64_t s = static_cast<int64_t>(itemsize + 1);
        for (std::size_t d = 0; d < ndim; ++d) {
            strides[d] = s;
            s *= static_cast<int64_t>(extents[d]);
        }
        span = static_cast<std::size_t>(s);
    }
    // Three bytes before the buffer make its start unaligned, and 16 after it let writes past its
    // end be seen. covered marks the bytes that belong to elements.
    Bytes mem(span + 3 + 16, GUARD);
    Bytes covered(mem.size(), 0);
    StridedBuf out = StridedBuf::view_mut(mem.data() + 3, span, strides);

    // With a caller buffer the node must write into it and return a writable view at the same
    // address with the same strides. Without one, the result may be any buffer, so elements are
    // located through the result's own strides.
    StridedBuf result = node.read_data(region, ctx, kind == OutKind::None ? nullptr : &out);
    if (kind != OutKind::None) {
        EXPECT_EQ(result.kind(), StridedBuf::Kind::WritableView);
        EXPECT_EQ(result.data().data(), mem.data() + 3);
        EXPECT_EQ(result.strides(), strides);
    }
    ASSERT_EQ(result.ndim(), ndim);
    const uint8_t* base = result.data().data();
    std::size_t mismatches = 0;
    // Walks the region relative to its start. pos is the absolute output index handed to expect,
    // so the reference lambdas work in node coordinates.
    for_each_index(extents, [&](const Index& rel) {
        int64_t off = 0;
        Index pos(ndim);
        for (std::size_t d = 0; d < ndim; ++d) {
            off += static_cast<int64_t>(rel[d]) * result.strides()[d];
            pos[d] = region[d].begin + rel[d];
        }
        const uint8_t* got = base + off;
        // Every mismatch is counted, but only the first five are reported.
        if (std::memcmp(got, expect(pos), itemsize) != 0 && mismatches++ < 5)
            ADD_FAILURE() << "element at " << format_list(pos) << " differs";
        // Marks each byte of the element just checked as expected to be written, offset by the
        // 3-byte lead.
        if (kind != OutKind::None)
            for (std::size_t i = 0; i < itemsize; ++i) covered[3 + static_cast<std::size_t>(off) + i] = 1;
    });
    // A byte outside every element that no longer holds GUARD means the node wrote outside the
    // region's elements, for example into the strided gaps or past the end. Only the first such
    // byte is reported.
    if (kind != OutKind::None) {
        for (std::size_t i = 0; i < mem.size(); ++i)
            if (!covered[i] && mem[i] != GUARD) {
                ADD_FAILURE() << "byte " << i << " outside the region was written";
                break;
            }
    }
}

Region random_region(std::mt19937_64& rng, const Shape& shape) {
    Region region;
    for (uint64_t e : shape) region.push_back(random_range(rng, e));
    return region;
}

Region full_region(const Shape& shape) {
    Region region;
    for (uint64_t e : shape) region.push_back({0, e});
    return region;
}

Shape random_shape(std::mt19937_64& rng, std::size_t min_ndim, std::size_t max_ndim) {
    // ndim is drawn from min_ndim to max_ndim inclusive. Each extent is 0 one time in ten and 1 to
    // 5 otherwise, so empty arrays come up often.
    Shape shape(min_ndim + rng() % (max_ndim - min_ndim + 1));
    for (uint64_t& e : shape) e = rng() % 10 == 0 ? 0 : 1 + rng() % 5;
    return shape;
}

// Reads the full region and several random ones, each in every out form.
void check_reads(std::mt19937_64& rng, const ArrayStorage& node, const Expect& expect, const std::string& what) {
    // Twelve reads per node: the full region and three random ones, each with no buffer, a C-order
    // buffer and a strided one.
    const Shape shape(node.shape().begin(), node.shape().end());
    std::vector<Region> regions{full_region(shape)};
    for (int i = 0; i < 3; ++i) regions.push_back(random_region(rng, shape));
    for (const Region& region : regions)
        for (OutKind kind : OUT_KINDS) check_read(node, region, expect, kind, what);
}

// Label for SCOPED_TRACE, so a failure names the node, the input shape, the dtype, the axis and
// the node's numeric parameter.
std::string describe(const char* node, const Shape& shape, const DtypeCase& dt, std::size_t axis, int64_t param) {
    return format("{} of {} {} axis {} param {}", node, format_list(shape), dt.name, axis, param);
}

// ---- Roll ---------------------------------------------------------------------

uint64_t euclid(int64_t shift, uint64_t n) {
    // Non-negative remainder of shift modulo n, in [0, n), with n = 0 mapping to 0. The 128-bit
    // arithmetic holds every int64 shift and every u64 n, such as shift INT64_MIN or n above
    // INT64_MAX. For shift -1 and n 5 the remainder is -1, so 4 is returned.
    if (n == 0) return 0;
    const __int128 r = static_cast<__int128>(shift) % static_cast<__int128>(n);
    return static_cast<uint64_t>(r < 0 ? r + n : r);
}

TEST(Roll, MatchesReference) {
    std::mt19937_64 rng(1);
    const auto dtypes = element_dtypes();
    // The extreme shifts check that normalising cannot overflow. 0, 7, 13 and -14 cover the no-op
    // case and shifts longer than any extent drawn here.
    const int64_t shifts[] = {0, 1, 2, -1, -3, 7, 13, -14, std::numeric_limits<int64_t>::min(),
                              std::numeric_limits<int64_t>::max()};
    for (int trial = 0; trial < 150; ++trial) {
        const DtypeCase& dt = dtypes[rng() % dtypes.size()];
        const Source src = make_source(rng, random_shape(rng, 1, 4), dt.dtype, rng() % 2 == 0);
        const std::size_t axis = rng() % src.shape.size();
        const int64_t shift = shifts[rng() % std::size(shifts)];
        const Roll node = Roll::create(src.any, shift, axis);
        const uint64_t n = src.shape[axis];
        // For every input, the stored shift must equal this remainder.
        const uint64_t s = euclid(shift, n);
        EXPECT_EQ(node.shift(), s);
        check_reads(
            rng, node,
            [&](const Index& pos) {
                Index idx = pos;
                // Output p holds input (p + n - s) % n: with n 5 and s 2, output 0 comes from
                // input 3 and output 2 from input 0. Adding n first keeps the sum non-negative. n
                // is never 0 here, because an empty axis yields no positions.
                idx[axis] = (pos[axis] + n - s) % n;
                return src.at(idx);
            },
            describe("roll", src.shape, dt, axis, shift));
    }
}

TEST(Roll, StoredShift) {
    struct Case {
        int64_t shift;
        uint64_t n;
        uint64_t stored;
    };
    // Worked remainders: -1 mod 5 is 4, 7 mod 5 is 2, INT64_MIN mod 5 is 2, INT64_MIN mod 2^63 is
    // 0, and -1 modulo the largest u64 is that value minus 1, which needs the full u64 range.
    const Case cases[] = {{2, 5, 2}, {-1, 5, 4}, {7, 5, 2}, {-10, 5, 0}, {5, 5, 0}, {3, 0, 0},
                          {std::numeric_limits<int64_t>::min(), 5, 2},
                          {std::numeric_limits<int64_t>::min(), uint64_t{1} << 63, 0},
                          {-1, std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max() - 1}};
    for (const Case& c : cases) EXPECT_EQ(normalize_roll_shift(c.shift, c.n), c.stored) << c.shift << " " << c.n;
}

TEST(Roll, ReadPlan) {
    std::mt19937_64 rng(2);
    const Source src = make_source(rng, {3, 5}, U32);
    struct Case {
        int64_t shift;
        Range request;
        std::vector<Range> reads;  // the rolled axis of each input read
        bool forwarded;            // one read with the caller's buffer
    };
    // Rolled axis of length 5 with shift 2: outputs 0..2 come from inputs 3..5 and outputs 2..5
    // from inputs 0..3, so a full request reads the wrapped piece first. Request {1, 3} maps
    // output 1 to input 4 and output 2 to input 0, giving reads {4, 5} and {0, 1}. Shift -1 is
    // stored as 4.
    const Case cases[] = {
        {2, {0, 5}, {{3, 5}, {0, 3}}, false},
        {2, {2, 5}, {{0, 3}}, true},   // starts at the shift: input index 0
        {2, {0, 2}, {{3, 5}}, true},   // ends at the shift: the wrapped region
        {2, {1, 3}, {{4, 5}, {0, 1}}, false},
        {0, {0, 5}, {{0, 5}}, true},
        {10, {1, 4}, {{1, 4}}, true},  // a multiple of n forwards unchanged
        {-1, {0, 5}, {{1, 5}, {0, 1}}, false},
    };
    for (const Case& c : cases) {
        for (bool with_out : {false, true}) {
            Probed p = probe(src);
            const Roll node = Roll::create(p.any, c.shift, 1);
            // The row range {1, 3} on the other axis passes through unchanged into every input
            // read.
            const Region region{{1, 3}, c.request};
            Bytes mem(2 * 5 * 4);
            // A 2 × 5 buffer of u32 with a 20-byte row pitch, wide enough for every request here.
            StridedBuf out = StridedBuf::view_mut(mem.data(), mem.size(), Strides{20, 4});
            ReadContext ctx;
            node.read_data(region, ctx, with_out ? &out : nullptr);
            ASSERT_EQ(p.log->size(), c.reads.size()) << c.shift << " " << c.request.begin;
            for (std::size_t i = 0; i < c.reads.size(); ++i) {
                EXPECT_EQ((*p.log)[i].index, (Region{{1, 3}, c.reads[i]}));
                // Every read writes into the output, except a forwarded read
                // without a caller buffer.
                EXPECT_EQ((*p.log)[i].had_out, !c.forwarded || with_out);
            }
        }
    }
    // A crossing request with an empty other axis reads nothing.
    Probed p = probe(src);
    const Roll node = Roll::create(p.any, 2, 1);
    ReadContext ctx;
    // Axis 0 is empty while axis 1 crosses the wrap; the node must issue no input read at all.
    node.read_data(Region{{1, 1}, {0, 5}}, ctx, nullptr);
    EXPECT_TRUE(p.log->empty());
}

// ---- Tile ---------------------------------------------------------------------

TEST(Tile, MatchesReference) {
    std::mt19937_64 rng(3);
    const auto dtypes = element_dtypes();
    for (int trial = 0; trial < 150; ++trial) {
        const DtypeCase& dt = dtypes[rng() % dtypes.size()];
        const Source src = make_source(rng, random_shape(rng, 1, 4), dt.dtype, rng() % 2 == 0);
        const std::size_t axis = rng() % src.shape.size();
        const uint64_t repeats = rng() % 5;
        // Half the time the input lends pool copies instead of views.
        Probed p = probe(src, owned_reads(rng() % 2 == 0));
        const Tile node = Tile::create(p.any, repeats, axis);
        const uint64_t n = src.shape[axis];
        check_reads(
            rng, node,
            [&](const Index& pos) {
                Index idx = pos;
                // Along the tiled axis, output p is input p % n. With repeats 0 or n 0 the axis is
                // empty, so this is never called.
                idx[axis] = pos[axis] % n;
                return src.at(idx);
            },
            describe("tile", src.shape, dt, axis, static_cast<int64_t>(repeats)));
    }
}

TEST(Tile, ReadPlan) {
    std::mt19937_64 rng(4);
    const Source src = make_source(rng, {2, 4}, F32);
    struct Case {
        uint64_t repeats;
        Range request;
        std::vector<Range> reads;
        std::vector<bool> had_out;
    };
    // The input axis has length 4, so copy k covers outputs 4k..4k+4. {5, 7} is 1..3 of copy 1,
    // one forwarded read. {3, 5} crosses into copy 1 and takes two reads, each handed an output
    // buffer. {3, 13} spans many copies yet reads the source only once.
    const Case cases[] = {
        {3, {5, 7}, {{1, 3}}, {false}},                    // inside one copy: forwarded
        {3, {3, 5}, {{3, 4}, {0, 1}}, {true, true}},       // across one boundary: two reads into the output
        {3, {1, 5}, {{1, 4}, {0, 1}}, {true, true}},       // exactly n elements from inside a copy
        {4, {3, 13}, {{0, 4}}, {false}},                   // many copies: the source once
        {3, {0, 12}, {{0, 4}}, {false}},                   // head a whole copy, no tail
        {1, {0, 4}, {{0, 4}}, {false}},
        {0, {0, 0}, {}, {}},
    };
    for (const Case& c : cases) {
        Probed p = probe(src);
        const Tile node = Tile::create(p.any, c.repeats, 1);
        ReadContext ctx;
        // No caller buffer is passed, so any had_out that is true means the node supplied its own
        // buffer.
        node.read_data(Region{{0, 2}, c.request}, ctx, nullptr);
        ASSERT_EQ(p.log->size(), c.reads.size()) << c.request.begin << ".." << c.request.end;
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            EXPECT_EQ((*p.log)[i].index, (Region{{0, 2}, c.reads[i]}));
            EXPECT_EQ((*p.log)[i].had_out, c.had_out[i]);
        }
    }
}

TEST(Tile, CreateErrors) {
    std::mt19937_64 rng(5);
    // Seven axes plus the one used internally stay within the limit of 8, so this builds and axis
    // 6 becomes 2.
    const Source seven = make_source(rng, Shape(7, 1), U8);
    EXPECT_NO_THROW(Tile::create(seven.any, 2, 6));
    EXPECT_EQ(Tile::create(seven.any, 2, 6).shape()[6], 2u);
    const Source eight = make_source(rng, Shape(8, 1), U8);
    const Source zeros = make_source(rng, {0, 3}, U16);
    const Source wide = make_source(rng, {1, 1u << 20}, U32);
    struct Case {
        const Source* src;
        uint64_t repeats;
        std::size_t axis;
        std::string message;
    };
    // zeros overflows in the extent itself: 3 × 2^63. wide overflows only with the itemsize: 2^20
    // × 2^42 = 2^62 elements fits in u64, but 4 bytes each make 2^64.
    const Case cases[] = {
        {&eight, 2, 0, "tile requires ndim < NDIM_MAX (8); got 8 (one extra axis is used internally during reads)"},
        {&zeros, 2, 2, "tile axis 2 is out of bounds for array with ndim 2"},
        {&zeros, uint64_t{1} << 63, 1, "tile overflow: shape[1] (3) * repeats (9223372036854775808) exceeds u64"},
        {&wide, uint64_t{1} << 42, 1,
         "shape has overflowed u64 product with itemsize 4: [1, 4611686018427387904]"},
    };
    for (const Case& c : cases) {
        // Count taken before the failing create; if it is equal afterwards, create kept no
        // reference to the input once it threw.
        const long before = c.src->any.shared_storage().use_count();
        expect_error([&] { Tile::create(c.src->any, c.repeats, c.axis); }, ErrorKind::InvalidShapeOperation,
                     c.message);
        EXPECT_EQ(c.src->any.shared_storage().use_count(), before) << "the input was not released";
    }
}

TEST(Tile, Spec) {
    std::mt19937_64 rng(6);
    const Source src = make_source(rng, {3, 4, 5}, U8);
    // Block {2, 3, 4} with axes 0 and 1 fixed, cost 2.5 and scale order {2, 1, 0}. This replaces
    // whatever the leaf reports.
    Probed p = probe(src, with_spec(dynamic_spec({2, 3, 4}, {true, true, false}, 2.5f, {2, 1, 0})));
    const Tile node = Tile::create(p.any, 3, 1);
    EXPECT_EQ(format_list(node.shape()), "[3, 12, 5]");
    const ArraySpec spec = node.spec();
    EXPECT_EQ(spec.storage_tag, 0);
    EXPECT_EQ(spec.static_part, p.any.cached_spec().static_part);
    // The tiled axis's block becomes the whole output axis, 4 × 3 = 12. Its fixed bit is cleared
    // (0b011 becomes 0b001), and it moves to the front of the scale order ([2, 1, 0] becomes [1,
    // 2, 0]). The cost and the other axes are kept.
    EXPECT_EQ(spec.dynamic_part->block_shape.debug(), "[2, 12, 4]");
    EXPECT_EQ(spec.dynamic_part->block_shape_fixed_dims, (DimBitmap{0b001, 3}));
    EXPECT_EQ(spec.dynamic_part->read_cost, 2.5f);
    EXPECT_EQ(format_list(spec.dynamic_part->read_shape_scale_order.span()), "[1, 2, 0]");
    // No copies: an empty axis with block extent 1.
    EXPECT_EQ(Tile::create(p.any, 0, 1).spec().dynamic_part->block_shape.debug(), "[2, 1, 4]");
    EXPECT_EQ(node.info().name(), "Tile");
}

// ---- Repeat -------------------------------------------------------------------

TEST(Repeat, MatchesReference) {
    std::mt19937_64 rng(7);
    const auto dtypes = element_dtypes();
    for (int trial = 0; trial < 150; ++trial) {
        const DtypeCase& dt = dtypes[rng() % dtypes.size()];
        const Source src = make_source(rng, random_shape(rng, 1, 4), dt.dtype, rng() % 2 == 0);
        const std::size_t axis = rng() % src.shape.size();
        const uint64_t repeats = rng() % 5;
        Probed p = probe(src, owned_reads(rng() % 2 == 0));
        const Repeat node = Repeat::create(p.any, repeats, axis);
        check_reads(
            rng, node,
            [&](const Index& pos) {
                Index idx = pos;
                // Along the axis, output p is input p / repeats: with 4 repeats, outputs 4..7 all
                // come from input 1. With repeats 0 the axis is empty, so no division by zero
                // occurs here.
                idx[axis] = pos[axis] / repeats;
                return src.at(idx);
            },
            describe("repeat", src.shape, dt, axis, static_cast<int64_t>(repeats)));
    }
}

TEST(Repeat, ReadPlan) {
    std::mt19937_64 rng(8);
    const Source src = make_source(rng, {3}, U16);
    struct Case {
        uint64_t repeats;
        Range request;
        std::vector<Range> reads;
    };
    // With 4 repeats, output p needs input p / 4. {5, 11} covers inputs 1 and 2 (5 / 4 = 1, 10 / 4
    // = 2), hence one read {1, 3}; {1, 8} needs inputs 0 and 1. No read is handed a buffer: each
    // source element is read once and then spread.
    const Case cases[] = {
        {4, {5, 11}, {{1, 3}}},  // the worked example: each element read once
        {4, {5, 7}, {{1, 2}}},   // inside one element's repetitions
        {4, {4, 12}, {{1, 3}}},  // whole groups
        {4, {1, 8}, {{0, 2}}},   // mid-group start, group-boundary end
        {1, {0, 3}, {{0, 3}}},
        {0, {0, 0}, {}},
    };
    for (const Case& c : cases) {
        Probed p = probe(src);
        const Repeat node = Repeat::create(p.any, c.repeats, 0);
        // Reading with no buffer also checks the values, so a plan that read the right range but
        // spread it wrongly still fails.
        check_read(
            node, Region{c.request}, [&](const Index& pos) { return src.at({pos[0] / c.repeats}); }, OutKind::None,
            "plan");
        ASSERT_EQ(p.log->size(), c.reads.size());
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            EXPECT_EQ((*p.log)[i].index, Region{c.reads[i]});
            EXPECT_FALSE((*p.log)[i].had_out);
        }
    }
}

TEST(Repeat, CreateErrors) {
    std::mt19937_64 rng(9);
    const Source eight = make_source(rng, Shape(8, 1), U8);
    const Source zeros = make_source(rng, {0, 3}, U16);
    const Source wide = make_source(rng, {1, 1u << 20}, U32);
    struct Case {
        const Source* src;
        uint64_t repeats;
        std::size_t axis;
        std::string message;
    };
    // The same checks as Tile, worded for repeat, with the same overflow sums: 3 × 2^63, and 2^62
    // elements × 4 bytes.
    const Case cases[] = {
        {&eight, 2, 0, "repeat requires ndim < NDIM_MAX (8); got 8 (one extra axis is used internally during reads)"},
        {&zeros, 2, 5, "repeat axis 5 is out of bounds for array with ndim 2"},
        {&zeros, uint64_t{1} << 63, 1, "repeat overflow: shape[1] (3) * repeats (9223372036854775808) exceeds u64"},
        {&wide, uint64_t{1} << 42, 1,
         "shape has overflowed u64 product with itemsize 4: [1, 4611686018427387904]"},
    };
    for (const Case& c : cases) {
        expect_error([&] { Repeat::create(c.src->any, c.repeats, c.axis); }, ErrorKind::InvalidShapeOperation,
                     c.message);
    }
}

TEST(Repeat, Spec) {
    std::mt19937_64 rng(10);
    struct Case {
        uint64_t extent;
        uint32_t block;
        uint64_t repeats;
        uint32_t expected;
    };
    // The block along the repeated axis is block × repeats, at most extent × repeats: 3 × 5 = 15,
    // while block 8 over an axis of 4 gives 4 × 5 = 20. An empty result axis gives 1, and 2^30 ×
    // 2^40 saturates at UINT32_MAX.
    const Case cases[] = {
        {4, 3, 5, 15},                                  // each block grows by the count
        {4, 8, 5, 20},                                  // capped at the whole axis
        {0, 3, 7, 1},                                   // an empty axis
        {4, 3, 0, 1},                                   // no repetitions
        {1, 1u << 30, uint64_t{1} << 40, UINT32_MAX},  // both saturated
    };
    for (const Case& c : cases) {
        const Source src = make_source(rng, {2, c.extent}, U8);
        Probed p = probe(src, with_spec(dynamic_spec({2, c.block}, {true, false}, 1.5f, {1, 0})));
        const Repeat node = Repeat::create(p.any, c.repeats, 1);
        const ArraySpec spec = node.spec();
        EXPECT_EQ(spec.dynamic_part->block_shape[1], c.expected) << c.repeats;
        EXPECT_EQ(spec.dynamic_part->block_shape[0], 2u);
        EXPECT_EQ(spec.dynamic_part->block_shape_fixed_dims, (DimBitmap{0b01, 2}));  // kept, unlike Tile
        EXPECT_EQ(format_list(spec.dynamic_part->read_shape_scale_order.span()), "[1, 0]");
        EXPECT_EQ(spec.dynamic_part->read_cost, 1.5f);
        EXPECT_EQ(spec.static_part, p.any.cached_spec().static_part);
        EXPECT_EQ(spec.storage_tag, 0);
    }
    const Source src = make_source(rng, {2}, U8);
    EXPECT_EQ(Repeat::create(src.any, 2, 0).info().name(), "Repeat");
}

// ---- Tile and Repeat into the memory they read ------------------------------

TEST(TileRepeat, OutBufferOverTheSourceMemory) {
    // The caller's buffer is the memory the input lends: the copies must
    // not read elements they already overwrote.
    for (int which = 0; which < 2; ++which) {
        // 48 bytes: four u32 values 100..103 followed by room for twelve outputs. The one vector
        // is both the leaf's memory and the caller buffer.
        auto bytes = std::make_shared<Bytes>(12 * 4);
        for (std::size_t i = 0; i < 4; ++i) {
            const uint32_t v = 100 + static_cast<uint32_t>(i);
            std::memcpy(bytes->data() + 4 * i, &v, 4);
        }
        const Source src = make_source_over(bytes, 0, {4}, U32, {4});
        std::vector<uint32_t> expected;
        Region region;
        std::optional<Tile> tile;
        std::optional<Repeat> repeat;
        const ArrayStorage* node;
        if (which == 0) {
            tile.emplace(Tile::create(src.any, 3, 0));
            node = &*tile;
            // Tile starting at output 1: output 0 lands on source element 0 but holds 101, while
            // output 3 still needs 100 from there. The expected value is 100 + j % 4 for j from 1.
            region = {{1, 12}};
            for (uint64_t j = 1; j < 12; ++j) expected.push_back(100 + static_cast<uint32_t>(j % 4));
        } else {
            repeat.emplace(Repeat::create(src.any, 3, 0));
            node = &*repeat;
            region = {{0, 12}};
            // Repeat three times: output 1 lands on source element 1 but holds 100, while outputs
            // 3..5 still need 101 from there.
            for (uint64_t j = 0; j < 12; ++j) expected.push_back(100 + static_cast<uint32_t>(j / 3));
        }
        // The caller buffer starts at the source's first byte and uses the same 4-byte pitch.
        StridedBuf out = StridedBuf::view_mut(bytes->data(), bytes->size(), Strides{4});
        ReadContext ctx;
        node->read_data(region, ctx, &out);
        std::vector<uint32_t> got(expected.size());
        std::memcpy(got.data(), bytes->data(), got.size() * 4);
        EXPECT_EQ(got, expected) << (which == 0 ? "tile" : "repeat");
    }
}

// ---- Concatenate --------------------------------------------------------------

TEST(Concatenate, MatchesReference) {
    std::mt19937_64 rng(11);
    const auto dtypes = element_dtypes();
    for (int trial = 0; trial < 150; ++trial) {
        const DtypeCase& dt = dtypes[rng() % dtypes.size()];
        const Shape base = random_shape(rng, 1, 4);
        const std::size_t axis = rng() % base.size();
        // Sometimes more than 32 inputs: the first is found by binary search.
        const std::size_t count = trial % 10 == 0 ? 33 + rng() % 10 : 1 + rng() % 5;
        std::vector<Source> sources;
        std::vector<Array<ArrayStorageAny>> inputs;
        std::vector<uint64_t> starts;
        uint64_t total = 0;
        for (std::size_t i = 0; i < count; ++i) {
            Shape s = base;
            s[axis] = rng() % 4;
            sources.push_back(make_source(rng, s, dt.dtype, rng() % 2 == 0));
            inputs.push_back(arr(sources.back()));
            // starts holds each input's first output position along the axis; total ends up as the
            // joined extent.
            starts.push_back(total);
            total += s[axis];
        }
        const Concatenate node = Concatenate::create(std::move(inputs), axis);
        EXPECT_EQ(node.shape()[axis], total);
        check_reads(
            rng, node,
            [&](const Index& pos) {
                // Walks back from the last input to the last one that starts at or before pos and
                // is not empty, then shifts pos into that input's coordinates. Extents 2, 0 and 3
                // give starts 0, 2 and 2, so position 3 maps to element 1 of the third input.
                std::size_t i = count;
                while (starts[i - 1] > pos[axis] || sources[i - 1].shape[axis] == 0) --i;
                Index idx = pos;
                idx[axis] -= starts[i - 1];
                return sources[i - 1].at(idx);
            },
            describe("concatenate", base, dt, axis, static_cast<int64_t>(count)));
    }
}

TEST(Concatenate, ReadPlan) {
    std::mt19937_64 rng(12);
    // The worked example: joined extents 3, 0 and 4.
    std::vector<Source> sources;
    std::vector<Probed> probes;
    std::vector<Array<ArrayStorageAny>> inputs;
    for (uint64_t e : {3, 0, 4}) {
        sources.push_back(make_source(rng, {1, e}, F64));
        probes.push_back(probe(sources.back()));
        inputs.push_back(Array<ArrayStorageAny>(probes.back().any));
    }
    const Concatenate node = Concatenate::create(std::move(inputs), 1);
    // End offsets are running sums of the joined extents 3, 0 and 4; the empty input repeats the
    // previous end.
    EXPECT_EQ(format_list(node.end_offsets()), "[3, 3, 7]");
    struct Case {
        Range request;
        std::vector<std::vector<Range>> reads;  // per input
        std::vector<std::size_t> view_offsets;  // per read, in elements from the output start
    };
    // {2, 5} touches all three inputs: element 2 of input 0, an empty read of input 1, and
    // elements 0..2 of input 2. {3, 4} starts at 3, which is the end of both input 0 and the empty
    // input 1, so only input 2 is read. {2, 2} reads nothing.
    const Case cases[] = {
        {{2, 5}, {{{2, 3}}, {{0, 0}}, {{0, 2}}}, {0, 1, 1}},
        {{4, 6}, {{}, {}, {{1, 3}}}, {0}},
        {{3, 4}, {{}, {}, {{0, 1}}}, {0}},  // an empty input never starts the walk
        {{0, 3}, {{{0, 3}}, {}, {}}, {0}},
        {{2, 2}, {{}, {}, {}}, {}},
    };
    for (const Case& c : cases) {
        for (const Probed& p : probes) p.log->clear();
        Bytes mem(7 * 8 + 8);
        // The row pitch equals the request's width in bytes, so the caller buffer is in C order
        // and each input's piece is one contiguous run.
        const int64_t row = static_cast<int64_t>(c.request.end - c.request.begin) * 8;
        StridedBuf out = StridedBuf::view_mut(mem.data(), mem.size(), Strides{row, 8});
        ReadContext ctx;
        node.read_data(Region{{0, 1}, c.request}, ctx, &out);
        std::size_t k = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_EQ(probes[i].log->size(), c.reads[i].size()) << c.request.begin << " input " << i;
            for (std::size_t j = 0; j < c.reads[i].size(); ++j) {
                const ReadLog& log = (*probes[i].log)[j];
                EXPECT_EQ(log.index, (Region{{0, 1}, c.reads[i][j]}));
                ASSERT_TRUE(log.had_out);
                // Contiguous pieces: a view of exactly the piece, C-order strides.
                const uint64_t len = c.reads[i][j].end - c.reads[i][j].begin;
                EXPECT_EQ(log.out_len, len * 8);
                EXPECT_EQ(log.out_strides, (Strides{static_cast<int64_t>(len * 8), 8}));
                ++k;
            }
        }
        // Only the number of reads is compared with view_offsets; the offsets themselves are not
        // checked.
        EXPECT_EQ(k, c.view_offsets.size());
    }
    // Through a strided caller buffer each input gets the rest of the buffer
    // with the output's strides.
    for (const Probed& p : probes) p.log->clear();
    Bytes mem(7 * 16);
    // An element pitch of 16 for 8-byte elements is not contiguous, so the pieces cannot be handed
    // out as plain runs.
    StridedBuf out = StridedBuf::view_mut(mem.data(), mem.size(), Strides{112, 16});
    ReadContext ctx;
    node.read_data(Region{{0, 1}, {2, 5}}, ctx, &out);
    ASSERT_EQ(probes[2].log->size(), 1u);
    EXPECT_EQ((*probes[2].log)[0].out_strides, (Strides{112, 16}));
    // For request {2, 5}, input 2's piece starts at output element 1, 16 bytes in, so it is given
    // the remaining 96 bytes.
    EXPECT_EQ((*probes[2].log)[0].out_len, mem.size() - 16);
}

TEST(Concatenate, CreateErrors) {
    std::mt19937_64 rng(13);
    const Source a = make_source(rng, {2, 3}, F32);
    const Source b = make_source(rng, {4, 5}, F32);
    const Source c = make_source(rng, {2, 7}, F32);
    const Source d = make_source(rng, {2, 3}, F64);
    const Source e = make_source(rng, {2}, F32);
    const Source huge = make_source(rng, {0, 1}, U8);
    Probed huge_axis = probe(huge);
    struct Case {
        std::vector<const Source*> inputs;
        std::size_t axis;
        ErrorKind kind;
        std::string message;
    };
    // Checks run in order: the count, the axis, then each input's shape and dtype against the
    // running shape. For a, c, b the running shape is [2, 3 + 7] = [2, 10] when b is reached.
    const Case cases[] = {
        {{}, 0, ErrorKind::InvalidShapeOperation, "cannot concatenate zero arrays"},
        {{&a, &b}, 2, ErrorKind::InvalidShapeOperation, "concat axis 2 out of bounds for arrays with ndim 2"},
        {{&a, &b}, 0, ErrorKind::InvalidShapeOperation, "cannot stack arrays of different shapes: [2, 3] != [4, 5]"},
        // The running shape carries the joined extents of the inputs before.
        {{&a, &c, &b}, 1, ErrorKind::InvalidShapeOperation,
         "cannot stack arrays of different shapes: [2, 10] != [4, 5]"},
        {{&a, &d}, 1, ErrorKind::UnsupportedDtype, "cannot stack arrays of different dtypes: f32 != f64"},
        {{&a, &e}, 0, ErrorKind::InvalidShapeOperation, "cannot stack arrays of different shapes: [2, 3] != [2]"},
    };
    for (const Case& cs : cases) {
        std::vector<Array<ArrayStorageAny>> inputs;
        for (const Source* s : cs.inputs) inputs.push_back(arr(*s));
        expect_error([&] { Concatenate::create(std::move(inputs), cs.axis); }, cs.kind, cs.message);
        // A use count of 1 after the throw means the moved-in inputs were all released and only
        // the Source still holds its leaf.
        for (const Source* s : cs.inputs) EXPECT_EQ(s->any.shared_storage().use_count(), 1) << cs.message;
    }
    // A joined extent whose sum overflows (another axis is 0, so each input
    // alone is fine) is refused.
    (void)huge_axis;
    std::vector<Array<ArrayStorageAny>> big;
    for (int i = 0; i < 2; ++i) {
        // Each Tile is [0, 2^63] and valid alone, since its element count is 0; two of them joined
        // on axis 1 sum to 2^64.
        Tile t = Tile::create(huge.any, uint64_t{1} << 63, 1);
        big.push_back(Array<ArrayStorageAny>(any_of(std::make_shared<const Tile>(std::move(t)))));
    }
    expect_error([&] { Concatenate::create(std::move(big), 1); }, ErrorKind::InvalidShapeOperation,
                 "shape has overflowed u64 product with itemsize 1: [0, 9223372036854775808]");
}

TEST(Concatenate, SpecAndInfo) {
    std::mt19937_64 rng(14);
    const Source s = make_source(rng, {2, 3}, U8);
    std::vector<Array<ArrayStorageAny>> inputs;
    // Three blocks {2, 4}, {2, 8} and {1, 8}. The expected block [2, 8] equals the largest extent
    // on each axis, and the expected bitmap 0 equals the AND of 0b11, 0b01 and 0b10.
    const ArraySpecDynamic specs[] = {dynamic_spec({2, 4}, {true, true}, 1.0f, {1, 0}),
                                      dynamic_spec({2, 8}, {true, false}, 3.0f, {0, 1}),
                                      dynamic_spec({1, 8}, {false, true}, 3.0f, {1, 0})};
    for (const ArraySpecDynamic& d : specs) inputs.push_back(Array<ArrayStorageAny>(probe(s, with_spec(d)).any));
    const Concatenate node = Concatenate::create(std::move(inputs), 1);
    const ArraySpec spec = node.spec();
    EXPECT_EQ(spec.storage_tag, 0);
    EXPECT_EQ(spec.dynamic_part->block_shape.debug(), "[2, 8]");
    EXPECT_EQ(spec.dynamic_part->block_shape_fixed_dims, (DimBitmap{0b00, 2}));
    EXPECT_EQ(spec.dynamic_part->read_cost, 4.0f);
    EXPECT_EQ(format_list(spec.dynamic_part->read_shape_scale_order.span()), "[0, 1]");  // the first of the costliest
    const ArrayStorageInfo info = node.info();
    EXPECT_EQ(info.name(), "Concatenate");
    EXPECT_EQ(info.form(), 1);
    // One input entry per joined array.
    EXPECT_EQ(info.inputs().size(), 3u);
}

// ---- Stack --------------------------------------------------------------------

TEST(Stack, MatchesReference) {
    std::mt19937_64 rng(15);
    const auto dtypes = element_dtypes();
    for (int trial = 0; trial < 150; ++trial) {
        const DtypeCase& dt = dtypes[rng() % dtypes.size()];
        const Shape shape = random_shape(rng, 0, 3);
        // The new axis can go anywhere from 0 to ndim inclusive, including after the last axis.
        const std::size_t axis = rng() % (shape.size() + 1);
        const std::size_t count = 1 + rng() % 4;
        std::vector<Source> sources;
        std::vector<Array<ArrayStorageAny>> inputs;
        for (std::size_t i = 0; i < count; ++i) {
            sources.push_back(make_source(rng, shape, dt.dtype, rng() % 2 == 0));
            inputs.push_back(arr(sources.back()));
        }
        const Stack node = Stack::create(std::move(inputs), axis);
        ASSERT_EQ(node.shape().size(), shape.size() + 1);
        EXPECT_EQ(node.shape()[axis], count);
        check_reads(
            rng, node,
            [&](const Index& pos) {
                Index idx = pos;
                // Dropping the new axis from pos gives the index into the input that pos[axis]
                // selects.
                idx.erase(idx.begin() + static_cast<std::ptrdiff_t>(axis));
                return sources[pos[axis]].at(idx);
            },
            describe("stack", shape, dt, axis, static_cast<int64_t>(count)));
    }
}

TEST(Stack, WorkedExampleSpecAndPlan) {
    std::mt19937_64 rng(16);
    const Source s = make_source(rng, {2, 5}, U32);
    std::vector<Probed> probes;
    std::vector<Array<ArrayStorageAny>> inputs;
    for (int i = 0; i < 3; ++i) {
        // Three probes over one Source, each reporting block {2, 4}, nothing fixed, cost 1 and
        // order {1, 0}.
        probes.push_back(probe(s, with_spec(dynamic_spec({2, 4}, {false, false}, 1.0f, {1, 0}))));
        inputs.push_back(Array<ArrayStorageAny>(probes.back().any));
    }
    const Stack node = Stack::create(std::move(inputs), 1);
    EXPECT_EQ(format_list(node.shape()), "[2, 3, 5]");
    const ArraySpec spec = node.spec();
    // The new axis gets block extent 1 and no fixed bit. In the scale order, old axis 1 is
    // renumbered to 2, and the new axis 1 comes last.
    EXPECT_EQ(spec.dynamic_part->block_shape.debug(), "[2, 1, 4]");
    EXPECT_EQ(spec.dynamic_part->block_shape_fixed_dims, (DimBitmap{0, 3}));
    EXPECT_EQ(format_list(spec.dynamic_part->read_shape_scale_order.span()), "[2, 0, 1]");
    EXPECT_EQ(spec.dynamic_part->read_cost, 2.0f);
    EXPECT_EQ(node.info().form(), 1);

    ReadContext ctx;
    // Request {1, 3} on the stacked axis selects inputs 1 and 2 only; each is read over its full
    // {0, 2} × {0, 5}.
    node.read_data(Region{{0, 2}, {1, 3}, {0, 5}}, ctx, nullptr);
    EXPECT_TRUE(probes[0].log->empty());
    for (int i = 1; i < 3; ++i) {
        ASSERT_EQ(probes[i].log->size(), 1u);
        // The node's own output is [2, 2, 5] u32 in C order, strides {40, 20, 4}; dropping the
        // stacked axis leaves the {40, 4} each input is handed.
        const ReadLog& log = (*probes[i].log)[0];
        EXPECT_EQ(log.index, (Region{{0, 2}, {0, 5}}));
        // Leading extent 2: not contiguous, the output's strides without the new axis.
        EXPECT_EQ(log.out_strides, (Strides{40, 4}));
    }
    // At axis 0 every input's part is one contiguous piece.
    std::vector<Probed> front;
    std::vector<Array<ArrayStorageAny>> front_inputs;
    for (int i = 0; i < 2; ++i) {
        front.push_back(probe(s));
        front_inputs.push_back(Array<ArrayStorageAny>(front.back().any));
    }
    const Stack at0 = Stack::create(std::move(front_inputs), 0);
    // Output extents are [2, 1, 3] of u32, so each input's slice is a 1 × 3 block of 12 contiguous
    // bytes with strides {12, 4}.
    at0.read_data(Region{{0, 2}, {1, 2}, {1, 4}}, ctx, nullptr);
    for (const Probed& p : front) {
        ASSERT_EQ(p.log->size(), 1u);
        EXPECT_EQ((*p.log)[0].out_strides, (Strides{12, 4}));
        EXPECT_EQ((*p.log)[0].out_len, 12u);
    }
    // An empty request reads nothing.
    for (const Probed& p : front) p.log->clear();
    at0.read_data(Region{{0, 2}, {1, 1}, {1, 4}}, ctx, nullptr);
    for (const Probed& p : front) EXPECT_TRUE(p.log->empty());
}

TEST(Stack, CreateErrors) {
    std::mt19937_64 rng(17);
    const Source a = make_source(rng, {2, 3}, F32);
    const Source b = make_source(rng, {3, 2}, F32);
    const Source d = make_source(rng, {2, 3}, F64);
    const Source seven = make_source(rng, Shape(7, 1), U8);
    const Source eight = make_source(rng, Shape(8, 1), U8);
    struct Case {
        std::vector<const Source*> inputs;
        std::size_t axis;
        ErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {{}, 0, ErrorKind::InvalidShapeOperation, "cannot stack zero arrays"},
        {{&a, &a, &b}, 0, ErrorKind::InvalidShapeOperation, "cannot stack arrays of different shapes: [2, 3] != [3, 2]"},
        {{&a, &d}, 0, ErrorKind::UnsupportedDtype, "cannot stack arrays of different dtypes: f32 != f64"},
        // Shapes and dtypes are checked before the axis.
        {{&a, &d}, 5, ErrorKind::UnsupportedDtype, "cannot stack arrays of different dtypes: f32 != f64"},
        {{&a}, 3, ErrorKind::InvalidShapeOperation, "axis out of bounds: axis 3 >= array ndim 2"},
        {{&eight}, 0, ErrorKind::TooManyDimensions, "Too many dimensions: 9 (max=8)"},
    };
    for (const Case& cs : cases) {
        std::vector<Array<ArrayStorageAny>> inputs;
        for (const Source* s : cs.inputs) inputs.push_back(arr(*s));
        expect_error([&] { Stack::create(std::move(inputs), cs.axis); }, cs.kind, cs.message);
    }
    std::vector<Array<ArrayStorageAny>> inputs{arr(seven)};
    // Seven axes plus one added at the end reach exactly the limit of 8.
    EXPECT_EQ(Stack::create(std::move(inputs), 7).shape().size(), 8u);
}

TEST(Stack, BitmapInsert) {
    // Inserting a cleared bit at position p keeps the bits below p and shifts the rest up. 0b101
    // at 1 gives 0b1001, at 3 (the end) gives 0b0101, and seven set bits at 0 give 0b11111110.
    EXPECT_EQ(dim_bitmap_insert_cleared(DimBitmap{0b101, 3}, 1), (DimBitmap{0b1001, 4}));
    EXPECT_EQ(dim_bitmap_insert_cleared(DimBitmap{0b101, 3}, 3), (DimBitmap{0b0101, 4}));
    EXPECT_EQ(dim_bitmap_insert_cleared(DimBitmap{0b1111111, 7}, 0), (DimBitmap{0b11111110, 8}));
    // Panics when the position is past the length (3 into 2 bits) or when the result would exceed
    // 8 bits.
    EXPECT_THROW(dim_bitmap_insert_cleared(DimBitmap{0, 2}, 3), Panic);
    EXPECT_THROW(dim_bitmap_insert_cleared(DimBitmap{0, 8}, 0), Panic);
}

// ---- Where --------------------------------------------------------------------

TEST(Where, MatchesReference) {
    std::mt19937_64 rng(18);
    for (const DtypeCase& dt : element_dtypes()) {
        for (int trial = 0; trial < 25; ++trial) {
            // A long 1-D run now and then, for whole blocks and a remainder.
            const Shape shape = trial == 0 ? Shape{100} : random_shape(rng, 0, 4);
            const Source cond = make_condition(rng, shape, trial % 3 == 1);
            const Source x = make_source(rng, shape, dt.dtype, trial % 4 == 2);
            const Source y = make_source(rng, shape, dt.dtype, trial % 5 == 3);
            // IntoType<bool> turns the bool leaf into the condition input that Where::create
            // takes.
            const Where node = Where::create(IntoType<bool>::create(cond.any), x.any, y.any);
            check_reads(
                rng, node, [&](const Index& pos) { return *cond.at(pos) != 0 ? x.at(pos) : y.at(pos); },
                format("where {} {}", dt.name, format_list(shape)));
        }
    }
}

TEST(Where, ConditionBytesAreTrueWhenNonZero) {
    // Every loop form (typed contiguous, typed strided, byte copy) reads
    // 0 as false and 1, 2 and 255 as true.
    const uint8_t bytes[] = {0, 1, 2, 255};
    for (const DtypeCase& dt : element_dtypes()) {
        for (bool gapped : {false, true}) {
            // Reseeded on every pass, so every dtype and layout get the same data.
            std::mt19937_64 rng(19);
            const Shape shape{64};
            Source cond = make_source(rng, shape, BOOL, gapped);
            // Writes through the leaf's own memory: element i gets byte i % 4 of the table, so it
            // is false exactly when i is a multiple of 4.
            for (std::size_t i = 0; i < 64; ++i) *const_cast<uint8_t*>(cond.at({i})) = bytes[i % 4];
            const Source x = make_source(rng, shape, dt.dtype);
            const Source y = make_source(rng, shape, dt.dtype);
            const Where node = Where::create(IntoType<bool>::create(cond.any), x.any, y.any);
            for (OutKind kind : OUT_KINDS)
                check_read(
                    node, full_region(shape), [&](const Index& pos) { return pos[0] % 4 == 0 ? y.at(pos) : x.at(pos); },
                    kind, format("{} gapped {}", dt.name, gapped));
        }
    }
}

TEST(Where, BlendRows) {
    struct Case {
        uint16_t itemsize, alignment;
        bool typed;
    };
    // Fixes which itemsize/alignment pairs get a typed row. Power-of-two sizes from 1 to 16 with
    // the listed alignments do. Sizes 12 and 3, and pairs such as {4, 1}, {2, 1} and {8, 2}, take
    // the byte-copy form.
    const Case cases[] = {{1, 1, true},  {2, 2, true},  {4, 2, true},  {4, 4, true},   {8, 4, true},
                          {8, 8, true},  {16, 8, true}, {16, 16, true}, {12, 4, false}, {4, 1, false},
                          {3, 1, false}, {2, 1, false}, {8, 2, false}};
    for (const Case& c : cases) EXPECT_EQ(where_blend_row(c.itemsize, c.alignment).typed, c.typed);
}

TEST(Where, OutBufferOverAnInputsMemory) {
    // The caller's buffer is the memory y or the condition is lent from:
    // writing x there first must not change the selection.
    std::mt19937_64 rng(20);
    const Shape shape{5, 7};
    for (int which = 0; which < 2; ++which) {
        const Source cond = make_condition(rng, shape, false);
        const Source x = make_source(rng, shape, U8);
        const Source y = make_source(rng, shape, U8);
        Bytes expected;
        // The expected values are computed before the read, because the read overwrites one of the
        // inputs.
        for_each_index(shape, [&](const Index& pos) { expected.push_back(*cond.at(pos) != 0 ? *x.at(pos) : *y.at(pos)); });
        const Where node = Where::create(IntoType<bool>::create(cond.any), x.any, y.any);
        // Non-gapped 5 × 7 u8 operands occupy the first 35 bytes in C order, the same layout as
        // the caller buffer. Output element k therefore overwrites element k of y or of the
        // condition.
        Bytes& target = which == 0 ? *y.bytes : *cond.bytes;
        StridedBuf out = StridedBuf::view_mut(target.data(), 35, Strides{7, 1});
        ReadContext ctx;
        node.read_data(full_region(shape), ctx, &out);
        EXPECT_EQ(Bytes(target.begin(), target.begin() + 35), expected) << (which == 0 ? "over y" : "over condition");
    }
}

TEST(Where, CreateErrorsSpecAndInfo) {
    std::mt19937_64 rng(21);
    const Source c23 = make_condition(rng, {2, 3}, false);
    const Source c3 = make_condition(rng, {3}, false);
    const Source f23 = make_source(rng, {2, 3}, F32);
    const Source g23 = make_source(rng, {2, 3}, F32);
    const Source d23 = make_source(rng, {2, 3}, F64);
    const Source f13 = make_source(rng, {1, 3}, F32);
    const Source f32x2 = make_source(rng, {2, 3}, with_shape(F32, {2}));
    const Source f32x1 = make_source(rng, {2, 3}, with_shape(F32, {1}));
    struct Case {
        const Source *cond, *x, *y;
        ErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {&c23, &f23, &d23, ErrorKind::UnsupportedDtype, "x and y arrays must have the same dtype, got f32 and f64"},
        // The dtype check comes first.
        {&c3, &f23, &d23, ErrorKind::UnsupportedDtype, "x and y arrays must have the same dtype, got f32 and f64"},
        {&c23, &f23, &f13, ErrorKind::InvalidArgument,
         "condition, x, and y arrays must have the same shape, got [2, 3], [2, 3], and [1, 3]"},
        {&c3, &f23, &g23, ErrorKind::InvalidArgument,
         "condition, x, and y arrays must have the same shape, got [3], [2, 3], and [2, 3]"},
        {&c23, &f32x2, &f32x1, ErrorKind::UnsupportedDtype,
         format("x and y arrays must have the same dtype, got {} and {}", f32x2.dtype, f32x1.dtype)},
    };
    for (const Case& cs : cases) {
        expect_error([&] { Where::create(IntoType<bool>::create(cs.cond->any), cs.x->any, cs.y->any); }, cs.kind,
                     cs.message);
        // After each failed create, the leaves of x and of the condition are held by nothing else.
        EXPECT_EQ(cs.x->any.shared_storage().use_count(), 1);
        EXPECT_EQ(cs.cond->any.shared_storage().use_count(), 1);
    }

    Probed pc = probe(c23, with_spec(dynamic_spec({2, 3}, {true, false}, 1.0f, {0, 1})));
    Probed px = probe(f23, with_spec(dynamic_spec({2, 1}, {true, true}, 2.0f, {1, 0})));
    // Blocks {2, 3}, {2, 1} and {2, 2}; the expected block [2, 3] is the largest extent on each
    // axis.
    Probed py = probe(g23, with_spec(dynamic_spec({2, 2}, {false, false}, 2.0f, {0, 1})));
    const Where node = Where::create(IntoType<bool>::create(pc.any), px.any, py.any);
    const ArraySpec spec = node.spec();
    EXPECT_EQ(spec.storage_tag, 0);
    EXPECT_EQ(spec.static_part, px.any.cached_spec().static_part);
    EXPECT_EQ(spec.dynamic_part->block_shape.debug(), "[2, 3]");
    EXPECT_EQ(spec.dynamic_part->block_shape_fixed_dims, (DimBitmap{0b01, 2}));
    EXPECT_EQ(spec.dynamic_part->read_cost, 6.0f);
    EXPECT_EQ(format_list(spec.dynamic_part->read_shape_scale_order.span()), "[1, 0]");
    const ArrayStorageInfo info = node.info();
    EXPECT_EQ(info.name(), "Where");
    ASSERT_EQ(info.inputs().size(), 3u);
    // Input 0 is the IntoType condition; inputs 1 and 2 are nodes whose first input is the x probe
    // and the y probe.
    EXPECT_EQ(info.inputs()[0]->info().name(), "IntoType");
    EXPECT_EQ(info.inputs()[1]->info().inputs()[0], &px.any.storage());
    EXPECT_EQ(info.inputs()[2]->info().inputs()[0], &py.any.storage());

    // An empty region reads all three inputs and writes nothing.
    ReadContext ctx;
    // Region {1, 1} × {0, 3} holds no element, yet each input is still read once.
    node.read_data(Region{{1, 1}, {0, 3}}, ctx, nullptr);
    EXPECT_EQ(pc.log->size(), 1u);
    EXPECT_EQ(px.log->size(), 1u);
    EXPECT_EQ(py.log->size(), 1u);
}

// ---- SubDtype -----------------------------------------------------------------

Dtype record_dtype() {
    // A 4-byte struct of two u16 with alignment 2, nested inside the record.
    const Dtype inner = Dtype::new_struct({{"lo", 0, U16}, {"hi", 2, U16}}, {}, 4, 2);
    // offsets: id u8 @0, inner @2, xyz f32[3] @8, big f64 @24 (aligned, 32 bytes)
    return Dtype::new_struct(
        {{"id", 0, U8}, {"inner", 2, inner}, {"xyz", 8, with_shape(F32, {3})}, {"big", 24, F64}}, {}, 32, 8);
}

TEST(SubDtype, MatchesReference) {
    std::mt19937_64 rng(22);
    const Dtype rec = record_dtype();
    // A packed 49-byte struct with alignment 1: the record sits at offset 1 and the complex field
    // at 33 (1 + 32), so field reads start at unaligned addresses.
    const Dtype packed = Dtype::new_struct({{"a", 0, U8}, {"b", 1, rec}, {"c", 33, C128}}, {}, 49, 1);
    for (const Dtype* dt : {&rec, &packed}) {
        // Every field of both structs, over 12 random shapes each, with gapped layouts on odd
        // trials and owned reads on every third trial.
        for (const DtypeField& field : dt->fields()) {
            for (int trial = 0; trial < 12; ++trial) {
                const Source src = make_source(rng, random_shape(rng, 0, 4), *dt, trial % 2 == 1);
                Probed p = probe(src, owned_reads(trial % 3 == 2));
                const SubDtype node = SubDtype::create(p.any, field.name);
                EXPECT_EQ(node.dtype(), field.dtype);
                EXPECT_EQ(node.offset(), field.offset);
                check_reads(
                    rng, node, [&](const Index& pos) { return src.at(pos) + field.offset; },
                    format("field {} of {}", field.name, format_list(src.shape)));
            }
        }
    }
}

TEST(SubDtype, ViewWithoutCopy) {
    std::mt19937_64 rng(23);
    const Source src = make_source(rng, {3, 4}, record_dtype());
    for (const char* name : {"id", "xyz"}) {
        const SubDtype node = SubDtype::create(src.any, name);
        ReadContext ctx;
        const StridedBuf buf = node.read_data(Region{{1, 3}, {1, 4}}, ctx, nullptr);
        EXPECT_EQ(buf.kind(), StridedBuf::Kind::ReadOnlyView);
        // The view starts inside the source, at record (1, 1) plus the field offset, so no bytes
        // were copied.
        EXPECT_EQ(buf.data().data(), src.at({1, 1}) + node.offset());
        // Shape {3, 4} of 32-byte records: 4 × 32 = 128 bytes per row.
        EXPECT_EQ(buf.strides(), (Strides{128, 32}));  // the records' strides, not the field's size
        // An empty region hands back the input's buffer.
        const StridedBuf empty = node.read_data(Region{{1, 1}, {0, 4}}, ctx, nullptr);
        EXPECT_TRUE(empty.data().empty());
    }
    const SubDtype xyz = SubDtype::create(src.any, "xyz");
    EXPECT_EQ(xyz.dtype().itemsize(), 12);
    EXPECT_EQ(format_list(xyz.shape()), "[3, 4]");
    EXPECT_EQ(xyz.info().name(), "SubDtype");
    EXPECT_EQ(xyz.spec().storage_tag, 0);
    // The read cost passes through unchanged from the leaf.
    EXPECT_EQ(xyz.spec().dynamic_part->read_cost, src.any.cached_spec().dynamic_part->read_cost);
}

TEST(SubDtype, OutBufferOverTheRecords) {
    // Fields written ahead of the records still to be read.
    const Dtype pair = Dtype::new_struct({{"a", 0, U32}, {"b", 4, U32}}, {}, 8, 4);
    auto bytes = std::make_shared<Bytes>(8 * 8);
    // u32 values 0..15 across 8 records, so record k holds a = 2k and b = 2k + 1.
    for (uint32_t i = 0; i < 16; ++i) std::memcpy(bytes->data() + 4 * i, &i, 4);
    const Source src = make_source_over(bytes, 0, {8}, pair, {8});
    const SubDtype node = SubDtype::create(src.any, "b");
    // Output element j lands at byte 16 + 4j, inside record 2 + j / 2. Output 1 writes record 2's
    // b at byte 20, which output 2 still has to read, so a plain front-to-back copy would leave 3
    // there instead of 5.
    StridedBuf out = StridedBuf::view_mut(bytes->data() + 16, 8 * 4, Strides{4});
    ReadContext ctx;
    node.read_data(Region{{0, 8}}, ctx, &out);
    std::vector<uint32_t> got(8);
    std::memcpy(got.data(), bytes->data() + 16, 32);
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 3, 5, 7, 9, 11, 13, 15}));
}

TEST(SubDtype, CreateErrors) {
    std::mt19937_64 rng(24);
    const Dtype rec = record_dtype();
    // A struct whose field e is a zero-byte struct at offset 0, next to a u8 at the same offset.
    const Dtype empty_field = Dtype::new_struct({{"e", 0, Dtype::new_struct({}, {}, 0, 1)}, {"v", 0, U8}}, {}, 1, 1);
    const Source scalar = make_source(rng, {2}, F32);
    const Source shaped = make_source(rng, {2}, with_shape(F32, {3}));
    const Source shaped_rec = make_source(rng, {2}, with_shape(rec, {2}));
    const Source records = make_source(rng, {2}, rec);
    const Source with_empty = make_source(rng, {2}, empty_field);
    struct Case {
        const Source* src;
        const char* name;
        std::string message;
    };
    // A dtype with a subarray shape is refused even when its base is a struct. Field names are
    // matched case-sensitively: "Id" does not find "id".
    const Case cases[] = {
        {&shaped, "x", format("Can only take sub-field of a struct dtype with non-custom shape, but got dtype {}",
                              shaped.dtype)},
        {&shaped_rec, "id", format("Can only take sub-field of a struct dtype with non-custom shape, but got dtype {}",
                                   shaped_rec.dtype)},
        {&scalar, "x", "dtype f32 does not have a field named 'x'"},
        {&records, "Id", format("dtype {} does not have a field named 'Id'", rec)},
        {&with_empty, "e", "arrays of a zero-sized dtype are not supported: " + Dtype::new_struct({}, {}, 0, 1).display()},
    };
    for (const Case& c : cases) {
        expect_error([&] { SubDtype::create(c.src->any, c.name); }, ErrorKind::UnsupportedDtype, c.message);
        // A use count of 1 after each throw means SubDtype::create released the input.
        EXPECT_EQ(c.src->any.shared_storage().use_count(), 1);
    }
}

// ---- Read errors, common to every node ----------------------------------------

TEST(ShapeOpsB, ReadErrors) {
    std::mt19937_64 rng(25);
    // The record dtype lets SubDtype pick "big"; every node built here has shape [4, 3].
    const Source a = make_source(rng, {4, 3}, record_dtype());
    const Source cond = make_condition(rng, {4, 3}, false);
    std::vector<std::pair<std::string, std::shared_ptr<const ArrayStorage>>> nodes;
    nodes.emplace_back("roll", std::make_shared<const Roll>(Roll::create(a.any, 1, 0)));
    nodes.emplace_back("tile", std::make_shared<const Tile>(Tile::create(a.any, 1, 0)));
    nodes.emplace_back("repeat", std::make_shared<const Repeat>(Repeat::create(a.any, 1, 0)));
    nodes.emplace_back("concatenate", std::make_shared<const Concatenate>(Concatenate::create({arr(a)}, 0)));
    nodes.emplace_back("where",
                       std::make_shared<const Where>(Where::create(IntoType<bool>::create(cond.any), a.any, a.any)));
    nodes.emplace_back("sub_dtype", std::make_shared<const SubDtype>(SubDtype::create(a.any, "big")));
    for (const auto& [name, node] : nodes) {
        SCOPED_TRACE(name);
        ReadContext ctx;
        // 384 bytes, room for 4 × 3 elements of 32 bytes.
        Bytes mem(4 * 3 * 32);
        // Checks come in this order: the index rank, each range against its axis, the buffer's
        // stride count, then that the buffer is writable. The last two requests are valid regions,
        // so only the buffer can fail.
        expect_error([&] { node->read_data(Region{{0, 4}}, ctx, nullptr); }, ErrorKind::InvalidIndex,
                     "Index has different number of dimensions 1 than shape 2");
        expect_error([&] { node->read_data(Region{{0, 4}, {2, 4}}, ctx, nullptr); }, ErrorKind::InvalidIndex,
                     "Index range 2..4 out of bounds for shape dimension 1 with size 3");
        StridedBuf one = StridedBuf::view_mut(mem.data(), mem.size(), Strides{32});
        expect_error([&] { node->read_data(Region{{0, 4}, {0, 3}}, ctx, &one); }, ErrorKind::InvalidArgument,
                     "out buffer has 1 strides but array has 2 dimensions");
        StridedBuf ro = StridedBuf::view(mem.data(), mem.size(), Strides{96, 32});
        expect_error([&] { node->read_data(Region{{0, 4}, {0, 3}}, ctx, &ro); }, ErrorKind::InvalidArgument,
                     "out buffer must be a writable destination, not a read-only view");
    }
    // Stack has one more axis.
    const Stack stack = Stack::create({arr(a)}, 0);
    ReadContext ctx;
    // Stacking one [4, 3] input at axis 0 gives [1, 4, 3], so range 0..5 on axis 1 is out of
    // bounds for size 4.
    expect_error([&] { stack.read_data(Region{{0, 1}, {0, 5}, {0, 3}}, ctx, nullptr); }, ErrorKind::InvalidIndex,
                 "Index range 0..5 out of bounds for shape dimension 1 with size 4");
}

TEST(ShapeOpsB, InputErrorsPassThrough) {
    std::mt19937_64 rng(26);
    const Source a = make_source(rng, {4, 3}, F32);
    const Source cond = make_condition(rng, {4, 3}, false);
    // A probe that throws on every read, built over a, which itself stays readable.
    const ArrayStorageAny bad = probe(a, failing_reads()).any;
    std::vector<std::pair<std::string, std::shared_ptr<const ArrayStorage>>> nodes;
    nodes.emplace_back("roll", std::make_shared<const Roll>(Roll::create(bad, 1, 0)));
    nodes.emplace_back("tile", std::make_shared<const Tile>(Tile::create(bad, 3, 0)));
    nodes.emplace_back("repeat", std::make_shared<const Repeat>(Repeat::create(bad, 2, 0)));
    // bad is the second input of Concatenate and Stack and the y input of Where, so the error must
    // come back even from an input after the first.
    nodes.emplace_back("concatenate",
                       std::make_shared<const Concatenate>(Concatenate::create({arr(a), Array<ArrayStorageAny>(bad)}, 0)));
    nodes.emplace_back("stack", std::make_shared<const Stack>(Stack::create({arr(a), Array<ArrayStorageAny>(bad)}, 0)));
    nodes.emplace_back("where", std::make_shared<const Where>(Where::create(IntoType<bool>::create(cond.any), a.any, bad)));
    for (const auto& [name, node] : nodes) {
        SCOPED_TRACE(name);
        ReadContext ctx;
        for (bool with_out : {false, true}) {
            Shape extents(node->shape().begin(), node->shape().end());
            const Region region = full_region(extents);
            // A C-order f32 buffer with 4 bytes on the last axis; for tile's [12, 3] that means
            // strides {12, 4} and 144 bytes.
            Strides strides = Strides::filled(extents.size(), 0);
            int64_t s = 4;
            for (std::size_t d = extents.size(); d-- > 0;) {
                strides[d] = s;
                s *= static_cast<int64_t>(extents[d]);
            }
            Bytes mem(static_cast<std::size_t>(s));
            StridedBuf out = StridedBuf::view_mut(mem.data(), mem.size(), strides);
            // Each node must pass the input's Io error on with its kind and text unchanged, with
            // or without a caller buffer.
            expect_error([&] { node->read_data(region, ctx, with_out ? &out : nullptr); }, ErrorKind::Io,
                         "probe read failed");
        }
    }
}

}  // namespace
}  // namespace quv
