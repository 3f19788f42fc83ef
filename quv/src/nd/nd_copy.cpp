#include "nd/nd_copy.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "nd/nd_iter_unordered.h"

namespace quv {

namespace {

// Called per run: source run start, destination run start, run length in
// elements, source and destination byte strides within the run.
using InnerLoopFn = void (*)(const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t src_stride,
                             std::size_t dst_stride);

// Offsets and strides are words that wrap; as a signed difference they
// address elements before the base too.
inline std::ptrdiff_t signed_word(std::size_t v) noexcept { return static_cast<std::ptrdiff_t>(v); }

template <class W, bool Aligned>
inline void move_word(const uint8_t* src, uint8_t* dst) noexcept {
    W w;
    if constexpr (Aligned) {
        std::memcpy(&w, std::assume_aligned<alignof(W)>(src), sizeof(W));
        std::memcpy(std::assume_aligned<alignof(W)>(dst), &w, sizeof(W));
    } else {
        std::memcpy(&w, src, sizeof(W));
        std::memcpy(dst, &w, sizeof(W));
    }
}

template <class W, bool Aligned, bool SrcContiguous, bool DstContiguous>
void inner_loop(const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t src_stride, std::size_t dst_stride) {
    if constexpr (SrcContiguous && DstContiguous) {
        std::memcpy(dst, src, len * sizeof(W));
    } else {
        const std::ptrdiff_t ss = SrcContiguous ? std::ptrdiff_t{sizeof(W)} : signed_word(src_stride);
        const std::ptrdiff_t ds = DstContiguous ? std::ptrdiff_t{sizeof(W)} : signed_word(dst_stride);
        for (std::size_t i = 0; i < len; ++i) {
            move_word<W, Aligned>(src, dst);
            // No step past the last element: with a negative stride it could
            // leave the buffer.
            if (i + 1 < len) {
                src += ss;
                dst += ds;
            }
        }
    }
}

// A run of exactly N elements on contiguous sides: one fixed-size move.
template <class W, std::size_t N, bool Aligned>
void inner_loop_contiguous_const_len(const uint8_t* src, uint8_t* dst, std::size_t, std::size_t, std::size_t) {
    if constexpr (Aligned) {
        std::memcpy(std::assume_aligned<alignof(W)>(dst), std::assume_aligned<alignof(W)>(src), N * sizeof(W));
    } else {
        std::memcpy(dst, src, N * sizeof(W));
    }
}

template <bool BothContiguous>
void inner_loop_untyped(const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t src_stride,
                        std::size_t dst_stride, std::size_t itemsize) {
    if constexpr (BothContiguous) {
        std::memcpy(dst, src, len * itemsize);
    } else {
        for (std::size_t i = 0; i < len; ++i) {
            std::memcpy(dst, src, itemsize);
            if (i + 1 < len) {
                src += signed_word(src_stride);
                dst += signed_word(dst_stride);
            }
        }
    }
}

template <class W, bool Aligned>
InnerLoopFn choose_inner_loop(bool src_contiguous, bool dst_contiguous, std::size_t run_len) {
    if (src_contiguous && dst_contiguous) {
        switch (run_len) {
            case 1: return inner_loop_contiguous_const_len<W, 1, Aligned>;
            case 2: return inner_loop_contiguous_const_len<W, 2, Aligned>;
            case 4: return inner_loop_contiguous_const_len<W, 4, Aligned>;
            case 8: return inner_loop_contiguous_const_len<W, 8, Aligned>;
            case 16: return inner_loop_contiguous_const_len<W, 16, Aligned>;
            case 32: return inner_loop_contiguous_const_len<W, 32, Aligned>;
            case 64: return inner_loop_contiguous_const_len<W, 64, Aligned>;
            default: return inner_loop<W, Aligned, true, true>;
        }
    }
    if (src_contiguous) return inner_loop<W, Aligned, true, false>;
    if (dst_contiguous) return inner_loop<W, Aligned, false, true>;
    return inner_loop<W, Aligned, false, false>;
}

// Walk operand 0 is the destination, operand 1 the source: the
// destination's strides decide the order of dimensions first.
struct TypedRun {
    const uint8_t* src;
    uint8_t* dst;
    InnerLoopFn loop;
    void operator()(const std::array<std::size_t, 2>& off, std::size_t len,
                    const std::array<std::size_t, 2>& st) const {
        loop(src + signed_word(off[1]), dst + signed_word(off[0]), len, st[1], st[0]);
    }
};

struct UntypedRun {
    const uint8_t* src;
    uint8_t* dst;
    std::size_t itemsize;
    void (*loop)(const uint8_t*, uint8_t*, std::size_t, std::size_t, std::size_t, std::size_t);
    void operator()(const std::array<std::size_t, 2>& off, std::size_t len,
                    const std::array<std::size_t, 2>& st) const {
        loop(src + signed_word(off[1]), dst + signed_word(off[0]), len, st[1], st[0], itemsize);
    }
};

// Transposed layouts: the walk follows the destination, so when the source
// is contiguous along an outer dimension instead of along the run, every
// element of a run lies on its own source cache line, and with long runs
// those lines are evicted before the neighbouring runs could use them.
// Such pairs are copied in square tiles small enough that the source lines
// and the destination lines of one tile stay in the first-level cache.

constexpr std::size_t NO_TILE_DIM = ~std::size_t{0};

inline std::size_t magnitude(std::size_t stride) noexcept {
    return static_cast<std::ptrdiff_t>(stride) < 0 ? std::size_t{0} - stride : stride;
}

// True when no two elements of the destination share a byte: then the
// order in which elements are written cannot change the result. A
// destination that writes some bytes twice (a zero stride, interleaved
// dimensions) keeps the plain walk, whose order is what decides them.
bool destination_is_disjoint(const NdIterUnordered<2>& it, std::size_t itemsize) {
    const std::size_t ndim = it.shape.size();
    InlineVec<uint8_t, NDIM_MAX> order;
    for (std::size_t d = 0; d < ndim; ++d) {
        std::size_t at = order.size();
        order.push_back(static_cast<uint8_t>(d));
        while (at > 0 && magnitude(it.strides[0][order[at - 1]]) > magnitude(it.strides[0][d])) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = static_cast<uint8_t>(d);
    }
    // Smallest stride first: each dimension must step past everything the
    // smaller ones span.
    std::size_t span = itemsize;
    for (std::size_t i = 0; i < ndim; ++i) {
        const std::size_t d = order[i];
        const std::size_t step = magnitude(it.strides[0][d]);
        if (step < span) return false;
        std::size_t reach;
        if (__builtin_mul_overflow(step, it.shape[d] - 1, &reach) || __builtin_add_overflow(span, reach, &span))
            return false;
    }
    return true;
}

// Below this extent on either side of the pair the plain walk is as fast:
// its few runs fit in cache, and setting up tiles costs more than it saves.
constexpr std::size_t MIN_TILED_EXTENT = 8;

// The outer dimension to tile with the run dimension, or NO_TILE_DIM: the
// run must be strided on the source (not a broadcast, which already reads
// one line) and some outer dimension contiguous on it (forwards or
// backwards); the innermost such dimension is taken.
std::size_t find_tile_dim(const NdIterUnordered<2>& it, std::size_t itemsize) {
    const std::size_t ndim = it.shape.size();
    if (ndim < 2 || it.shape[ndim - 1] < MIN_TILED_EXTENT) return NO_TILE_DIM;
    const std::size_t run_stride = magnitude(it.strides[1][ndim - 1]);
    if (run_stride == itemsize || run_stride == 0) return NO_TILE_DIM;
    for (std::size_t d = ndim - 1; d-- > 0;) {
        if (magnitude(it.strides[1][d]) != itemsize) continue;
        if (it.shape[d] < MIN_TILED_EXTENT || !destination_is_disjoint(it, itemsize)) return NO_TILE_DIM;
        return d;
    }
    return NO_TILE_DIM;
}

// Tile edge in elements: 4 to 16 KiB per side of a tile for the copy
// words, and at least two cache lines of source elements along the
// contiguous dimension.
constexpr std::size_t tile_edge(std::size_t itemsize) noexcept {
    if (itemsize == 1) return 128;
    if (itemsize == 2) return 64;
    if (itemsize <= 8) return 32;
    if (itemsize <= 32) return 16;
    return 8;
}

// One plane of the tiled copy: `n_run` by `n_outer` elements; r steps the
// run dimension, o the tiled outer one. Addresses are formed only for
// elements of the region, so negative strides never point outside it.
using TilePlaneFn = void (*)(const uint8_t* src, uint8_t* dst, std::size_t n_outer, std::ptrdiff_t ss_o,
                             std::ptrdiff_t ds_o, std::size_t n_run, std::ptrdiff_t ss_r, std::ptrdiff_t ds_r,
                             std::size_t itemsize);

// One tile of `no` by `nr` elements. The run dimension is innermost, so
// the destination (usually contiguous along it) is written in order.
template <class W, bool Aligned, bool DstRunContiguous>
inline void copy_tile(const uint8_t* src, uint8_t* dst, std::size_t no, std::size_t nr, std::ptrdiff_t ss_o,
                      std::ptrdiff_t ds_o, std::ptrdiff_t ss_r, std::ptrdiff_t ds_r) {
    if constexpr (DstRunContiguous) ds_r = std::ptrdiff_t{sizeof(W)};
    for (std::size_t o = 0; o < no; ++o) {
        const uint8_t* s = src + static_cast<std::ptrdiff_t>(o) * ss_o;
        uint8_t* d = dst + static_cast<std::ptrdiff_t>(o) * ds_o;
        for (std::size_t r = 0; r < nr; ++r) {
            const std::ptrdiff_t ri = static_cast<std::ptrdiff_t>(r);
            move_word<W, Aligned>(s + ri * ss_r, d + ri * ds_r);
        }
    }
}

#if defined(__SSE2__)
// Words moved by a register transpose: a square block of B by B words,
// read as B source rows (contiguous along the outer dimension) and written
// as B destination rows (contiguous along the run), 8 or 16 bytes each.
// Integer shuffles only move bits.
template <class W>
constexpr std::size_t simd_block() noexcept {
    if constexpr (std::is_same_v<W, uint8_t>) return 8;
    if constexpr (std::is_same_v<W, uint16_t> || std::is_same_v<W, uint32_t>) return 4;
    if constexpr (std::is_same_v<W, uint64_t> || std::is_same_v<W, CopyWordU32x2>) return 2;
    return 0;
}

inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i high8(__m128i v) { return _mm_unpackhi_epi64(v, v); }

template <class W>
inline void transpose_block(const uint8_t* src, uint8_t* dst, std::ptrdiff_t ss_r, std::ptrdiff_t ds_o) {
    constexpr std::size_t B = simd_block<W>();
    if constexpr (B == 8) {
        // Bytes: pairs of rows, then quads, then all eight interleaved.
        const __m128i r01 = _mm_unpacklo_epi8(load8(src), load8(src + ss_r));
        const __m128i r23 = _mm_unpacklo_epi8(load8(src + 2 * ss_r), load8(src + 3 * ss_r));
        const __m128i r45 = _mm_unpacklo_epi8(load8(src + 4 * ss_r), load8(src + 5 * ss_r));
        const __m128i r67 = _mm_unpacklo_epi8(load8(src + 6 * ss_r), load8(src + 7 * ss_r));
        const __m128i q0 = _mm_unpacklo_epi16(r01, r23), q1 = _mm_unpackhi_epi16(r01, r23);
        const __m128i q2 = _mm_unpacklo_epi16(r45, r67), q3 = _mm_unpackhi_epi16(r45, r67);
        const __m128i c01 = _mm_unpacklo_epi32(q0, q2), c23 = _mm_unpackhi_epi32(q0, q2);
        const __m128i c45 = _mm_unpacklo_epi32(q1, q3), c67 = _mm_unpackhi_epi32(q1, q3);
        store8(dst, c01);
        store8(dst + ds_o, high8(c01));
        store8(dst + 2 * ds_o, c23);
        store8(dst + 3 * ds_o, high8(c23));
        store8(dst + 4 * ds_o, c45);
        store8(dst + 5 * ds_o, high8(c45));
        store8(dst + 6 * ds_o, c67);
        store8(dst + 7 * ds_o, high8(c67));
    } else if constexpr (B == 4 && sizeof(W) == 2) {
        const __m128i r01 = _mm_unpacklo_epi16(load8(src), load8(src + ss_r));
        const __m128i r23 = _mm_unpacklo_epi16(load8(src + 2 * ss_r), load8(src + 3 * ss_r));
        const __m128i c01 = _mm_unpacklo_epi32(r01, r23), c23 = _mm_unpackhi_epi32(r01, r23);
        store8(dst, c01);
        store8(dst + ds_o, high8(c01));
        store8(dst + 2 * ds_o, c23);
        store8(dst + 3 * ds_o, high8(c23));
    } else if constexpr (B == 4) {
        const __m128i a = load16(src), b = load16(src + ss_r);
        const __m128i c = load16(src + 2 * ss_r), d = load16(src + 3 * ss_r);
        const __m128i ab_lo = _mm_unpacklo_epi32(a, b), ab_hi = _mm_unpackhi_epi32(a, b);
        const __m128i cd_lo = _mm_unpacklo_epi32(c, d), cd_hi = _mm_unpackhi_epi32(c, d);
        store16(dst, _mm_unpacklo_epi64(ab_lo, cd_lo));
        store16(dst + ds_o, _mm_unpackhi_epi64(ab_lo, cd_lo));
        store16(dst + 2 * ds_o, _mm_unpacklo_epi64(ab_hi, cd_hi));
        store16(dst + 3 * ds_o, _mm_unpackhi_epi64(ab_hi, cd_hi));
    } else {
        static_assert(B == 2);
        const __m128i a = load16(src), b = load16(src + ss_r);
        store16(dst, _mm_unpacklo_epi64(a, b));
        store16(dst + ds_o, _mm_unpackhi_epi64(a, b));
    }
}
#else
template <class W>
constexpr std::size_t simd_block() noexcept {
    return 0;
}
#endif

// A tile of `no` by `nr` words through register transposes (Simd: the
// source is contiguous along o and the destination along r, both forwards);
// the edges left over by the block size go word by word.
template <class W, bool Aligned, bool DstRunContiguous, bool Simd>
inline void copy_tile_any(const uint8_t* src, uint8_t* dst, std::size_t no, std::size_t nr, std::ptrdiff_t ss_o,
                          std::ptrdiff_t ds_o, std::ptrdiff_t ss_r, std::ptrdiff_t ds_r) {
    if constexpr (Simd) {
        static_assert(simd_block<W>() != 0);
#if defined(__SSE2__)
        constexpr std::size_t B = simd_block<W>();
        constexpr std::ptrdiff_t s = sizeof(W);
        const std::size_t no_b = no - no % B, nr_b = nr - nr % B;
        for (std::size_t o = 0; o < no_b; o += B) {
            const uint8_t* sp = src + static_cast<std::ptrdiff_t>(o) * s;
            uint8_t* dp = dst + static_cast<std::ptrdiff_t>(o) * ds_o;
            for (std::size_t r = 0; r < nr_b; r += B) {
                const std::ptrdiff_t ri = static_cast<std::ptrdiff_t>(r);
                transpose_block<W>(sp + ri * ss_r, dp + ri * s, ss_r, ds_o);
            }
        }
        if (nr_b < nr) {
            copy_tile<W, Aligned, true>(src + static_cast<std::ptrdiff_t>(nr_b) * ss_r,
                                        dst + static_cast<std::ptrdiff_t>(nr_b) * s, no_b, nr - nr_b, s, ds_o, ss_r,
                                        s);
        }
        if (no_b < no) {
            copy_tile<W, Aligned, true>(src + static_cast<std::ptrdiff_t>(no_b) * s,
                                        dst + static_cast<std::ptrdiff_t>(no_b) * ds_o, no - no_b, nr, s, ds_o, ss_r,
                                        s);
        }
#endif
    } else {
        copy_tile<W, Aligned, DstRunContiguous>(src, dst, no, nr, ss_o, ds_o, ss_r, ds_r);
    }
}

template <class W, bool Aligned, bool DstRunContiguous, bool Simd>
void copy_tiled_plane_typed(const uint8_t* src, uint8_t* dst, std::size_t n_outer, std::ptrdiff_t ss_o,
                            std::ptrdiff_t ds_o, std::size_t n_run, std::ptrdiff_t ss_r, std::ptrdiff_t ds_r,
                            std::size_t) {
    constexpr std::size_t E = tile_edge(sizeof(W));
    for (std::size_t o0 = 0; o0 < n_outer; o0 += E) {
        const std::size_t no = std::min(E, n_outer - o0);
        const uint8_t* s_row = src + static_cast<std::ptrdiff_t>(o0) * ss_o;
        uint8_t* d_row = dst + static_cast<std::ptrdiff_t>(o0) * ds_o;
        for (std::size_t r0 = 0; r0 < n_run; r0 += E) {
            const std::size_t nr = std::min(E, n_run - r0);
            const uint8_t* s = s_row + static_cast<std::ptrdiff_t>(r0) * ss_r;
            uint8_t* d = d_row + static_cast<std::ptrdiff_t>(r0) * ds_r;
            // Full tiles get constant trip counts.
            if (no == E && nr == E) {
                copy_tile_any<W, Aligned, DstRunContiguous, Simd>(s, d, E, E, ss_o, ds_o, ss_r, ds_r);
            } else {
                copy_tile_any<W, Aligned, DstRunContiguous, Simd>(s, d, no, nr, ss_o, ds_o, ss_r, ds_r);
            }
        }
    }
}

void copy_tiled_plane_untyped(const uint8_t* src, uint8_t* dst, std::size_t n_outer, std::ptrdiff_t ss_o,
                              std::ptrdiff_t ds_o, std::size_t n_run, std::ptrdiff_t ss_r, std::ptrdiff_t ds_r,
                              std::size_t itemsize) {
    const std::size_t E = tile_edge(itemsize);
    for (std::size_t o0 = 0; o0 < n_outer; o0 += E) {
        const std::size_t o1 = std::min(n_outer, o0 + E);
        for (std::size_t r0 = 0; r0 < n_run; r0 += E) {
            const std::size_t r1 = std::min(n_run, r0 + E);
            for (std::size_t o = o0; o < o1; ++o) {
                const uint8_t* s = src + static_cast<std::ptrdiff_t>(o) * ss_o;
                uint8_t* d = dst + static_cast<std::ptrdiff_t>(o) * ds_o;
                for (std::size_t r = r0; r < r1; ++r) {
                    const std::ptrdiff_t ri = static_cast<std::ptrdiff_t>(r);
                    std::memcpy(d + ri * ds_r, s + ri * ss_r, itemsize);
                }
            }
        }
    }
}

template <class W, bool Aligned>
TilePlaneFn choose_tiled_plane(std::size_t src_outer_stride, std::size_t dst_run_stride) {
    if (dst_run_stride != sizeof(W)) return copy_tiled_plane_typed<W, Aligned, false, false>;
    if constexpr (simd_block<W>() != 0) {
        if (src_outer_stride == sizeof(W)) return copy_tiled_plane_typed<W, Aligned, true, true>;
    }
    return copy_tiled_plane_typed<W, Aligned, true, false>;
}

struct TiledRun {
    const uint8_t* src;
    uint8_t* dst;
    std::size_t n_outer;
    std::ptrdiff_t ss_o, ds_o;
    std::size_t itemsize;
    TilePlaneFn plane;
    void operator()(const std::array<std::size_t, 2>& off, std::size_t len,
                    const std::array<std::size_t, 2>& st) const {
        plane(src + signed_word(off[1]), dst + signed_word(off[0]), n_outer, ss_o, ds_o, len, signed_word(st[1]),
              signed_word(st[0]), itemsize);
    }
};

// Walks every dimension but `tile_dim`, handing each plane of it and the
// run dimension to `plane`.
void walk_tiled(const NdIterUnordered<2>& it, std::size_t tile_dim, const uint8_t* src, uint8_t* dst,
                std::size_t itemsize, TilePlaneFn plane) {
    NdIterUnordered<2> rest;
    for (std::size_t d = 0; d < it.shape.size(); ++d) {
        if (d == tile_dim) continue;
        rest.shape.push_back(it.shape[d]);
        for (std::size_t k = 0; k < 2; ++k) rest.strides[k].push_back(it.strides[k][d]);
    }
    rest.walk_inlined(TiledRun{src, dst, it.shape[tile_dim], signed_word(it.strides[1][tile_dim]),
                               signed_word(it.strides[0][tile_dim]), itemsize, plane});
}

bool is_scalar_with_natural_layout(const Dtype& dtype) {
    const auto kind = dtype.scalar_kind();
    return kind && dtype.shape().empty() && dtype.itemsize() == scalar_kind_size(*kind) &&
           dtype.alignment().value() == scalar_kind_alignment(*kind);
}

}  // namespace

template <class W>
void NdCopier::scalar_fn(std::span<const uint8_t> src, std::span<uint8_t> dst, std::span<const std::size_t> shape,
                         std::span<const std::size_t> src_strides, std::span<const std::size_t> dst_strides,
                         const Dtype&) {
    constexpr NdLayout layout{sizeof(W), alignof(W)};
    const auto it = NdIterUnordered<2>::new_with(shape, {dst_strides, src_strides}, {layout, layout}, {true, true});
    bool aligned = it.aligned[0] && it.aligned[1];
    if constexpr (sizeof(W) > 1) {
        aligned = aligned && reinterpret_cast<std::uintptr_t>(src.data()) % alignof(W) == 0 &&
                  reinterpret_cast<std::uintptr_t>(dst.data()) % alignof(W) == 0;
    }
    if (const std::size_t tile_dim = find_tile_dim(it, sizeof(W)); tile_dim != NO_TILE_DIM) {
        walk_tiled(it, tile_dim, src.data(), dst.data(), sizeof(W),
                   aligned ? choose_tiled_plane<W, true>(it.strides[1][tile_dim], it.strides[0].back())
                           : choose_tiled_plane<W, false>(it.strides[1][tile_dim], it.strides[0].back()));
        return;
    }
    const std::size_t run_len = it.shape.back();
    const InnerLoopFn loop = aligned ? choose_inner_loop<W, true>(it.contiguous[1], it.contiguous[0], run_len)
                                     : choose_inner_loop<W, false>(it.contiguous[1], it.contiguous[0], run_len);
    it.walk_inlined(TypedRun{src.data(), dst.data(), loop});
}

template void NdCopier::scalar_fn<uint8_t>(std::span<const uint8_t>, std::span<uint8_t>, std::span<const std::size_t>,
                                           std::span<const std::size_t>, std::span<const std::size_t>, const Dtype&);
template void NdCopier::scalar_fn<uint16_t>(std::span<const uint8_t>, std::span<uint8_t>,
                                            std::span<const std::size_t>, std::span<const std::size_t>,
                                            std::span<const std::size_t>, const Dtype&);
template void NdCopier::scalar_fn<uint32_t>(std::span<const uint8_t>, std::span<uint8_t>,
                                            std::span<const std::size_t>, std::span<const std::size_t>,
                                            std::span<const std::size_t>, const Dtype&);
template void NdCopier::scalar_fn<CopyWordU32x2>(std::span<const uint8_t>, std::span<uint8_t>,
                                                 std::span<const std::size_t>, std::span<const std::size_t>,
                                                 std::span<const std::size_t>, const Dtype&);
template void NdCopier::scalar_fn<uint64_t>(std::span<const uint8_t>, std::span<uint8_t>,
                                            std::span<const std::size_t>, std::span<const std::size_t>,
                                            std::span<const std::size_t>, const Dtype&);
template void NdCopier::scalar_fn<CopyWordU64x2>(std::span<const uint8_t>, std::span<uint8_t>,
                                                 std::span<const std::size_t>, std::span<const std::size_t>,
                                                 std::span<const std::size_t>, const Dtype&);

void NdCopier::copy_untyped(std::span<const uint8_t> src, std::span<uint8_t> dst, std::span<const std::size_t> shape,
                            std::span<const std::size_t> src_strides, std::span<const std::size_t> dst_strides,
                            const Dtype& dtype) {
    const NdLayout layout{dtype.itemsize(), 1};
    const auto it = NdIterUnordered<2>::new_with(shape, {dst_strides, src_strides}, {layout, layout}, {true, true});
    if (const std::size_t tile_dim = find_tile_dim(it, dtype.itemsize()); tile_dim != NO_TILE_DIM) {
        walk_tiled(it, tile_dim, src.data(), dst.data(), dtype.itemsize(), copy_tiled_plane_untyped);
        return;
    }
    const bool both = it.contiguous[0] && it.contiguous[1];
    it.walk_inlined(UntypedRun{src.data(), dst.data(), dtype.itemsize(),
                               both ? inner_loop_untyped<true> : inner_loop_untyped<false>});
}

void NdCopier::copy_struct(std::span<const uint8_t> src, std::span<uint8_t> dst, std::span<const std::size_t> shape,
                           std::span<const std::size_t> src_strides, std::span<const std::size_t> dst_strides,
                           const Dtype&) const {
    for (std::size_t i = 0; i < field_fns_.size(); ++i) {
        const std::size_t off = field_offsets_[i];
        const std::span<const uint8_t> field_src(src.data() + off, src.size() > off ? src.size() - off : 0);
        const std::span<uint8_t> field_dst(dst.data() + off, dst.size() > off ? dst.size() - off : 0);
        field_fns_[i](field_src, field_dst, shape, src_strides, dst_strides, *field_dtypes_[i]);
    }
}

void NdCopier::copy(std::span<const uint8_t> src, std::span<uint8_t> dst, std::span<const std::size_t> shape,
                    std::span<const int64_t> src_strides, std::span<const int64_t> dst_strides,
                    const Dtype& dtype) const {
    // `Strides` holds at most NDIM_MAX entries, so the words fit inline.
    WordVec ss, ds;
    for (int64_t s : src_strides) ss.push_back(static_cast<std::size_t>(s));
    for (int64_t s : dst_strides) ds.push_back(static_cast<std::size_t>(s));
    copy(src, dst, shape, ss.span(), ds.span(), dtype);
}

NdCopyFn NdCopier::typed_copy_fn(uint16_t itemsize, uint16_t alignment) noexcept {
    switch (itemsize) {
        case 1: return alignment == 1 ? scalar_fn<uint8_t> : nullptr;
        case 2: return alignment == 2 ? scalar_fn<uint16_t> : nullptr;
        case 4: return alignment == 4 ? scalar_fn<uint32_t> : nullptr;
        case 8:
            if (alignment == 4) return scalar_fn<CopyWordU32x2>;
            if (alignment == 8) return scalar_fn<uint64_t>;
            return nullptr;
        case 16: return alignment == 8 ? scalar_fn<CopyWordU64x2> : nullptr;
        default: return nullptr;
    }
}

NdCopier::NdCopier(const Dtype& dtype) {
    if (NdCopyFn fn = typed_copy_fn(dtype.itemsize(), dtype.alignment().value())) {
        single_ = fn;
        return;
    }
    *this = new_slow(dtype);
}

bool NdCopier::collect_struct_fields(uint16_t base, const Dtype& dtype) {
    if (dtype.is_struct()) {
        if (!dtype.shape().empty()) return false;
        for (const DtypeField& field : dtype.fields()) {
            if (!collect_struct_fields(static_cast<uint16_t>(base + field.offset), field.dtype)) return false;
        }
        return true;
    }
    if (!is_scalar_with_natural_layout(dtype)) return false;
    if (field_fns_.size() == MAX_FIELDS) return false;
    field_fns_.push_back(typed_copy_fn(dtype.itemsize(), dtype.alignment().value()));
    field_dtypes_.push_back(&dtype);
    field_offsets_.push_back(base);
    return true;
}

NdCopier NdCopier::new_slow(const Dtype& dtype) {
    NdCopier out;
    out.tag_ = Tag::Struct;
    bool field_wise = out.collect_struct_fields(0, dtype);
    if (field_wise) {
        // Field passes write only the fields' bytes. Where they leave gaps
        // (padding), those destination bytes would keep whatever an earlier
        // use of the buffer left there, making outputs (and compressed blocks
        // and files) depend on history. Such records are copied whole.
        uint32_t end = 0;
        for (std::size_t i = 0; i < out.field_fns_.size() && field_wise; ++i) {
            field_wise = out.field_offsets_[i] == end;
            end += out.field_dtypes_[i]->itemsize();
        }
        field_wise = field_wise && end == dtype.itemsize();
    }
    if (field_wise) return out;
    NdCopier untyped;
    untyped.single_ = copy_untyped;
    return untyped;
}

}  // namespace quv
