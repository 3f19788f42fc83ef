// Instances of the clamp nodes: the map node and the Op1 it holds, for each
// of the three clamp kernels.
#include "ops/compare/compare.h"

namespace quv {

#define QUV_COMPARE_INSTANCE_CLAMP(T)                         \
    template class Op1<IntoType<T>, ClampLowerKernel<T>>;     \
    template class Map<IntoType<T>, ClampLowerKernel<T>>;     \
    template class Op1<IntoType<T>, ClampUpperKernel<T>>;     \
    template class Map<IntoType<T>, ClampUpperKernel<T>>;     \
    template class Op1<IntoType<T>, ClampKernel<T>>;          \
    template class Map<IntoType<T>, ClampKernel<T>>;
QUV_ORDERED_ELEMENT_TYPES(QUV_COMPARE_INSTANCE_CLAMP)

}  // namespace quv
