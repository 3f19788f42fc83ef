// Bit shuffle: gathers bit k of byte j of every item into one row of bytes,
// so that slowly varying numeric data turns into long runs of equal bytes.
//
// For n whole items of s bytes, the first m = n rounded down to a multiple of
// 8 items (W = m * s bytes) become 8 * s rows of H = m / 8 bytes, row
// 8 * j + k holding bit k of byte j of each item: bit i of byte g of that row
// is bit k of byte j of item 8 * g + i. The remaining bytes (fewer than 8
// items, and any bytes past the last whole item) follow unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quv {

class BufferPool;
class Dtype;

// Stateless; each call borrows one scratch buffer of W bytes from the pool.
struct BitShuffleFilter {
    static void encode(std::span<const uint8_t> src, std::span<uint8_t> dst, const Dtype& dtype, BufferPool& pool);
    static void decode(std::span<const uint8_t> src, std::span<uint8_t> dst, const Dtype& dtype, BufferPool& pool);
};

namespace bit_shuffle {

// The 8x8 bit transpose of a little-endian word: bit i of byte k of the
// result is bit k of byte i of x. Its own inverse.
constexpr uint64_t transpose8x8(uint64_t x) noexcept {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x = x ^ t ^ (t << 28);
    return x;
}

// The number of bytes that are bit-transposed (W) for a block of `len`
// bytes of items of `item_size` bytes; the scratch the kernels need.
std::size_t transposed_bytes(std::size_t len, std::size_t item_size);

// The raw kernels over `len` bytes. `scratch` holds at least
// transposed_bytes(len, item_size) bytes; src, dst and scratch must not
// overlap. An item size of 0 panics (division by zero).
void encode(const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t item_size, uint8_t* scratch);
void decode(const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t item_size, uint8_t* scratch);

// The forms of the transposition: plain C++ on 64-bit words, SSE2 (part of
// every x86-64) and AVX2 (chosen at run time when the processor has it). All
// give the same bytes; tests hold each against the portable form.
enum class Kernel : uint8_t { Portable = 0, Sse2 = 1, Avx2 = 2 };
bool kernel_available(Kernel kernel);
// `encode`/`decode` with the given transposition; an unavailable kernel panics.
void encode_with(Kernel kernel, const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t item_size,
                 uint8_t* scratch);
void decode_with(Kernel kernel, const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t item_size,
                 uint8_t* scratch);

}  // namespace bit_shuffle
}  // namespace quv
