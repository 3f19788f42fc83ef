// The dispatch tables of var, std, argmin and argmax: their argument records
// and their rows, in the order in which dispatch tries them.
//
// var and std accept every element type as stored (complex included: the
// variance of a complex input is real); argmin and argmax every real type.
// The rows carry no entry until the reduction nodes exist: a call that
// selects one raises NotImplementedError, and one that matches no row (a
// complex input to argmin) gets the final refusal message already.
#pragma once

#include <cstddef>

#include "base/dimension.h"
#include "base/element_type.h"
#include "base/inline_vec.h"
#include "py/ops/common/dispatch.h"

namespace quv::py {

// The arguments of var and std: ddof exactly as the caller gave it (0.0 by
// default; any value, NaN included, reaches the node unchanged) and the
// reduced axes, normalised, in the caller's order, repetitions kept (the
// node's constructor refuses them).
struct VarArgs {
    double ddof = 0.0;
    InlineVec<std::size_t, NDIM_MAX> axes;
};

// The argument of argmin and argmax: the one reduced axis, normalised.
struct ArgReduceArgs {
    std::size_t axis = 0;
};

// Row order: u32 before i32 and u64 before i64 for var and std; i32 before
// u32 and i64 before u64 for argmin and argmax.
using VarRowTypes = TypeList<bool, uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t, uint64_t, int64_t, f16,
                             float, double, Complex<float>, Complex<double>>;
using ArgReduceRowTypes =
    TypeList<bool, uint8_t, int8_t, uint16_t, int16_t, int32_t, uint32_t, int64_t, uint64_t, f16, float, double>;

namespace reduce_rows {

inline constexpr auto VAR_ROWS = unbuilt_rows1<VarArgs>(VarRowTypes{}, EXACT);
inline constexpr auto STD_ROWS = unbuilt_rows1<VarArgs>(VarRowTypes{}, EXACT);
inline constexpr auto ARGMIN_ROWS = unbuilt_rows1<ArgReduceArgs>(ArgReduceRowTypes{}, EXACT);
inline constexpr auto ARGMAX_ROWS = unbuilt_rows1<ArgReduceArgs>(ArgReduceRowTypes{}, EXACT);

inline constexpr OpDescriptor<1, VarArgs> var{"var", VAR_ROWS};
inline constexpr OpDescriptor<1, VarArgs> std_dev{"std", STD_ROWS};
inline constexpr OpDescriptor<1, ArgReduceArgs> argmin{"argmin", ARGMIN_ROWS};
inline constexpr OpDescriptor<1, ArgReduceArgs> argmax{"argmax", ARGMAX_ROWS};

}  // namespace reduce_rows

}  // namespace quv::py
