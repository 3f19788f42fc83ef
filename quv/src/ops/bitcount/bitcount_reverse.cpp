// Instances of the bit and byte reversal nodes.
#include "ops/bitcount/bitcount.h"

namespace quv {

#define QUV_BITCOUNT_REVERSALS(T)                      \
    QUV_BITCOUNT_NODE(, ReverseBitsKernel, T)          \
    QUV_BITCOUNT_NODE(, SwapBytesKernel, T)
QUV_BITCOUNT_ELEMENT_TYPES(QUV_BITCOUNT_REVERSALS)

}  // namespace quv
