// Byte shuffle: regroups the bytes of a block by significance so that byte j
// of every item lands in plane j. Typed numeric data then shows long runs of
// similar high bytes, which the entropy stage compresses far better.
//
// Shuffled layout for n = len / s whole items of s bytes:
//   encode: out[j * n + e] = in[e * s + j]
//   decode: out[e * s + j] = in[j * n + e]
// Bytes past the last whole item are neither read nor written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quv {

class BufferPool;
class Dtype;

// Stateless; the pool is part of the common filter signature and unused here.
struct ByteShuffleFilter {
    static void encode(std::span<const uint8_t> src, std::span<uint8_t> dst, const Dtype& dtype, BufferPool& pool);
    static void decode(std::span<const uint8_t> src, std::span<uint8_t> dst, const Dtype& dtype, BufferPool& pool);
};

namespace byte_shuffle {

// The raw kernels over `len` bytes of items of `item_size` bytes. src and dst
// must not overlap. An item size of 0 panics (division by zero).
void encode(const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t item_size);
void decode(const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t item_size);

// The byte-by-byte form for any item size, over items e0 .. n-1 of n items.
void encode_impl_generic(const uint8_t* src, uint8_t* dst, std::size_t n, std::size_t item_size, std::size_t e0);
void decode_impl_generic(const uint8_t* src, uint8_t* dst, std::size_t n, std::size_t item_size, std::size_t e0);

// The forms the tiled kernels (item sizes 2, 4, 8, 16) come in: plain C++,
// and SSE2 (part of every x86-64). Every form gives the same bytes; the
// choice exists so that tests can hold each one against the generic form.
enum class Kernel : uint8_t { Portable = 0, Sse2 = 1 };
bool kernel_available(Kernel kernel);
// `encode`/`decode` with the tiled kernel of the given instruction set; an
// unavailable kernel panics.
void encode_with(Kernel kernel, const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t item_size);
void decode_with(Kernel kernel, const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t item_size);

}  // namespace byte_shuffle
}  // namespace quv
