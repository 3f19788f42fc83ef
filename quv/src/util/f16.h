// IEEE 754 binary16, held as its bit pattern. Arithmetic on f16 is done in
// f32 and rounded back; the conversions live beside the type.
#pragma once

#include <cstdint>

namespace quv {

struct f16 {
    uint16_t bits = 0;

    static constexpr f16 from_bits(uint16_t b) noexcept { return f16{b}; }
    friend constexpr bool bits_equal(f16 a, f16 b) noexcept { return a.bits == b.bits; }
};
static_assert(sizeof(f16) == 2 && alignof(f16) == 2);

}  // namespace quv
