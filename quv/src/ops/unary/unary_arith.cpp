// Instances of the absolute-value, negation, sign and square nodes.
#include "ops/unary/unary.h"

namespace quv {

#define QUV_INSTANCE_ABS(T) QUV_UNARY_NODE_INSTANCE(AbsKernel, T)
#define QUV_INSTANCE_NEG(T) QUV_UNARY_NODE_INSTANCE(NegKernel, T)
#define QUV_INSTANCE_SIGN(T) QUV_UNARY_NODE_INSTANCE(SignKernel, T)
#define QUV_INSTANCE_SQUARE(T) QUV_UNARY_NODE_INSTANCE(SquareKernel, T)
QUV_ABS_NEG_TYPES(QUV_INSTANCE_ABS)
QUV_ABS_NEG_TYPES(QUV_INSTANCE_NEG)
QUV_SIGN_TYPES(QUV_INSTANCE_SIGN)
QUV_SQUARE_TYPES(QUV_INSTANCE_SQUARE)

}  // namespace quv
