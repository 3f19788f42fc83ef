// Instances of the power node.
#include "ops/arith/arith.h"

namespace quv {

#define QUV_ARITH_INSTANCE_POW(A, B) template class BinaryNode<PowKernel, IntoType<A>, IntoType<B>>;
QUV_POW_TYPE_PAIRS(QUV_ARITH_INSTANCE_POW)

}  // namespace quv
