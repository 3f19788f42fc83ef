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

#define QUV_BITCOUNT_ELEMENT_TYPES(X) \
    X(int8_t)                         \
    X(int16_t)                        \
    X(int32_t)                        \
    X(int64_t)                        \
    X(uint8_t)                        \
    X(uint16_t)                       \
    X(uint32_t)                       \
    X(uint64_t)

#define QUV_BITCOUNT_EXTERN(K, T)                      \
    extern template class Op1<IntoType<T>, K>;         \
    extern template class UnaryNode<K, IntoType<T>>;
#define QUV_BITCOUNT_EXTERN_ALL(T)                     \
    QUV_BITCOUNT_EXTERN(CountOnesKernel, T)            \
    QUV_BITCOUNT_EXTERN(CountZerosKernel, T)           \
    QUV_BITCOUNT_EXTERN(LeadingZerosKernel, T)         \
    QUV_BITCOUNT_EXTERN(TrailingZerosKernel, T)        \
    QUV_BITCOUNT_EXTERN(ReverseBitsKernel, T)          \
    QUV_BITCOUNT_EXTERN(SwapBytesKernel, T)
QUV_BITCOUNT_ELEMENT_TYPES(QUV_BITCOUNT_EXTERN_ALL)
#undef QUV_BITCOUNT_EXTERN_ALL
#undef QUV_BITCOUNT_EXTERN

}  // namespace quv
