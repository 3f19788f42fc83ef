// The unary nodes: absolute value, negation, sign and square; the
// floating-point class tests; the real and imaginary parts; the math nodes
// (sine to rounding) and the logarithm to a base.
//
// Each named node is a `UnaryNode` (an Op1 reporting the kernel's name) over
// the typed view of a shared input, built by its `create`; none checks
// anything of its own, so the only error of a construction is the typed
// view's. A read reads the same region of the input, as a view of its memory
// or a pooled buffer, and runs the kernel over it in one pass of the engine.
//
// The element types of each node are listed once below; the lists generate
// the instantiation declarations here and the instantiations in the
// family's .cpp files (arithmetic, class tests and parts, trigonometry,
// exponential and logarithm, rounding), so that no one file carries them all.
#pragma once

#include <cstdint>

#include "base/complex.h"
#include "base/element_type.h"
#include "base/f16.h"
#include "ops/common/into_type.h"
#include "ops/common/map.h"
#include "ops/common/op1.h"
#include "ops/unary/math_kernels.h"
#include "ops/unary/unary_kernels.h"

namespace quv {

template <class In>
using Abs = UnaryNode<AbsKernel, In>;
template <class In>
using Neg = UnaryNode<NegKernel, In>;
template <class In>
using Sign = UnaryNode<SignKernel, In>;
template <class In>
using Square = UnaryNode<SquareKernel, In>;
template <class In>
using IsNan = UnaryNode<IsNanKernel, In>;
template <class In>
using IsFinite = UnaryNode<IsFiniteKernel, In>;
template <class In>
using IsInfinite = UnaryNode<IsInfiniteKernel, In>;
template <class In>
using Real = UnaryNode<RealKernel, In>;
template <class In>
using Imaginary = UnaryNode<ImaginaryKernel, In>;
template <class In>
using Sin = UnaryNode<SinKernel, In>;
template <class In>
using Cos = UnaryNode<CosKernel, In>;
template <class In>
using Tan = UnaryNode<TanKernel, In>;
template <class In>
using Asin = UnaryNode<AsinKernel, In>;
template <class In>
using Acos = UnaryNode<AcosKernel, In>;
template <class In>
using Atan = UnaryNode<AtanKernel, In>;
template <class In>
using Exp = UnaryNode<ExpKernel, In>;
template <class In>
using Ln = UnaryNode<LnKernel, In>;
template <class In>
using Sqrt = UnaryNode<SqrtKernel, In>;
template <class In>
using Ceil = UnaryNode<CeilKernel, In>;
template <class In>
using Floor = UnaryNode<FloorKernel, In>;
template <class In>
using Round = UnaryNode<RoundKernel, In>;

// The logarithm to a base over element type T: the natural-logarithm node
// held by value under a map that scales each value, evaluated in one pass
// (the map's pipeline nests the logarithm's). Described as Map, then Op1,
// then Ln.
template <class T>
using LogBase = Map<Ln<IntoType<T>>, LogScaleKernel<T>>;

// Abs and Neg: the signed integers, the floats and the complex types. Sign:
// every integer and float type. Square: every numeric type. The class tests,
// the math nodes and the logarithm to a base: the floats (QUV_FLOAT_TYPES).
// Real and Imaginary: the component types of the complex types.
#define QUV_ABS_NEG_TYPES(X) QUV_SIGNED_INT_TYPES(X) QUV_FLOAT_TYPES(X) QUV_COMPLEX_TYPES(X)
#define QUV_SIGN_TYPES(X) QUV_INT_TYPES(X) QUV_FLOAT_TYPES(X)
#define QUV_SQUARE_TYPES(X) QUV_NUMERIC_TYPES(X)
#define QUV_COMPLEX_PART_TYPES(X) X(float) X(double)

// The explicit instantiation of a named node over a typed view, used by the
// family's .cpp files.
#define QUV_UNARY_NODE_INSTANCE(K, T)  \
    template class Op1<IntoType<T>, K>; \
    template class UnaryNode<K, IntoType<T>>;

#define QUV_UNARY_NODE_EXTERN(K, T)                         \
    extern template class Op1<IntoType<T>, K>;              \
    extern template class UnaryNode<K, IntoType<T>>;
#define QUV_UNARY_EXTERN_ABS(T) QUV_UNARY_NODE_EXTERN(AbsKernel, T)
#define QUV_UNARY_EXTERN_NEG(T) QUV_UNARY_NODE_EXTERN(NegKernel, T)
#define QUV_UNARY_EXTERN_SIGN(T) QUV_UNARY_NODE_EXTERN(SignKernel, T)
#define QUV_UNARY_EXTERN_SQUARE(T) QUV_UNARY_NODE_EXTERN(SquareKernel, T)
#define QUV_UNARY_EXTERN_CLASS(T)              \
    QUV_UNARY_NODE_EXTERN(IsNanKernel, T)      \
    QUV_UNARY_NODE_EXTERN(IsFiniteKernel, T)   \
    QUV_UNARY_NODE_EXTERN(IsInfiniteKernel, T)
#define QUV_UNARY_EXTERN_PARTS(T)                           \
    QUV_UNARY_NODE_EXTERN(RealKernel, Complex<T>)           \
    QUV_UNARY_NODE_EXTERN(ImaginaryKernel, Complex<T>)
#define QUV_UNARY_EXTERN_MATH(T)                                            \
    QUV_UNARY_NODE_EXTERN(SinKernel, T)                                     \
    QUV_UNARY_NODE_EXTERN(CosKernel, T)                                     \
    QUV_UNARY_NODE_EXTERN(TanKernel, T)                                     \
    QUV_UNARY_NODE_EXTERN(AsinKernel, T)                                    \
    QUV_UNARY_NODE_EXTERN(AcosKernel, T)                                    \
    QUV_UNARY_NODE_EXTERN(AtanKernel, T)                                    \
    QUV_UNARY_NODE_EXTERN(ExpKernel, T)                                     \
    QUV_UNARY_NODE_EXTERN(LnKernel, T)                                      \
    QUV_UNARY_NODE_EXTERN(SqrtKernel, T)                                    \
    QUV_UNARY_NODE_EXTERN(CeilKernel, T)                                    \
    QUV_UNARY_NODE_EXTERN(FloorKernel, T)                                   \
    QUV_UNARY_NODE_EXTERN(RoundKernel, T)                                   \
    extern template class Op1<Ln<IntoType<T>>, LogScaleKernel<T>>;          \
    extern template class Map<Ln<IntoType<T>>, LogScaleKernel<T>>;
QUV_ABS_NEG_TYPES(QUV_UNARY_EXTERN_ABS)
QUV_ABS_NEG_TYPES(QUV_UNARY_EXTERN_NEG)
QUV_SIGN_TYPES(QUV_UNARY_EXTERN_SIGN)
QUV_SQUARE_TYPES(QUV_UNARY_EXTERN_SQUARE)
QUV_FLOAT_TYPES(QUV_UNARY_EXTERN_CLASS)
QUV_COMPLEX_PART_TYPES(QUV_UNARY_EXTERN_PARTS)
QUV_FLOAT_TYPES(QUV_UNARY_EXTERN_MATH)
#undef QUV_UNARY_EXTERN_MATH
#undef QUV_UNARY_EXTERN_PARTS
#undef QUV_UNARY_EXTERN_CLASS
#undef QUV_UNARY_EXTERN_SQUARE
#undef QUV_UNARY_EXTERN_SIGN
#undef QUV_UNARY_EXTERN_NEG
#undef QUV_UNARY_EXTERN_ABS
#undef QUV_UNARY_NODE_EXTERN

}  // namespace quv
