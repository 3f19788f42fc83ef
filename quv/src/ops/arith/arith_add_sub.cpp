// Instances of the addition and subtraction nodes.
#include "ops/arith/arith.h"

namespace quv {

#define QUV_ARITH_INSTANCE_ADD(T) template class BinaryNode<AddKernel, IntoType<T>, IntoType<T>>;
#define QUV_ARITH_INSTANCE_SUB(T) template class BinaryNode<SubKernel, IntoType<T>, IntoType<T>>;
QUV_ARITH_ELEMENT_TYPES(QUV_ARITH_INSTANCE_ADD)
QUV_ARITH_ELEMENT_TYPES(QUV_ARITH_INSTANCE_SUB)

}  // namespace quv
