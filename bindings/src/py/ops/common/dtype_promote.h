// The promotion vocabulary of operation dispatch: every operand is ranked by
// element kind (rank code) and width class (precision code), every input of
// a dispatch row carries a `CastKind`, and `CastKind::is_cast_allowed` alone
// decides whether an operand may be cast to a row's element type. Pure,
// stateless, callable from any thread.
#pragma once

#include <array>
#include <cstdint>

#include "base/element_type.h"

namespace quv::py {

// Element kinds, ordered: Safe casts never go to a lower kind.
inline constexpr uint8_t RANK_BOOL = 0;
inline constexpr uint8_t RANK_UNSIGNED = 1;
inline constexpr uint8_t RANK_SIGNED = 2;
inline constexpr uint8_t RANK_FLOAT = 3;
inline constexpr uint8_t RANK_COMPLEX = 4;
// A structured dtype, a sub-array or a non-natural layout: never dispatched.
inline constexpr uint8_t RANK_NONE = 255;

// Width classes: 8, 16, 32, 64 bits (a complex type counts its component).
// A weak operand (a Python number) fits any width of its kind.
inline constexpr uint8_t PRECISION_WEAK = 255;

// Indexed by the ScalarKind code.
inline constexpr std::array<uint8_t, SCALAR_KIND_COUNT> SCALAR_KIND_RANK = {2, 2, 2, 2, 1, 1, 1, 1, 3, 3, 3, 4, 4, 0};
inline constexpr std::array<uint8_t, SCALAR_KIND_COUNT> SCALAR_KIND_PRECISION = {0, 1, 2, 3, 0, 1, 2, 3,
                                                                                 1, 2, 3, 2, 3, 0};

constexpr uint8_t rank_of(ScalarKind kind) { return SCALAR_KIND_RANK[static_cast<std::size_t>(kind)]; }
constexpr uint8_t precision_of(ScalarKind kind) { return SCALAR_KIND_PRECISION[static_cast<std::size_t>(kind)]; }

// How strictly a dispatch row's input admits an operand.
struct CastKind {
    enum Value : uint8_t {
        Exact = 0,   // same kind and width; a weak operand of the same kind at any width
        Safe = 1,    // value-preserving widening (plus 64-bit integers to the 64-bit floats)
        Unsafe = 2,  // anything except complex to a real or integer type
    };
    Value value;

    constexpr bool is_cast_allowed(uint8_t rank, uint8_t precision, ScalarKind target) const {
        const uint8_t t_rank = rank_of(target);
        const uint8_t t_prec = precision_of(target);
        const bool weak = precision == PRECISION_WEAK;
        switch (value) {
            case Unsafe:
                if (rank == RANK_COMPLEX) return t_rank == RANK_COMPLEX || t_rank == RANK_BOOL;
                return true;
            case Safe:
                if (t_rank < rank) return false;
                if (rank == RANK_BOOL) return true;
                if (t_rank == rank || (rank == RANK_FLOAT && t_rank == RANK_COMPLEX)) {
                    return weak || precision <= t_prec;
                }
                if (rank == RANK_UNSIGNED && t_rank == RANK_SIGNED) return weak || t_prec >= precision + 1;
                // Integers to floating or complex: the 64-bit targets hold
                // every integer closely enough; narrower ones need one more
                // width class.
                if (weak || target == ScalarKind::F64 || target == ScalarKind::ComplexF64) return true;
                return t_prec >= precision + 1;
            case Exact:
                return rank == t_rank && (weak || precision == t_prec);
        }
        return false;
    }
};

}  // namespace quv::py
