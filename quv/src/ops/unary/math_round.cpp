// Instances of the ceiling, floor and rounding nodes.
#include "ops/unary/unary.h"

namespace quv {

#define QUV_INSTANCE_ROUND(T)                 \
    QUV_UNARY_NODE_INSTANCE(CeilKernel, T)    \
    QUV_UNARY_NODE_INSTANCE(FloorKernel, T)   \
    QUV_UNARY_NODE_INSTANCE(RoundKernel, T)
QUV_FLOAT_TYPES(QUV_INSTANCE_ROUND)

}  // namespace quv
