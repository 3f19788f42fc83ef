// Instances of the maximum and minimum nodes.
#include "ops/compare/compare.h"

namespace quv {

#define QUV_COMPARE_INSTANCE_EXTREMA(T)                                 \
    template class BinaryNode<MaximumKernel, IntoType<T>, IntoType<T>>; \
    template class BinaryNode<MinimumKernel, IntoType<T>, IntoType<T>>;
QUV_ORDERED_ELEMENT_TYPES(QUV_COMPARE_INSTANCE_EXTREMA)

}  // namespace quv
