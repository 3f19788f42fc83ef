// The comparison nodes `Equal`, `NotEqual`, `Less`, `LessEqual`, `Greater`,
// `GreaterEqual` (bool results), the extrema `Maximum` and `Minimum` (results
// of the input type), the approximate equality `ApproxEq` (bool) and the
// clamp nodes (a `Map` over the input with a clamp kernel holding the
// bounds). Every node is a binary or unary node of the generic family over
// typed views; the element types each exists for are listed once below, and
// those lists generate both the instantiation declarations here and the
// instantiations in the compare_*.cpp files.
#pragma once

#include <cstdint>

#include "base/element_type.h"
#include "ops/common/into_type.h"
#include "ops/common/map.h"
#include "ops/common/op1.h"
#include "ops/common/op2.h"
#include "ops/compare/compare_kernels.h"

namespace quv {

template <class A, class B>
using Equal = BinaryNode<EqualKernel, A, B>;
template <class A, class B>
using NotEqual = BinaryNode<NotEqualKernel, A, B>;
template <class A, class B>
using Less = BinaryNode<LessKernel, A, B>;
template <class A, class B>
using LessEqual = BinaryNode<LessEqualKernel, A, B>;
template <class A, class B>
using Greater = BinaryNode<GreaterKernel, A, B>;
template <class A, class B>
using GreaterEqual = BinaryNode<GreaterEqualKernel, A, B>;
// `a` is the first operand: it decides the floating-point ties.
template <class A, class B>
using Maximum = BinaryNode<MaximumKernel, A, B>;
template <class A, class B>
using Minimum = BinaryNode<MinimumKernel, A, B>;
// The kernel holds the tolerances converted to the element type.
template <class A, class B>
using ApproxEq = BinaryNode<ApproxEqKernel<typename A::Elem>, A, B>;

template <class T>
using ClampLower = Map<IntoType<T>, ClampLowerKernel<T>>;
template <class T>
using ClampUpper = Map<IntoType<T>, ClampUpperKernel<T>>;
template <class T>
using ClampBoth = Map<IntoType<T>, ClampKernel<T>>;

// Order, extrema and clamp: the real types.
#define QUV_ORDERED_ELEMENT_TYPES(X) QUV_REAL_TYPES(X)
// Equality: every element type.
#define QUV_EQUALITY_ELEMENT_TYPES(X) QUV_ELEMENT_TYPES(X)
// Approximate equality: the floating and complex types.
#define QUV_APPROX_ELEMENT_TYPES(X) QUV_INEXACT_TYPES(X)

#define QUV_COMPARE_EXTERN(K, T) extern template class BinaryNode<K, IntoType<T>, IntoType<T>>;
#define QUV_COMPARE_EXTERN_EQUALITY(T) \
    QUV_COMPARE_EXTERN(EqualKernel, T) \
    QUV_COMPARE_EXTERN(NotEqualKernel, T)
#define QUV_COMPARE_EXTERN_ORDER(T)           \
    QUV_COMPARE_EXTERN(LessKernel, T)         \
    QUV_COMPARE_EXTERN(LessEqualKernel, T)    \
    QUV_COMPARE_EXTERN(GreaterKernel, T)      \
    QUV_COMPARE_EXTERN(GreaterEqualKernel, T) \
    QUV_COMPARE_EXTERN(MaximumKernel, T)      \
    QUV_COMPARE_EXTERN(MinimumKernel, T)
#define QUV_COMPARE_EXTERN_APPROX(T) QUV_COMPARE_EXTERN(ApproxEqKernel<T>, T)
#define QUV_COMPARE_EXTERN_CLAMP(T)                                  \
    extern template class Op1<IntoType<T>, ClampLowerKernel<T>>;     \
    extern template class Map<IntoType<T>, ClampLowerKernel<T>>;     \
    extern template class Op1<IntoType<T>, ClampUpperKernel<T>>;     \
    extern template class Map<IntoType<T>, ClampUpperKernel<T>>;     \
    extern template class Op1<IntoType<T>, ClampKernel<T>>;          \
    extern template class Map<IntoType<T>, ClampKernel<T>>;
QUV_EQUALITY_ELEMENT_TYPES(QUV_COMPARE_EXTERN_EQUALITY)
QUV_ORDERED_ELEMENT_TYPES(QUV_COMPARE_EXTERN_ORDER)
QUV_APPROX_ELEMENT_TYPES(QUV_COMPARE_EXTERN_APPROX)
QUV_ORDERED_ELEMENT_TYPES(QUV_COMPARE_EXTERN_CLAMP)
#undef QUV_COMPARE_EXTERN_CLAMP
#undef QUV_COMPARE_EXTERN_APPROX
#undef QUV_COMPARE_EXTERN_ORDER
#undef QUV_COMPARE_EXTERN_EQUALITY
#undef QUV_COMPARE_EXTERN

}  // namespace quv
