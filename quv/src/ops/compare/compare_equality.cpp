// Instances of the equality nodes.
#include "ops/compare/compare.h"

namespace quv {

#define QUV_COMPARE_INSTANCE_EQUALITY(T)                                 \
    template class BinaryNode<EqualKernel, IntoType<T>, IntoType<T>>;    \
    template class BinaryNode<NotEqualKernel, IntoType<T>, IntoType<T>>;
QUV_EQUALITY_ELEMENT_TYPES(QUV_COMPARE_INSTANCE_EQUALITY)

}  // namespace quv
