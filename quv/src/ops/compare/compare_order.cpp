// Instances of the ordering nodes.
#include "ops/compare/compare.h"

namespace quv {

// Only the four order tests are instantiated here; Maximum and Minimum, declared with them in
// compare.h, are instantiated in compare_extrema.cpp.
#define QUV_COMPARE_INSTANCE_ORDER(T)                                        \
    template class BinaryNode<LessKernel, IntoType<T>, IntoType<T>>;         \
    template class BinaryNode<LessEqualKernel, IntoType<T>, IntoType<T>>;    \
    template class BinaryNode<GreaterKernel, IntoType<T>, IntoType<T>>;      \
    template class BinaryNode<GreaterEqualKernel, IntoType<T>, IntoType<T>>;
// This uses the same real-type list that generates the extern declarations in compare.h, so each
// declared ordering instance is defined here.
QUV_ORDERED_ELEMENT_TYPES(QUV_COMPARE_INSTANCE_ORDER)

}  // namespace quv
