// Instances of the floating-point class tests and of the complex parts.
#include "ops/unary/unary.h"

namespace quv {

#define QUV_INSTANCE_CLASS(T)                    \
    QUV_UNARY_NODE_INSTANCE(IsNanKernel, T)      \
    QUV_UNARY_NODE_INSTANCE(IsFiniteKernel, T)   \
    QUV_UNARY_NODE_INSTANCE(IsInfiniteKernel, T)
#define QUV_INSTANCE_PARTS(T)                              \
    QUV_UNARY_NODE_INSTANCE(RealKernel, Complex<T>)        \
    QUV_UNARY_NODE_INSTANCE(ImaginaryKernel, Complex<T>)
QUV_FLOAT_TYPES(QUV_INSTANCE_CLASS)
QUV_COMPLEX_PART_TYPES(QUV_INSTANCE_PARTS)

}  // namespace quv
