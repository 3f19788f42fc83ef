// The bitwise nodes: `And`, `Or`, `Xor` and `Not` over bool and the integer
// types (the logical operations are these nodes over bool), the shifts
// `BitwiseShiftLeft` and `BitwiseShiftRight` (value and count of one integer
// type) and the rotations `BitwiseRotateLeft` and `BitwiseRotateRight` (an
// integer value and a u32 count; the result has the value's type).
//
// The element types each node exists for are listed once below; those lists
// generate both the instantiation declarations here and the instantiations
// in bitwise_logic.cpp, bitwise_shift.cpp and bitwise_rotate.cpp.
#pragma once

#include <cstdint>

#include "base/element_type.h"
#include "ops/bitwise/bitwise_kernels.h"
#include "ops/common/into_type.h"
#include "ops/common/op1.h"
#include "ops/common/op2.h"

namespace quv {

template <class A, class B>
using And = BinaryNode<AndKernel, A, B>;
template <class A, class B>
using Or = BinaryNode<OrKernel, A, B>;
template <class A, class B>
using Xor = BinaryNode<XorKernel, A, B>;
template <class In>
using Not = UnaryNode<NotKernel, In>;
// `a` is the value, `b` the count.
template <class A, class B>
using BitwiseShiftLeft = BinaryNode<BitwiseShiftLeftKernel, A, B>;
template <class A, class B>
using BitwiseShiftRight = BinaryNode<BitwiseShiftRightKernel, A, B>;
template <class A, class B>
using BitwiseRotateLeft = BinaryNode<BitwiseRotateLeftKernel, A, B>;
template <class A, class B>
using BitwiseRotateRight = BinaryNode<BitwiseRotateRightKernel, A, B>;

// The integer types: shifts and rotations (value type).
#define QUV_BITWISE_INT_TYPES(X) QUV_INT_TYPES(X)
// And, Or, Xor and Not: bool and the integer types.
#define QUV_BITWISE_LOGIC_TYPES(X) \
    X(bool)                        \
    QUV_INT_TYPES(X)

#define QUV_BITWISE_EXTERN2(K, A, B) extern template class BinaryNode<K, IntoType<A>, IntoType<B>>;
#define QUV_BITWISE_EXTERN_LOGIC(T)                    \
    QUV_BITWISE_EXTERN2(AndKernel, T, T)               \
    QUV_BITWISE_EXTERN2(OrKernel, T, T)                \
    QUV_BITWISE_EXTERN2(XorKernel, T, T)               \
    extern template class Op1<IntoType<T>, NotKernel>; \
    extern template class UnaryNode<NotKernel, IntoType<T>>;
#define QUV_BITWISE_EXTERN_SHIFT(T)                     \
    QUV_BITWISE_EXTERN2(BitwiseShiftLeftKernel, T, T)   \
    QUV_BITWISE_EXTERN2(BitwiseShiftRightKernel, T, T)
#define QUV_BITWISE_EXTERN_ROTATE(T)                            \
    QUV_BITWISE_EXTERN2(BitwiseRotateLeftKernel, T, uint32_t)   \
    QUV_BITWISE_EXTERN2(BitwiseRotateRightKernel, T, uint32_t)
QUV_BITWISE_LOGIC_TYPES(QUV_BITWISE_EXTERN_LOGIC)
QUV_BITWISE_INT_TYPES(QUV_BITWISE_EXTERN_SHIFT)
QUV_BITWISE_INT_TYPES(QUV_BITWISE_EXTERN_ROTATE)
#undef QUV_BITWISE_EXTERN_ROTATE
#undef QUV_BITWISE_EXTERN_SHIFT
#undef QUV_BITWISE_EXTERN_LOGIC
#undef QUV_BITWISE_EXTERN2

}  // namespace quv
