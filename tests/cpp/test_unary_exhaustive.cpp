// Ceiling, floor and rounding of every f32 value against the C library's
// ceilf, floorf and roundf, bit for bit (NaNs included), and of every f16
// value against the same functions through f32.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "ops/unary/math_kernels.h"

namespace quv {
namespace {

// Compares the kernel with the library function over all 2^32 patterns, a
// block at a time so that the kernel runs in a loop as the engine runs it.
template <class K>
void sweep_f32(float (*library)(float)) {
    constexpr uint32_t BLOCK = 4096;
    std::array<float, BLOCK> in, got;
    uint64_t mismatches = 0;
    for (uint64_t start = 0; start < (uint64_t{1} << 32); start += BLOCK) {
        for (uint32_t i = 0; i < BLOCK; ++i) in[i] = std::bit_cast<float>(static_cast<uint32_t>(start + i));
        for (uint32_t i = 0; i < BLOCK; ++i) got[i] = K::apply(in[i]);
        for (uint32_t i = 0; i < BLOCK; ++i) {
            const float want = library(in[i]);
            if (std::bit_cast<uint32_t>(got[i]) != std::bit_cast<uint32_t>(want) && ++mismatches <= 5) {
                ADD_FAILURE() << K::NAME << " of 0x" << std::hex << std::bit_cast<uint32_t>(in[i]) << " gave 0x"
                              << std::bit_cast<uint32_t>(got[i]) << ", want 0x" << std::bit_cast<uint32_t>(want);
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(RoundingExhaustive, CeilOfEveryF32) { sweep_f32<CeilKernel>(&::ceilf); }
TEST(RoundingExhaustive, FloorOfEveryF32) { sweep_f32<FloorKernel>(&::floorf); }
TEST(RoundingExhaustive, RoundOfEveryF32) { sweep_f32<RoundKernel>(&::roundf); }

TEST(RoundingExhaustive, EveryF16ThroughTheLibrary) {
    for (uint32_t b = 0; b < 0x10000; ++b) {
        const f16 x{static_cast<uint16_t>(b)};
        const float w = f16_to_f32(x);
        ASSERT_EQ(CeilKernel::apply(x).bits, f32_to_f16(::ceilf(w)).bits) << b;
        ASSERT_EQ(FloorKernel::apply(x).bits, f32_to_f16(::floorf(w)).bits) << b;
        ASSERT_EQ(RoundKernel::apply(x).bits, f32_to_f16(::roundf(w)).bits) << b;
    }
}

}  // namespace
}  // namespace quv
