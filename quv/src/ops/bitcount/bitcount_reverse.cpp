// Instances of the bit and byte reversal nodes.
#include "ops/bitcount/bitcount.h"

namespace quv {

#define QUV_BITCOUNT_INSTANCE(K, T) \
    template class Op1<IntoType<T>, K>; \
    template class UnaryNode<K, IntoType<T>>;
#define QUV_BITCOUNT_INSTANCE_REVERSE(T)          \
    QUV_BITCOUNT_INSTANCE(ReverseBitsKernel, T)   \
    QUV_BITCOUNT_INSTANCE(SwapBytesKernel, T)
QUV_BITCOUNT_ELEMENT_TYPES(QUV_BITCOUNT_INSTANCE_REVERSE)

}  // namespace quv
