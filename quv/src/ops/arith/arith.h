// The binary arithmetic nodes `Add`, `Sub`, `Mul`, `Div` and `Pow`: binary
// nodes over typed views with the arithmetic kernels. The element types each
// exists for are listed once below; those lists generate both the
// instantiation declarations here and the instantiations in
// arith_add_sub.cpp, arith_mul_div.cpp and arith_pow.cpp.
#pragma once

#include <cstdint>

#include "base/element_type.h"
#include "ops/arith/arith_kernels.h"
#include "ops/common/into_type.h"
#include "ops/common/op2.h"
#include "base/complex.h"
#include "base/f16.h"

namespace quv {

template <class A, class B>
using Add = BinaryNode<AddKernel, A, B>;
template <class A, class B>
using Sub = BinaryNode<SubKernel, A, B>;
template <class A, class B>
using Mul = BinaryNode<MulKernel, A, B>;
template <class A, class B>
using Div = BinaryNode<DivKernel, A, B>;
// `a` is the base, `b` the exponent; the result has the base's type.
template <class A, class B>
using Pow = BinaryNode<PowKernel, A, B>;

// Add, Sub, Mul and Div: both operands and the result of one type T.
#define QUV_ARITH_ELEMENT_TYPES(X) QUV_NUMERIC_TYPES(X)

// Pow: the (base, exponent) pairs.
#define QUV_POW_TYPE_PAIRS(X) \
    X(uint8_t, uint8_t)       \
    X(int8_t, uint8_t)        \
    X(uint16_t, uint16_t)     \
    X(int16_t, uint16_t)      \
    X(uint32_t, uint32_t)     \
    X(int32_t, uint32_t)      \
    X(uint64_t, uint32_t)     \
    X(int64_t, uint32_t)      \
    X(float, int32_t)         \
    X(float, float)           \
    X(double, int32_t)        \
    X(double, double)

#define QUV_ARITH_EXTERN(K, T) extern template class BinaryNode<K, IntoType<T>, IntoType<T>>;
#define QUV_ARITH_EXTERN_ADD(T) QUV_ARITH_EXTERN(AddKernel, T)
#define QUV_ARITH_EXTERN_SUB(T) QUV_ARITH_EXTERN(SubKernel, T)
#define QUV_ARITH_EXTERN_MUL(T) QUV_ARITH_EXTERN(MulKernel, T)
#define QUV_ARITH_EXTERN_DIV(T) QUV_ARITH_EXTERN(DivKernel, T)
#define QUV_ARITH_EXTERN_POW(A, B) extern template class BinaryNode<PowKernel, IntoType<A>, IntoType<B>>;
QUV_ARITH_ELEMENT_TYPES(QUV_ARITH_EXTERN_ADD)
QUV_ARITH_ELEMENT_TYPES(QUV_ARITH_EXTERN_SUB)
QUV_ARITH_ELEMENT_TYPES(QUV_ARITH_EXTERN_MUL)
QUV_ARITH_ELEMENT_TYPES(QUV_ARITH_EXTERN_DIV)
QUV_POW_TYPE_PAIRS(QUV_ARITH_EXTERN_POW)
#undef QUV_ARITH_EXTERN_POW
#undef QUV_ARITH_EXTERN_DIV
#undef QUV_ARITH_EXTERN_MUL
#undef QUV_ARITH_EXTERN_SUB
#undef QUV_ARITH_EXTERN_ADD
#undef QUV_ARITH_EXTERN

}  // namespace quv
