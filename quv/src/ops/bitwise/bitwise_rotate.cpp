// Instances of the rotation nodes.
#include "ops/bitwise/bitwise.h"

namespace quv {

// The count operand is always IntoType<uint32_t> whatever T is, matching the extern declarations
// in bitwise.h.
#define QUV_BITWISE_INSTANCE_ROTATE(T)                                                    \
    template class BinaryNode<BitwiseRotateLeftKernel, IntoType<T>, IntoType<uint32_t>>;  \
    template class BinaryNode<BitwiseRotateRightKernel, IntoType<T>, IntoType<uint32_t>>;
// One left and one right rotation per integer type; bool gets none.
QUV_BITWISE_INT_TYPES(QUV_BITWISE_INSTANCE_ROTATE)

}  // namespace quv
