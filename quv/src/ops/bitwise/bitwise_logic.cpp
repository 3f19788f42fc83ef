// Instances of the and, or, xor and not nodes.
#include "ops/bitwise/bitwise.h"

namespace quv {

#define QUV_BITWISE_INSTANCE_LOGIC(T)                                  \
    template class BinaryNode<AndKernel, IntoType<T>, IntoType<T>>;     \
    template class BinaryNode<OrKernel, IntoType<T>, IntoType<T>>;      \
    template class BinaryNode<XorKernel, IntoType<T>, IntoType<T>>;     \
    template class Op1<IntoType<T>, NotKernel>;                         \
    template class UnaryNode<NotKernel, IntoType<T>>;
QUV_BITWISE_LOGIC_TYPES(QUV_BITWISE_INSTANCE_LOGIC)

}  // namespace quv
