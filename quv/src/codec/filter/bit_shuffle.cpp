#include "codec/filter/bit_shuffle.h"

#include <bit>
#include <cstring>

#include "codec/filter/byte_shuffle.h"
#include "base/dtype.h"
#include "base/error.h"
#include "mem/buf_pool.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUV_BIT_SHUFFLE_X86 1
#else
#define QUV_BIT_SHUFFLE_X86 0
#endif

namespace quv {
namespace bit_shuffle {

namespace {

// The scratch alignment the filter asks of the pool.
constexpr uint16_t SCRATCH_ALIGNMENT = 16;

[[noreturn, gnu::cold]] void divide_by_zero() { panic("attempt to divide by zero"); }

inline uint64_t load_le64(const uint8_t* p) noexcept {
    uint64_t x;
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    return x;
}

inline void store_le64(uint8_t* p, uint64_t x) noexcept {
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    std::memcpy(p, &x, 8);
}

// Each kernel below works on one byte plane: `plane` holds byte j of items
// 0 .. 8H-1 and `rows` the 8 rows of H bytes for bits 0..7 of that byte. It
// handles groups (8 items each) from g0 on, as many as its width allows, and
// returns the first group it left for a narrower kernel.

// ---- Portable ---------------------------------------------------------

std::size_t encode_plane_portable(const uint8_t* plane, uint8_t* rows, std::size_t h, std::size_t g0) {
    for (std::size_t g = g0; g < h; ++g) {
        const uint64_t x = transpose8x8(load_le64(plane + 8 * g));
        for (std::size_t k = 0; k < 8; ++k) rows[k * h + g] = static_cast<uint8_t>(x >> (8 * k));
    }
    return h;
}

std::size_t decode_plane_portable(const uint8_t* rows, uint8_t* plane, std::size_t h, std::size_t g0) {
    for (std::size_t g = g0; g < h; ++g) {
        uint64_t x = 0;
        for (std::size_t k = 0; k < 8; ++k) x |= uint64_t{rows[k * h + g]} << (8 * k);
        store_le64(plane + 8 * g, transpose8x8(x));
    }
    return h;
}

#if QUV_BIT_SHUFFLE_X86

// ---- SSE2 ---------------------------------------------------------------
//
// Encoding: the sign bits of 16 plane bytes (16 items, two groups) are bit 7
// of two consecutive bytes of row 7; doubling every byte brings the next bit
// up, so 8 movemasks fill the 8 rows.

std::size_t encode_plane_sse2(const uint8_t* plane, uint8_t* rows, std::size_t h, std::size_t g0) {
    std::size_t g = g0;
    for (; g + 2 <= h; g += 2) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + 8 * g));
        for (int k = 7; k >= 0; --k) {
            const uint16_t bits = static_cast<uint16_t>(_mm_movemask_epi8(v));
            std::memcpy(rows + static_cast<std::size_t>(k) * h + g, &bits, 2);
            v = _mm_add_epi8(v, v);
        }
    }
    return g;
}

// Decoding: 16 bytes of each of the 8 rows (16 groups) are transposed as
// bytes so that each 64-bit lane holds one group's word, whose bits are then
// transposed in place.
inline __m128i transpose_lanes_sse2(__m128i x) {
    const __m128i m1 = _mm_set1_epi64x(0x00AA00AA00AA00AAll);
    const __m128i m2 = _mm_set1_epi64x(0x0000CCCC0000CCCCll);
    const __m128i m3 = _mm_set1_epi64x(0x00000000F0F0F0F0ll);
    __m128i t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 7)), m1);
    x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 7)));
    t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 14)), m2);
    x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 14)));
    t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 28)), m3);
    x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 28)));
    return x;
}

std::size_t decode_plane_sse2(const uint8_t* rows, uint8_t* plane, std::size_t h, std::size_t g0) {
    std::size_t g = g0;
    for (; g + 16 <= h; g += 16) {
        __m128i r[8];
        for (std::size_t k = 0; k < 8; ++k) r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + k * h + g));
        __m128i a[8];  // a[2p] groups 0-7, a[2p+1] groups 8-15, of rows 2p and 2p+1
        for (int p = 0; p < 4; ++p) {
            a[2 * p] = _mm_unpacklo_epi8(r[2 * p], r[2 * p + 1]);
            a[2 * p + 1] = _mm_unpackhi_epi8(r[2 * p], r[2 * p + 1]);
        }
        __m128i lo[4], hi[4];  // rows 0-3 and rows 4-7, groups 4i .. 4i+3
        for (int q = 0; q < 2; ++q) {
            lo[2 * q] = _mm_unpacklo_epi16(a[q], a[2 + q]);
            lo[2 * q + 1] = _mm_unpackhi_epi16(a[q], a[2 + q]);
            hi[2 * q] = _mm_unpacklo_epi16(a[4 + q], a[6 + q]);
            hi[2 * q + 1] = _mm_unpackhi_epi16(a[4 + q], a[6 + q]);
        }
        uint8_t* out = plane + 8 * g;
        for (int i = 0; i < 4; ++i) {
            const __m128i c0 = transpose_lanes_sse2(_mm_unpacklo_epi32(lo[i], hi[i]));
            const __m128i c1 = transpose_lanes_sse2(_mm_unpackhi_epi32(lo[i], hi[i]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i), c0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i + 16), c1);
        }
    }
    return g;
}

// ---- AVX2 ---------------------------------------------------------------
//
// The SSE2 forms at twice the width. The byte unpacks work within 128-bit
// lanes, so in decoding the low lane carries groups 0-15 and the high lane
// groups 16-31 of each step.

__attribute__((target("avx2"))) std::size_t encode_plane_avx2(const uint8_t* plane, uint8_t* rows, std::size_t h,
                                                             std::size_t g0) {
    std::size_t g = g0;
    for (; g + 4 <= h; g += 4) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + 8 * g));
        for (int k = 7; k >= 0; --k) {
            const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(v));
            std::memcpy(rows + static_cast<std::size_t>(k) * h + g, &bits, 4);
            v = _mm256_add_epi8(v, v);
        }
    }
    return g;
}

__attribute__((target("avx2"))) inline __m256i transpose_lanes_avx2(__m256i x) {
    const __m256i m1 = _mm256_set1_epi64x(0x00AA00AA00AA00AAll);
    const __m256i m2 = _mm256_set1_epi64x(0x0000CCCC0000CCCCll);
    const __m256i m3 = _mm256_set1_epi64x(0x00000000F0F0F0F0ll);
    __m256i t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 7)), m1);
    x = _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 7)));
    t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 14)), m2);
    x = _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 14)));
    t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 28)), m3);
    x = _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 28)));
    return x;
}

__attribute__((target("avx2"))) std::size_t decode_plane_avx2(const uint8_t* rows, uint8_t* plane, std::size_t h,
                                                             std::size_t g0) {
    std::size_t g = g0;
    for (; g + 32 <= h; g += 32) {
        __m256i r[8];
        for (std::size_t k = 0; k < 8; ++k)
            r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + k * h + g));
        __m256i a[8];
        for (int p = 0; p < 4; ++p) {
            a[2 * p] = _mm256_unpacklo_epi8(r[2 * p], r[2 * p + 1]);
            a[2 * p + 1] = _mm256_unpackhi_epi8(r[2 * p], r[2 * p + 1]);
        }
        __m256i lo[4], hi[4];
        for (int q = 0; q < 2; ++q) {
            lo[2 * q] = _mm256_unpacklo_epi16(a[q], a[2 + q]);
            lo[2 * q + 1] = _mm256_unpackhi_epi16(a[q], a[2 + q]);
            hi[2 * q] = _mm256_unpacklo_epi16(a[4 + q], a[6 + q]);
            hi[2 * q + 1] = _mm256_unpackhi_epi16(a[4 + q], a[6 + q]);
        }
        uint8_t* out = plane + 8 * g;
        for (int i = 0; i < 4; ++i) {
            const __m256i c0 = transpose_lanes_avx2(_mm256_unpacklo_epi32(lo[i], hi[i]));
            const __m256i c1 = transpose_lanes_avx2(_mm256_unpackhi_epi32(lo[i], hi[i]));
            // Low lanes: groups 4i .. 4i+3; high lanes: the same 16 groups on.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i), _mm256_castsi256_si128(c0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i + 16), _mm256_castsi256_si128(c1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 128 + 32 * i), _mm256_extracti128_si256(c0, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 128 + 32 * i + 16), _mm256_extracti128_si256(c1, 1));
        }
    }
    return g;
}

bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }

#endif

// Every wider kernel leaves its tail to the next narrower one.
void encode_plane(Kernel kernel, const uint8_t* plane, uint8_t* rows, std::size_t h) {
    std::size_t g = 0;
#if QUV_BIT_SHUFFLE_X86
    if (kernel == Kernel::Avx2) g = encode_plane_avx2(plane, rows, h, g);
    if (kernel != Kernel::Portable) g = encode_plane_sse2(plane, rows, h, g);
#endif
    (void)kernel;
    encode_plane_portable(plane, rows, h, g);
}

void decode_plane(Kernel kernel, const uint8_t* rows, uint8_t* plane, std::size_t h) {
    std::size_t g = 0;
#if QUV_BIT_SHUFFLE_X86
    if (kernel == Kernel::Avx2) g = decode_plane_avx2(rows, plane, h, g);
    if (kernel != Kernel::Portable) g = decode_plane_sse2(rows, plane, h, g);
#endif
    (void)kernel;
    decode_plane_portable(rows, plane, h, g);
}

Kernel best_kernel() {
#if QUV_BIT_SHUFFLE_X86
    return cpu_has_avx2() ? Kernel::Avx2 : Kernel::Sse2;
#else
    return Kernel::Portable;
#endif
}

struct Sizes {
    std::size_t m;  // items transposed: whole items rounded down to 8
    std::size_t w;  // bytes transposed
    std::size_t h;  // bytes per bit row
};

Sizes sizes_of(std::size_t len, std::size_t item_size) {
    if (item_size == 0) divide_by_zero();
    const std::size_t m = len / item_size / 8 * 8;
    return {m, m * item_size, m / 8};
}

void check_kernel(Kernel kernel) {
    if (!kernel_available(kernel)) panic("bit shuffle kernel is not available on this machine");
}

}  // namespace

std::size_t transposed_bytes(std::size_t len, std::size_t item_size) { return sizes_of(len, item_size).w; }

bool kernel_available(Kernel kernel) {
    switch (kernel) {
        case Kernel::Portable: return true;
#if QUV_BIT_SHUFFLE_X86
        case Kernel::Sse2: return true;
        case Kernel::Avx2: return cpu_has_avx2();
#else
        case Kernel::Sse2:
        case Kernel::Avx2: return false;
#endif
    }
    return false;
}

// Byte shuffle into the scratch, then each byte plane's bits straight into
// its 8 rows of dst.
void encode_with(Kernel kernel, const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t item_size,
                 uint8_t* scratch) {
    check_kernel(kernel);
    const Sizes z = sizes_of(len, item_size);
    if (z.w != 0) {
        byte_shuffle::encode(src, scratch, z.w, item_size);
        for (std::size_t j = 0; j < item_size; ++j) encode_plane(kernel, scratch + j * z.m, dst + 8 * j * z.h, z.h);
    }
    if (len > z.w) std::memcpy(dst + z.w, src + z.w, len - z.w);
}

// Each plane's 8 rows back into byte-shuffled form in the scratch, then the
// byte shuffle undone into dst.
void decode_with(Kernel kernel, const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t item_size,
                 uint8_t* scratch) {
    check_kernel(kernel);
    const Sizes z = sizes_of(len, item_size);
    if (z.w != 0) {
        for (std::size_t j = 0; j < item_size; ++j) decode_plane(kernel, src + 8 * j * z.h, scratch + j * z.m, z.h);
        byte_shuffle::decode(scratch, dst, z.w, item_size);
    }
    if (len > z.w) std::memcpy(dst + z.w, src + z.w, len - z.w);
}

void encode(const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t item_size, uint8_t* scratch) {
    encode_with(best_kernel(), src, dst, len, item_size, scratch);
}

void decode(const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t item_size, uint8_t* scratch) {
    decode_with(best_kernel(), src, dst, len, item_size, scratch);
}

}  // namespace bit_shuffle

void BitShuffleFilter::encode(std::span<const uint8_t> src, std::span<uint8_t> dst, const Dtype& dtype,
                              BufferPool& pool) {
    QUV_ASSERT(src.size() == dst.size());
    const std::size_t s = dtype.itemsize();
    PoolBuf scratch = pool.get(bit_shuffle::transposed_bytes(src.size(), s), bit_shuffle::SCRATCH_ALIGNMENT);
    bit_shuffle::encode(src.data(), dst.data(), src.size(), s, scratch.data());
}

void BitShuffleFilter::decode(std::span<const uint8_t> src, std::span<uint8_t> dst, const Dtype& dtype,
                              BufferPool& pool) {
    QUV_ASSERT(src.size() == dst.size());
    const std::size_t s = dtype.itemsize();
    PoolBuf scratch = pool.get(bit_shuffle::transposed_bytes(src.size(), s), bit_shuffle::SCRATCH_ALIGNMENT);
    bit_shuffle::decode(src.data(), dst.data(), src.size(), s, scratch.data());
}

}  // namespace quv
