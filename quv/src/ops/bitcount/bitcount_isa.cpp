// Detection of the instruction-set level the bit-counting loops may use.
#include <atomic>

#include "ops/bitcount/bitcount_loops.h"

namespace quv::bitcount {

namespace {

Isa detect() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    // The run-time library checks that the operating system saves the wider
    // registers, not only that the processor has the instructions.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512cd") &&
        __builtin_cpu_supports("avx512vpopcntdq") && __builtin_cpu_supports("popcnt") &&
        __builtin_cpu_supports("avx2")) {
        return Isa::Avx512;
    }
    if (__builtin_cpu_supports("avx2")) return Isa::Avx2;
#endif
    return Isa::Baseline;
}

std::atomic<uint8_t> g_cap{static_cast<uint8_t>(Isa::Avx512)};

}  // namespace

Isa detected_isa() noexcept {
    static const Isa level = detect();
    return level;
}

Isa active_isa() noexcept {
    const auto cap = static_cast<Isa>(g_cap.load(std::memory_order_relaxed));
    const Isa level = detected_isa();
    return cap < level ? cap : level;
}

Isa limit_isa(Isa cap) noexcept {
    return static_cast<Isa>(g_cap.exchange(static_cast<uint8_t>(cap), std::memory_order_relaxed));
}

}  // namespace quv::bitcount
