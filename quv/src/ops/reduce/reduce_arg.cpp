// The ArgMin and ArgMax nodes and their folds.
#include "ops/reduce/reduction.h"

namespace quv {

#define QUV_REDUCE_INSTANTIATE_ARG(T)                         \
    template class ReductionOp<IntoType<T>, ArgMinKernel>; \
    template class ReductionOp<IntoType<T>, ArgMaxKernel>;
QUV_REDUCE_ARG_TYPES(QUV_REDUCE_INSTANTIATE_ARG)
#undef QUV_REDUCE_INSTANTIATE_ARG

}  // namespace quv
