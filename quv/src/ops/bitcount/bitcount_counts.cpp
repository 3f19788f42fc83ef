// Instances of the four counting nodes.
#include "ops/bitcount/bitcount.h"

namespace quv {

#define QUV_BITCOUNT_INSTANCE(K, T) \
    template class Op1<IntoType<T>, K>; \
    template class UnaryNode<K, IntoType<T>>;
#define QUV_BITCOUNT_INSTANCE_COUNTS(T)             \
    QUV_BITCOUNT_INSTANCE(CountOnesKernel, T)       \
    QUV_BITCOUNT_INSTANCE(CountZerosKernel, T)      \
    QUV_BITCOUNT_INSTANCE(LeadingZerosKernel, T)    \
    QUV_BITCOUNT_INSTANCE(TrailingZerosKernel, T)
QUV_BITCOUNT_ELEMENT_TYPES(QUV_BITCOUNT_INSTANCE_COUNTS)

}  // namespace quv
