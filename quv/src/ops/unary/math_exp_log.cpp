// Instances of the exponential, the natural logarithm, the logarithm to a
// base and the square root.
#include "ops/unary/unary.h"

namespace quv {

#define QUV_INSTANCE_EXP_LOG(T)                                 \
    QUV_UNARY_NODE_INSTANCE(ExpKernel, T)                       \
    QUV_UNARY_NODE_INSTANCE(LnKernel, T)                        \
    QUV_UNARY_NODE_INSTANCE(SqrtKernel, T)                      \
    template class Op1<Ln<IntoType<T>>, LogScaleKernel<T>>;     \
    template class Map<Ln<IntoType<T>>, LogScaleKernel<T>>;
QUV_FLOAT_TYPES(QUV_INSTANCE_EXP_LOG)

}  // namespace quv
