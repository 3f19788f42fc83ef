// The f32 -> f16 narrowing checked over all 2^32 f32 patterns. Slow: the suite
// name carries "Slow" so that it can be left out of quick runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/f16.h"

namespace quv {
namespace {

// Reference narrowing in double arithmetic, sharing nothing with the bit
// algorithm: find the half grid spacing at the value's binade, scale the value
// onto that grid (exact: a power-of-two scaling of a 24-bit significand),
// round the scaled value to the nearest integer with ties to even, and encode.
uint16_t reference_narrow(uint32_t x) {
    const uint16_t sign = (x & 0x80000000u) != 0 ? 0x8000 : 0;
    const float f = std::bit_cast<float>(x);
    if (std::isnan(f)) return static_cast<uint16_t>(sign | 0x7E00u | ((x >> 13) & 0x03FFu));
    const double a = std::fabs(static_cast<double>(f));
    if (std::isinf(a)) return static_cast<uint16_t>(sign | 0x7C00u);
    if (a == 0.0) return sign;
    // Binade exponent e with 2^e <= a < 2^(e+1); the half grid below 2^-14 is 2^-24.
    const int e = std::max(std::ilogb(a), -14);
    if (e > 15) return static_cast<uint16_t>(sign | 0x7C00u);
    const double scaled = std::ldexp(a, 10 - e);  // value in units of the grid spacing 2^(e-10)
    auto q = static_cast<uint64_t>(scaled);       // floor; scaled < 2048
    const double rest = scaled - static_cast<double>(q);
    if (rest > 0.5 || (rest == 0.5 && (q & 1) != 0)) ++q;
    if (e == -14 && q < 1024) return static_cast<uint16_t>(sign | q);  // subnormal (q == 1024 is the smallest normal)
    // q in [1024, 2048]; q == 2048 carries into the next binade (infinity past 65504).
    const uint64_t bits = (static_cast<uint64_t>(e + 14) << 10) + q;
    return static_cast<uint16_t>(sign | std::min<uint64_t>(bits, 0x7C00));
}

TEST(SlowF16Exhaustive, NarrowEveryF32Pattern) {
    // Spot checks of the reference itself against known answers.
    ASSERT_EQ(reference_narrow(0x3F801000), 0x3C00);
    ASSERT_EQ(reference_narrow(0x3F803000), 0x3C02);
    ASSERT_EQ(reference_narrow(0x477FF000), 0x7C00);
    ASSERT_EQ(reference_narrow(0x477FEFFF), 0x7BFF);
    ASSERT_EQ(reference_narrow(0x387FE000), 0x0400);
    ASSERT_EQ(reference_narrow(0x33000000), 0x0000);
    ASSERT_EQ(reference_narrow(0x33000001), 0x0001);

    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    constexpr uint64_t TOTAL = uint64_t{1} << 32;
    constexpr uint64_t SLICE = uint64_t{1} << 24;
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> mismatches{0};
    std::atomic<uint64_t> first_bad{TOTAL};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (;;) {
                const uint64_t begin = next.fetch_add(SLICE);
                if (begin >= TOTAL) return;
                uint64_t bad = 0;
                for (uint64_t i = begin; i < begin + SLICE; ++i) {
                    const auto x = static_cast<uint32_t>(i);
                    if (narrow_f32_to_f16(x) != reference_narrow(x)) {
                        if (bad++ == 0) {
                            uint64_t cur = first_bad.load();
                            while (i < cur && !first_bad.compare_exchange_weak(cur, i)) {
                            }
                        }
                    }
                }
                mismatches += bad;
            }
        });
    }
    for (auto& th : pool) th.join();
    const auto first = static_cast<uint32_t>(first_bad.load());
    EXPECT_EQ(mismatches.load(), 0u) << std::hex << "first mismatch at x=0x" << first << ": got 0x"
                                     << narrow_f32_to_f16(first) << ", want 0x" << reference_narrow(first);
}

}  // namespace
}  // namespace quv
