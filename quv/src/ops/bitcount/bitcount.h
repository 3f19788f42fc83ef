// The bit-counting and reversal nodes `CountOnes`, `CountZeros`,
// `LeadingZeros`, `TrailingZeros` (u32 elements) and `ReverseBits`,
// `SwapBytes` (the input's element type): unary nodes over a typed view of
// one of the eight integer types. The type list below generates both the
// instantiation declarations here and the instantiations in
// bitcount_counts.cpp and bitcount_reverse.cpp.
//
// Pipelines over these kernels are evaluated with the loops of
// bitcount_loops.h, which must be visible wherever one is instantiated: build
// the nodes through this header only.
#pragma once

#include <cstdint>

#include "base/element_type.h"
#include "ops/bitcount/bitcount_kernels.h"
#include "ops/bitcount/bitcount_loops.h"
#include "ops/common/into_type.h"
#include "ops/common/op1.h"

namespace quv {

template <class In>
using CountOnes = UnaryNode<CountOnesKernel, In>;
template <class In>
using CountZeros = UnaryNode<CountZerosKernel, In>;
template <class In>
using LeadingZeros = UnaryNode<LeadingZerosKernel, In>;
template <class In>
using TrailingZeros = UnaryNode<TrailingZerosKernel, In>;
template <class In>
using ReverseBits = UnaryNode<ReverseBitsKernel, In>;
template <class In>
using SwapBytes = UnaryNode<SwapBytesKernel, In>;

// Every node kind exists for the eight integer types.
#define QUV_BITCOUNT_ELEMENT_TYPES(X) QUV_INT_TYPES(X)

// The instances of one node kind over T: declared here (PREFIX extern),
// emitted in bitcount_counts.cpp and bitcount_reverse.cpp (PREFIX empty).
#define QUV_BITCOUNT_NODE(PREFIX, K, T)        \
    PREFIX template class Op1<IntoType<T>, K>; \
    PREFIX template class UnaryNode<K, IntoType<T>>;
#define QUV_BITCOUNT_EXTERN_ALL(T)                       \
    QUV_BITCOUNT_NODE(extern, CountOnesKernel, T)        \
    QUV_BITCOUNT_NODE(extern, CountZerosKernel, T)       \
    QUV_BITCOUNT_NODE(extern, LeadingZerosKernel, T)     \
    QUV_BITCOUNT_NODE(extern, TrailingZerosKernel, T)    \
    QUV_BITCOUNT_NODE(extern, ReverseBitsKernel, T)      \
    QUV_BITCOUNT_NODE(extern, SwapBytesKernel, T)
QUV_BITCOUNT_ELEMENT_TYPES(QUV_BITCOUNT_EXTERN_ALL)
#undef QUV_BITCOUNT_EXTERN_ALL

}  // namespace quv
