/*
 * Byte shuffle splits a block of n whole items of S bytes into S planes of n bytes each, plane j
 * at offset j*n holding byte j of every item in item order, and puts them back on decode.
 * encode_with and decode_with check the kernel and the item size, then choose by item size: a
 * plain copy for 1, a tiled transpose for 2, 4, 8 and 16, and the generic loop for any other size.
 * Tiled paths move 128-byte tiles through SSE2 registers or a stack buffer, and then the generic
 * loop finishes the items past the last whole tile.
 */
#include "codec/filter/byte_shuffle.h"

#include <cstring>

#include "base/dtype.h"
#include "base/error.h"

#if defined(__SSE2__)
#include <emmintrin.h>
// The SSE2 kernel is chosen at compile time from the compiler's target, with no run-time processor
// check, so kernel_available and best_kernel both follow this macro.
#define QUV_BYTE_SHUFFLE_SSE2 1
#else
#define QUV_BYTE_SHUFFLE_SSE2 0
#endif

namespace quv {
namespace byte_shuffle {

namespace {

// One tile is 128 bytes of item data: small enough to transpose in registers.
constexpr std::size_t TILE_BYTES = 128;

[[noreturn, gnu::cold]] void divide_by_zero() { panic("attempt to divide by zero"); }

// ---- Portable tiles ---------------------------------------------------

template <std::size_t S>
void encode_tiles_portable(const uint8_t* src, uint8_t* dst, std::size_t n, std::size_t tiles) {
    // T items fill one tile, and each of the S planes receives T consecutive bytes per tile at
    // offset tile*T; for S = 4, T = 32, and tile 2 covers items 64..95 and writes bytes 64..95 of
    // every plane.
    constexpr std::size_t T = TILE_BYTES / S;
    for (std::size_t tile = 0; tile < tiles; ++tile) {
        const uint8_t* in = src + tile * TILE_BYTES;
        // The tile laid out in plane order, plane j at j*T, so that each plane's share goes out in
        // a single memcpy.
        uint8_t planes[TILE_BYTES];
        for (std::size_t e = 0; e < T; ++e)
            for (std::size_t j = 0; j < S; ++j) planes[j * T + e] = in[e * S + j];
        for (std::size_t j = 0; j < S; ++j) std::memcpy(dst + j * n + tile * T, planes + j * T, T);
    }
}

template <std::size_t S>
void decode_tiles_portable(const uint8_t* src, uint8_t* dst, std::size_t n, std::size_t tiles) {
    constexpr std::size_t T = TILE_BYTES / S;
    for (std::size_t tile = 0; tile < tiles; ++tile) {
        uint8_t planes[TILE_BYTES];
        // Gathers each plane's T bytes of this tile first, then interleaves them into 128
        // consecutive output bytes.
        for (std::size_t j = 0; j < S; ++j) std::memcpy(planes + j * T, src + j * n + tile * T, T);
        uint8_t* out = dst + tile * TILE_BYTES;
        for (std::size_t e = 0; e < T; ++e)
            for (std::size_t j = 0; j < S; ++j) out[e * S + j] = planes[j * T + e];
    }
}

// ---- SSE2 tiles -------------------------------------------------------
//
// Read as one stream of 128 bytes, a tile's byte e*S + j must move to
// j*T + e. With S = 2^P that is a rotation of the 7-bit position right by P
// bits, so P passes of "even bytes first, then odd bytes" do the transpose;
// decoding runs P passes of the inverse interleave.

#if QUV_BYTE_SHUFFLE_SSE2

inline void unshuffle_pass(__m128i v[8]) {
    // Masking with 0x00ff keeps the even bytes as 16-bit lanes, and the shift by 8 brings the odd
    // bytes down; both stay within 0..255, so the saturating pack loses nothing.
    const __m128i low = _mm_set1_epi16(0x00ff);
    __m128i out[8];
    for (int i = 0; i < 4; ++i) {
        const __m128i a = v[2 * i], b = v[2 * i + 1];
        out[i] = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
        out[4 + i] = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    }
    // After the pass, out[0..3] hold the even stream positions and out[4..7] the odd ones:
    // position p moves to (p & 1) * 64 + p / 2.
    for (int i = 0; i < 8; ++i) v[i] = out[i];
}

inline void interleave_pass(__m128i v[8]) {
    __m128i out[8];
    for (int i = 0; i < 4; ++i) {
        // The inverse of unshuffle_pass: a byte at q below 64 goes back to 2q, and one at 64 + q
        // goes to 2q + 1.
        out[2 * i] = _mm_unpacklo_epi8(v[i], v[4 + i]);
        out[2 * i + 1] = _mm_unpackhi_epi8(v[i], v[4 + i]);
    }
    for (int i = 0; i < 8; ++i) v[i] = out[i];
}

template <std::size_t S, int P>
void encode_tiles_sse2(const uint8_t* src, uint8_t* dst, std::size_t n, std::size_t tiles) {
    constexpr std::size_t T = TILE_BYTES / S;
    for (std::size_t tile = 0; tile < tiles; ++tile) {
        const uint8_t* in = src + tile * TILE_BYTES;
        __m128i v[8];
        for (int i = 0; i < 8; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
        // For S = 4 (P = 2), byte 3 of item 5 sits at stream position 23, binary 0010111; two
        // right rotations give 1100101, which is 101 = 3*32 + 5.
        for (int p = 0; p < P; ++p) unshuffle_pass(v);
        // Plane j is bytes j*T .. j*T+T-1 of the registers.
        uint8_t* out = dst + tile * T;
        if constexpr (T >= 16) {
            constexpr std::size_t V = T / 16;
            for (std::size_t j = 0; j < S; ++j)
                for (std::size_t i = 0; i < V; ++i)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * n + 16 * i), v[j * V + i]);
        } else {
            // Only S = 16 reaches here (T = 8): each register holds two planes of 8 bytes, the low
            // half plane 2i and the high half plane 2i+1, so the two 8-byte stores land n bytes
            // apart.
            for (std::size_t i = 0; i < 8; ++i) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * i * n), v[i]);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (2 * i + 1) * n), _mm_unpackhi_epi64(v[i], v[i]));
            }
        }
    }
}

template <std::size_t S, int P>
void decode_tiles_sse2(const uint8_t* src, uint8_t* dst, std::size_t n, std::size_t tiles) {
    constexpr std::size_t T = TILE_BYTES / S;
    for (std::size_t tile = 0; tile < tiles; ++tile) {
        const uint8_t* in = src + tile * T;
        __m128i v[8];
        if constexpr (T >= 16) {
            constexpr std::size_t V = T / 16;
            for (std::size_t j = 0; j < S; ++j)
                for (std::size_t i = 0; i < V; ++i)
                    v[j * V + i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j * n + 16 * i));
        } else {
            // Mirrors the 8-byte stores of encoding: planes 2i and 2i+1 are joined into the low
            // and high halves of one register.
            for (std::size_t i = 0; i < 8; ++i)
                v[i] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 2 * i * n)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + (2 * i + 1) * n)));
        }
        for (int p = 0; p < P; ++p) interleave_pass(v);
        uint8_t* out = dst + tile * TILE_BYTES;
        for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), v[i]);
    }
}

#endif

// ---- Dispatch -----------------------------------------------------------

// Whole tiles with the chosen kernel, then the generic form for the rest.
template <std::size_t S, int P>
void encode_impl(Kernel kernel, const uint8_t* src, uint8_t* dst, std::size_t n) {
    // Items from tiles*T on are left to the generic loop; for S = 8 and n = 50, T = 16, so 3 tiles
    // cover 48 items and the generic loop does the last 2.
    const std::size_t tiles = n / (TILE_BYTES / S);
#if QUV_BYTE_SHUFFLE_SSE2
    if (kernel == Kernel::Sse2)
        encode_tiles_sse2<S, P>(src, dst, n, tiles);
    else
#endif
        encode_tiles_portable<S>(src, dst, n, tiles);
    (void)kernel;
    encode_impl_generic(src, dst, n, S, tiles * (TILE_BYTES / S));
}

template <std::size_t S, int P>
void decode_impl(Kernel kernel, const uint8_t* src, uint8_t* dst, std::size_t n) {
    const std::size_t tiles = n / (TILE_BYTES / S);
#if QUV_BYTE_SHUFFLE_SSE2
    if (kernel == Kernel::Sse2)
        decode_tiles_sse2<S, P>(src, dst, n, tiles);
    else
#endif
        decode_tiles_portable<S>(src, dst, n, tiles);
    (void)kernel;
    decode_impl_generic(src, dst, n, S, tiles * (TILE_BYTES / S));
}

constexpr Kernel best_kernel() { return QUV_BYTE_SHUFFLE_SSE2 ? Kernel::Sse2 : Kernel::Portable; }

void check_kernel(Kernel kernel) {
    if (!kernel_available(kernel)) panic("byte shuffle kernel is not available on this machine");
}

}  // namespace

// e0 skips the items the tiles already handled. Planes form the outer loop here so that dst is
// written in order, while decoding runs items outermost for the same reason.
void encode_impl_generic(const uint8_t* src, uint8_t* dst, std::size_t n, std::size_t item_size, std::size_t e0) {
    for (std::size_t j = 0; j < item_size; ++j)
        for (std::size_t e = e0; e < n; ++e) dst[j * n + e] = src[e * item_size + j];
}

void decode_impl_generic(const uint8_t* src, uint8_t* dst, std::size_t n, std::size_t item_size, std::size_t e0) {
    for (std::size_t e = e0; e < n; ++e)
        for (std::size_t j = 0; j < item_size; ++j) dst[e * item_size + j] = src[j * n + e];
}

bool kernel_available(Kernel kernel) {
    switch (kernel) {
        case Kernel::Portable: return true;
        case Kernel::Sse2: return QUV_BYTE_SHUFFLE_SSE2 != 0;
    }
    return false;
}

void encode_with(Kernel kernel, const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t item_size) {
    // The kernel is checked before the item size, so an unavailable kernel panics even when the
    // item size is 0.
    check_kernel(kernel);
    if (item_size == 0) divide_by_zero();
    const std::size_t n = len / item_size;
    switch (item_size) {
        // With one byte per item the single plane equals the input. The length guard keeps the
        // empty spans of an empty block, whose pointers may be null, away from memcpy.
        case 1: if (len != 0) std::memcpy(dst, src, len); break;
        // The second argument is log2 of the item size and sets the number of SSE2 passes; sizes
        // that are not listed here, such as 3 or 32, go through the generic loop with no tiles.
        case 2: encode_impl<2, 1>(kernel, src, dst, n); break;
        case 4: encode_impl<4, 2>(kernel, src, dst, n); break;
        case 8: encode_impl<8, 3>(kernel, src, dst, n); break;
        case 16: encode_impl<16, 4>(kernel, src, dst, n); break;
        default: encode_impl_generic(src, dst, n, item_size, 0); break;
    }
}

void decode_with(Kernel kernel, const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t item_size) {
    check_kernel(kernel);
    if (item_size == 0) divide_by_zero();
    const std::size_t n = len / item_size;
    switch (item_size) {
        case 1: if (len != 0) std::memcpy(dst, src, len); break;
        case 2: decode_impl<2, 1>(kernel, src, dst, n); break;
        case 4: decode_impl<4, 2>(kernel, src, dst, n); break;
        case 8: decode_impl<8, 3>(kernel, src, dst, n); break;
        case 16: decode_impl<16, 4>(kernel, src, dst, n); break;
        default: decode_impl_generic(src, dst, n, item_size, 0); break;
    }
}

void encode(const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t item_size) {
    encode_with(best_kernel(), src, dst, len, item_size);
}

void decode(const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t item_size) {
    decode_with(best_kernel(), src, dst, len, item_size);
}

}  // namespace byte_shuffle

void ByteShuffleFilter::encode(std::span<const uint8_t> src, std::span<uint8_t> dst, const Dtype& dtype,
                               BufferPool& /*pool*/) {
    // The pool goes unused because byte shuffle writes straight into dst with no scratch buffer,
    // unlike bit shuffle.
    QUV_ASSERT(src.size() == dst.size());
    byte_shuffle::encode(src.data(), dst.data(), src.size(), dtype.itemsize());
}

void ByteShuffleFilter::decode(std::span<const uint8_t> src, std::span<uint8_t> dst, const Dtype& dtype,
                               BufferPool& /*pool*/) {
    QUV_ASSERT(src.size() == dst.size());
    byte_shuffle::decode(src.data(), dst.data(), src.size(), dtype.itemsize());
}

}  // namespace quv
