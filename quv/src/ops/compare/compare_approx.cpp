// Instances of the approximate-equality node.
#include "ops/compare/compare.h"

namespace quv {

#define QUV_COMPARE_INSTANCE_APPROX(T) template class BinaryNode<ApproxEqKernel<T>, IntoType<T>, IntoType<T>>;
QUV_APPROX_ELEMENT_TYPES(QUV_COMPARE_INSTANCE_APPROX)

}  // namespace quv
