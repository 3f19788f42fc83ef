// The floor division node: the quotient of two integers rounded toward
// negative infinity (-7 // 2 == -4), the rule of Python's `//`. Truncation
// (DivKernel) differs from it exactly when the remainder is non-zero and the
// operands have opposite signs; for unsigned types the two agree.
//
// The node prints as "Div", like the truncating division it refines.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "base/element_type.h"
#include "ops/arith/arith_kernels.h"
#include "ops/common/into_type.h"
#include "ops/common/op2.h"

namespace quv {

struct FloorDivKernel {
    static constexpr std::string_view NAME = "Div";

    // A zero divisor and the most negative value over -1 stop the evaluation
    // (check_int_division), tested before dividing. Not noexcept: that is how
    // the elementwise engine knows to keep the block-then-store loops for it.
    template <class T>
    static inline T apply(T a, T b) {
        static_assert(is_int_element_v<T>, "floor division is for integers");
        check_int_division(a, b);
        if constexpr (std::is_signed_v<T>) {
            const T q = static_cast<T>(a / b);
            const T r = static_cast<T>(a % b);
            return (r != 0 && ((r < 0) != (b < 0))) ? static_cast<T>(q - 1) : q;
        } else {
            return static_cast<T>(a / b);
        }
    }
};

template <class A, class B>
using FloorDiv = BinaryNode<FloorDivKernel, A, B>;

#define QUV_FLOOR_DIV_ELEMENT_TYPES(X) QUV_INT_TYPES(X)

#define QUV_FLOOR_DIV_EXTERN(T) extern template class BinaryNode<FloorDivKernel, IntoType<T>, IntoType<T>>;
QUV_FLOOR_DIV_ELEMENT_TYPES(QUV_FLOOR_DIV_EXTERN)
#undef QUV_FLOOR_DIV_EXTERN

}  // namespace quv
