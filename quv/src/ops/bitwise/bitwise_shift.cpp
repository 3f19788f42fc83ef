// Instances of the shift nodes.
#include "ops/bitwise/bitwise.h"

namespace quv {

// Value and count share type T; the kernel uses only the count's low log2(width) bits.
#define QUV_BITWISE_INSTANCE_SHIFT(T)                                             \
    template class BinaryNode<BitwiseShiftLeftKernel, IntoType<T>, IntoType<T>>;  \
    template class BinaryNode<BitwiseShiftRightKernel, IntoType<T>, IntoType<T>>;
// Integer types only, no bool.
QUV_BITWISE_INT_TYPES(QUV_BITWISE_INSTANCE_SHIFT)

}  // namespace quv
