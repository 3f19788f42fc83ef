// Instances of the four counting nodes.
#include "ops/bitcount/bitcount.h"

namespace quv {

#define QUV_BITCOUNT_COUNTS(T)                         \
    QUV_BITCOUNT_NODE(, CountOnesKernel, T)            \
    QUV_BITCOUNT_NODE(, CountZerosKernel, T)           \
    QUV_BITCOUNT_NODE(, LeadingZerosKernel, T)         \
    QUV_BITCOUNT_NODE(, TrailingZerosKernel, T)
QUV_BITCOUNT_ELEMENT_TYPES(QUV_BITCOUNT_COUNTS)

}  // namespace quv
