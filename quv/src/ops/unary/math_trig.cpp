// Instances of the trigonometric nodes and their inverses.
#include "ops/unary/unary.h"

namespace quv {

#define QUV_INSTANCE_TRIG(T)                 \
    QUV_UNARY_NODE_INSTANCE(SinKernel, T)    \
    QUV_UNARY_NODE_INSTANCE(CosKernel, T)    \
    QUV_UNARY_NODE_INSTANCE(TanKernel, T)    \
    QUV_UNARY_NODE_INSTANCE(AsinKernel, T)   \
    QUV_UNARY_NODE_INSTANCE(AcosKernel, T)   \
    QUV_UNARY_NODE_INSTANCE(AtanKernel, T)
QUV_FLOAT_TYPES(QUV_INSTANCE_TRIG)

}  // namespace quv
