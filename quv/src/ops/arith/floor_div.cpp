// Instances of the floor division node.
#include "ops/arith/floor_div.h"

namespace quv {

#define QUV_FLOOR_DIV_INSTANCE(T) template class BinaryNode<FloorDivKernel, IntoType<T>, IntoType<T>>;
QUV_FLOOR_DIV_ELEMENT_TYPES(QUV_FLOOR_DIV_INSTANCE)
#undef QUV_FLOOR_DIV_INSTANCE

}  // namespace quv
