// Instances of the multiplication and division nodes.
#include "ops/arith/arith.h"

namespace quv {

#define QUV_ARITH_INSTANCE_MUL(T) template class BinaryNode<MulKernel, IntoType<T>, IntoType<T>>;
#define QUV_ARITH_INSTANCE_DIV(T) template class BinaryNode<DivKernel, IntoType<T>, IntoType<T>>;
QUV_ARITH_ELEMENT_TYPES(QUV_ARITH_INSTANCE_MUL)
QUV_ARITH_ELEMENT_TYPES(QUV_ARITH_INSTANCE_DIV)

}  // namespace quv
