// Helpers of the tests that read an elementwise node in every loop form of
// the engine: pools of edge and random values of each element type, Plain
// leaves that lay them out in any strides, caller buffers with sentinel gaps,
// the layouts that reach the four loops at block, round and chunk boundaries,
// and the check that reads a node in each layout and compares every element
// with a scalar reference bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "base/complex.h"
#include "base/dimension.h"
#include "base/dtype.h"
#include "base/f16.h"
#include "base/format.h"
#include "eval/elementwise_pipeline.h"
#include "storage/any.h"
#include "storage/array.h"
#include "storage/buf.h"
#include "storage/params.h"
#include "storage/plain.h"

namespace quv::loop_forms {

using elementwise::BLOCK_BYTES;
using elementwise::CHUNK_LEN_MAX;
using elementwise::static_dtype;
using Bytes = std::vector<uint8_t>;

template <class T>
std::string name_of() {
    return std::string(static_dtype<T>().display());
}

// ---- Source values ----------------------------------------------------------------

template <class T>
Bytes to_bytes(const T& v) {
    Bytes b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}

template <class F>
std::vector<F> float_specials() {
    using L = std::numeric_limits<F>;
    std::vector<F> v = {F(0), -F(0), L::denorm_min(), -L::denorm_min(), L::min(), L::max(), -L::max(),
                        L::infinity(), -L::infinity(), L::quiet_NaN(), -L::quiet_NaN(), F(0.1), F(-0.9),
                        F(0.9), F(1), F(-1), F(2.5), F(-2.5), F(127.5), F(-128.5), F(255.875), F(256),
                        F(32767.5), F(-32768.75), F(65504), F(65519.99), F(65520), F(65535.5), F(65536),
                        F(2147483520.0), F(2147483648.0), F(-2147483648.0), F(4294967040.0), F(4294967296.0),
                        F(9223371487098961920.0), F(9223372036854775808.0), F(-9223372036854775808.0),
                        F(18446742974197923840.0), F(18446744073709551616.0), F(16777217.0), F(1e-8)};
    if constexpr (std::is_same_v<F, float>) {
        for (uint32_t b : {0x7FA00001u, 0xFFA00001u, 0x7FC00001u, 0x7F800001u, 0x00000001u, 0x80000001u})
            v.push_back(std::bit_cast<float>(b));
    } else {
        for (uint64_t b : {0x7FF4000000000001ull, 0xFFF4000000000001ull, 0x7FF0000000000001ull,
                           0x47EFFFFFEFFFFFFFull, 0x47EFFFFFF0000000ull, 0x3690000000000001ull, 0x3800000020000000ull,
                           0x3FF0000010000000ull, 0x43EFFFFFFFFFFFFFull, 0x41EFFFFFFFFFFFFFull})
            v.push_back(std::bit_cast<double>(b));
    }
    return v;
}

// Edge values of T, then random ones: arbitrary bit patterns for every type
// and, for the floating types, values spread over the integer ranges with
// fractional parts. For bool, raw bytes, most of them 0 and 1.
template <class T>
std::vector<Bytes> value_pool(uint64_t seed) {
    std::mt19937_64 g(seed);
    std::vector<Bytes> pool;
    if constexpr (std::is_same_v<T, bool>) {
        for (int b : {0, 1, 2, 0x80, 0xFF, 0x7F, 0x10}) pool.push_back({static_cast<uint8_t>(b)});
        for (int k = 0; k < 60; ++k) {
            const uint64_t r = g();
            pool.push_back({static_cast<uint8_t>(r % 4 == 0 ? (r >> 8) : (r >> 8) & 1)});
        }
    } else if constexpr (std::is_integral_v<T>) {
        using L = std::numeric_limits<T>;
        for (T v : {T(0), T(1), T(-1), L::min(), L::max(), T(L::min() + 1), T(L::max() - 1), T(44), T(127), T(128),
                    T(255), T(256), T(300), T(32768), T(65535), T(65536), T(70000)})
            pool.push_back(to_bytes(v));
        for (uint64_t v : {16777217ull, 16777219ull, 2147483583ull, 4294967167ull, 9007199254740993ull,
                           4611686293305294849ull, 9223372586610589697ull, 18446743523953737727ull,
                           18446744073709550591ull, 18446744073709550592ull})
            pool.push_back(to_bytes(static_cast<T>(v)));
        for (int k = 0; k < 80; ++k) pool.push_back(to_bytes(static_cast<T>(g() >> (g() % 64))));
    } else if constexpr (std::is_same_v<T, f16>) {
        for (uint16_t b : {0x0000, 0x8000, 0x0001, 0x8001, 0x03FF, 0x0400, 0x3BFF, 0x3C00, 0xBB33, 0xBC00, 0x5BFF,
                           0x5C00, 0x7BFF, 0xFBFF, 0x7C00, 0xFC00, 0x7C01, 0x7D00, 0x7E00, 0xFE00, 0x7FFF, 0xFFFF})
            pool.push_back(to_bytes(f16{b}));
        for (int k = 0; k < 80; ++k) pool.push_back(to_bytes(f16{static_cast<uint16_t>(g())}));
    } else if constexpr (std::is_floating_point_v<T>) {
        for (T v : float_specials<T>()) pool.push_back(to_bytes(v));
        for (int k = 0; k < 40; ++k) {
            const uint64_t r = g();
            T v;
            std::memcpy(&v, &r, sizeof(T));
            pool.push_back(to_bytes(v));
        }
        for (int k = 0; k < 40; ++k) {
            const int shift = static_cast<int>(g() % 70);
            const double mag = std::ldexp(static_cast<double>(g() >> 11) / 9007199254740992.0, shift);
            pool.push_back(to_bytes(static_cast<T>(g() & 1 ? -mag : mag)));
        }
    } else {
        using P = decltype(T::re);
        const std::vector<Bytes> parts = value_pool<P>(seed + 1);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            // Walk the part pool against itself so that each special meets
            // zeros, NaNs and ordinary values on the other side.
            for (std::size_t j : {std::size_t{0}, std::size_t{1}, (k * 7 + 3) % parts.size()}) {
                Bytes b = parts[k];
                b.insert(b.end(), parts[j].begin(), parts[j].end());
                pool.push_back(std::move(b));
            }
        }
    }
    return pool;
}

// ---- Leaves -----------------------------------------------------------------------

// Memory of a strided array (byte strides, non-negative), with guard bytes
// after it, behind a Plain leaf that lends views of it.
struct Source {
    std::shared_ptr<Bytes> mem;
    std::vector<uint64_t> shape;
    std::vector<int64_t> strides;
    Array<ArrayStorageAny> array;

    const uint8_t* at(std::span<const uint64_t> idx) const {
        int64_t off = 0;
        for (std::size_t d = 0; d < idx.size(); ++d) off += static_cast<int64_t>(idx[d]) * strides[d];
        return mem->data() + off;
    }
};

inline std::vector<int64_t> c_order(std::span<const uint64_t> shape, int64_t itemsize) {
    std::vector<int64_t> s(shape.size());
    for (std::size_t d = shape.size(); d-- > 0;) {
        s[d] = itemsize;
        itemsize *= static_cast<int64_t>(std::max<uint64_t>(shape[d], 1));
    }
    return s;
}

// Element i (in C order over the shape) takes its value from the pool at a
// scattered index, so that edge values fall in whole blocks, in rounds of
// four and in the single-element tails alike.
inline Source make_source(const Dtype& dtype, std::vector<uint64_t> shape, std::vector<int64_t> strides,
                   const std::vector<Bytes>& pool, std::size_t salt = 0) {
    const std::size_t size = dtype.itemsize();
    if (strides.empty()) strides = c_order(shape, static_cast<int64_t>(size));
    int64_t hi = 0;
    bool empty = false;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (shape[d] == 0) empty = true;
        hi += static_cast<int64_t>(shape[d] > 0 ? shape[d] - 1 : 0) * strides[d];
    }
    auto mem = std::make_shared<Bytes>(static_cast<std::size_t>(hi) + size + 64, 0xEE);
    auto at = [&](std::span<const uint64_t> idx) {
        int64_t off = 0;
        for (std::size_t d = 0; d < idx.size(); ++d) off += static_cast<int64_t>(idx[d]) * strides[d];
        return mem->data() + off;
    };
    if (!empty) {
        std::vector<uint64_t> idx(shape.size(), 0);
        for (std::size_t i = 0;; ++i) {
            const Bytes& v = pool[(i * 37 + salt + i / pool.size()) % pool.size()];
            std::memcpy(at(idx), v.data(), size);
            std::size_t d = shape.size();
            while (d > 0 && ++idx[d - 1] == shape[d - 1]) idx[--d] = 0;
            if (d == 0) break;
        }
    }
    Plain plain = Plain::create(ArrayObjectRef::from_shared(mem), mem->data(), shape, strides, dtype, ArrayParams());
    return Source{mem, shape, strides, Array<Plain>(std::move(plain)).into_any()};
}

// A leaf that forwards to another node and counts the reads that reach it,
// and when given a second counter, the elements they read.
class CountingLeaf final : public ArrayStorage {
public:
    CountingLeaf(ArrayStorageAny inner, std::shared_ptr<int> reads, std::shared_ptr<uint64_t> elements = nullptr)
        : inner_(std::move(inner)), reads_(std::move(reads)), elements_(std::move(elements)) {}
    StridedBuf read_data(std::span<const Range> index, ReadContext& ctx, StridedBuf* out) const override {
        ++*reads_;
        if (elements_) {
            uint64_t n = 1;
            for (const Range& r : index) n *= r.len();
            *elements_ += n;
        }
        return inner_.read_data(index, ctx, out);
    }
    std::span<const uint64_t> shape() const override { return inner_.shape(); }
    const Dtype& dtype() const override { return inner_.dtype(); }
    ArraySpec spec() const override { return inner_.spec(); }
    ArrayStorageInfo info() const override { return ArrayStorageInfo("CountingLeaf", {&inner_}); }

private:
    ArrayStorageAny inner_;
    std::shared_ptr<int> reads_;
    std::shared_ptr<uint64_t> elements_;
};

// A caller's buffer with the given byte strides, prefilled with a sentinel.
struct OutMem {
    Bytes bytes;
    Strides strides;
    StridedBuf view() { return StridedBuf::view_mut(bytes.data(), bytes.size(), strides); }
};

inline OutMem make_out(std::span<const uint64_t> ext, std::span<const int64_t> strides, std::size_t itemsize) {
    OutMem o;
    int64_t hi = 0;
    for (std::size_t d = 0; d < ext.size(); ++d) hi += static_cast<int64_t>(ext[d] > 0 ? ext[d] - 1 : 0) * strides[d];
    o.bytes.assign(static_cast<std::size_t>(hi) + itemsize, 0xAB);
    for (int64_t s : strides) o.strides.push_back(s);
    return o;
}

// Little-endian bytes as one hexadecimal number, most significant first.
inline std::string hex(const uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "0x";
    for (std::size_t k = n; k-- > 0;) {
        s += digits[p[k] >> 4];
        s += digits[p[k] & 15];
    }
    return s;
}

inline std::vector<Range> whole(std::span<const uint64_t> shape) {
    std::vector<Range> r;
    for (uint64_t e : shape) r.push_back({0, e});
    return r;
}

// ---- Layouts ----------------------------------------------------------------------

struct Layout {
    std::string name;
    std::vector<uint64_t> shape;
    std::vector<int64_t> in_elem_strides;   // element strides of the input; empty: C order
    std::vector<int64_t> out_elem_strides;  // element strides of a caller buffer; empty: a fresh buffer
    std::vector<Range> region;              // empty: the whole shape
    bool stream = false;                    // the caller buffer is stored into around the caches
};

// The four loop forms over 1-d rows whose lengths straddle the block of the
// contiguous form (N elements of the target), the round of four and the
// chunk, plus a few n-d regions.
inline std::vector<Layout> layouts(uint64_t n) {
    std::vector<Layout> ls;
    for (uint64_t len : {uint64_t{1}, uint64_t{3}, uint64_t{4}, uint64_t{5}, n - 1, n, n + 1, 2 * n + 3,
                         uint64_t{CHUNK_LEN_MAX + 5}}) {
        const std::string l = std::to_string(len);
        ls.push_back({"contiguous, fresh output, " + l, {len}, {}, {}, {}});
        ls.push_back({"contiguous, caller output, " + l, {len}, {}, {1}, {}});
        ls.push_back({"contiguous, caller output stored around the caches, " + l, {len}, {}, {1}, {}, true});
        ls.push_back({"contiguous input, strided output, " + l, {len}, {}, {3}, {}});
        ls.push_back({"strided input, contiguous output, " + l, {len}, {2}, {}, {}});
        ls.push_back({"both strided, " + l, {len}, {3}, {2}, {}});
    }
    ls.push_back({"rows of 2 chunks and a bit", {2, CHUNK_LEN_MAX * 2 + 7}, {}, {}, {}});
    ls.push_back({"sub-box, column-major caller output with gaps", {6, 2 * n + 9}, {}, {1, 6}, {{1, 5}, {3, 2 * n + 8}}});
    ls.push_back({"Fortran-order input", {2 * n + 1, 5}, {1, static_cast<int64_t>(2 * n + 1)}, {}, {}});
    ls.push_back({"broadcast input row", {3, n + 2}, {0, 1}, {}, {}});
    ls.push_back({"no dimension", {}, {}, {}, {}});
    ls.push_back({"all extents 1", {1, 1}, {}, {}, {}});
    return ls;
}


// Reads the node that build(source array) makes over a source of element
// type T in every layout, into fresh and caller buffers, and compares each
// element of the U result with want(source element bytes) bit for bit; a
// bool result must hold 0 or 1, and the gaps of a strided caller buffer
// must stay unwritten.
template <class T, class U, class Build, class Want>
void check_every_layout(const std::string& what, const std::vector<Bytes>& pool, Build&& build, Want&& want) {
    const std::size_t in_size = sizeof(T), out_size = sizeof(U);
    ReadContext ctx;
    std::size_t salt = 0;
    for (const Layout& c : layouts(BLOCK_BYTES / out_size)) {
        SCOPED_TRACE(what + ": " + c.name);
        std::vector<int64_t> in_strides;
        for (int64_t s : c.in_elem_strides) in_strides.push_back(s * static_cast<int64_t>(in_size));
        const Source src = make_source(static_dtype<T>(), c.shape, in_strides, pool, salt++);
        const Array<ArrayStorageAny> node = build(src.array);
        ASSERT_EQ(node.storage().dtype(), static_dtype<U>());

        const std::vector<Range> region = c.region.empty() ? whole(c.shape) : c.region;
        std::vector<uint64_t> ext;
        for (const Range& r : region) ext.push_back(r.end - r.begin);
        std::optional<OutMem> out_mem;
        StridedBuf out_view;
        if (!c.out_elem_strides.empty()) {
            std::vector<int64_t> os;
            for (int64_t s : c.out_elem_strides) os.push_back(s * static_cast<int64_t>(out_size));
            out_mem = make_out(ext, os, out_size);
            out_view = out_mem->view();
        }
        const StreamScope scope(ctx, c.stream ? out_view.data() : std::span<const uint8_t>(), 0);
        const StridedBuf res = node.storage().read_data(region, ctx, out_mem ? &out_view : nullptr);
        ASSERT_EQ(res.ndim(), ext.size());
        if (out_mem) {
            ASSERT_EQ(res.kind(), StridedBuf::Kind::WritableView);
            ASSERT_EQ(res.data().data(), out_mem->bytes.data());
        } else {
            ASSERT_EQ(res.kind(), StridedBuf::Kind::Owned);
        }

        std::size_t mismatches = 0;
        std::vector<uint64_t> idx(ext.size(), 0), at(ext.size());
        std::vector<bool> hit(out_mem ? out_mem->bytes.size() : 0, false);
        for (;;) {
            for (std::size_t d = 0; d < idx.size(); ++d) at[d] = region[d].begin + idx[d];
            const uint8_t* in = src.at(at);
            const U expected = want(in);
            int64_t off = 0;
            for (std::size_t d = 0; d < idx.size(); ++d) off += static_cast<int64_t>(idx[d]) * res.strides()[d];
            const uint8_t* got = res.data().data() + off;
            bool ok = std::memcmp(got, &expected, out_size) == 0;
            if constexpr (std::is_same_v<U, bool>) ok = ok && (*got == 0 || *got == 1);
            if (!ok && ++mismatches <= 3) {
                ADD_FAILURE() << "element " << format_list(idx) << ": source bytes " << hex(in, in_size) << " gave "
                              << hex(got, out_size) << ", want "
                              << hex(reinterpret_cast<const uint8_t*>(&expected), out_size);
            }
            if (out_mem)
                for (std::size_t k = 0; k < out_size; ++k) hit[static_cast<std::size_t>(off) + k] = true;
            std::size_t d = ext.size();
            while (d > 0 && ++idx[d - 1] == ext[d - 1]) idx[--d] = 0;
            if (d == 0) break;
        }
        EXPECT_EQ(mismatches, 0u);
        // The gaps of a strided caller buffer are not written.
        for (std::size_t k = 0; k < hit.size(); ++k)
            if (!hit[k]) {
                ASSERT_EQ(out_mem->bytes[k], 0xAB) << "byte " << k << " written outside the region";
            }
    }
}

// Runs `f` over the portable loops and, where the processor has them, over
// the AVX2 and the AVX-512 loops too: each must give the reference's bits.
template <class F>
void on_every_loop_path(F&& f) {
    struct Path {
        const char* name;
        bool avx2, avx512;
    };
    for (const Path& path : {Path{"portable loops", false, false}, Path{"AVX2 loops", true, false},
                             Path{"AVX-512 loops", true, true}}) {
        elementwise::set_avx2_loops_enabled(path.avx2);
        elementwise::set_avx512_loops_enabled(path.avx512);
        if ((path.avx2 && !elementwise::avx2_loops_enabled()) || (path.avx512 && !elementwise::avx512_loops_enabled()))
            continue;
        SCOPED_TRACE(path.name);
        f();
    }
    elementwise::set_avx2_loops_enabled(true);
    elementwise::set_avx512_loops_enabled(true);
}

}  // namespace quv::loop_forms
