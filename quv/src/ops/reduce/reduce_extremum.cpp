// The Min, Max, Any and All nodes and their folds.
#include "ops/reduce/reduction.h"

namespace quv {

#define QUV_REDUCE_INSTANTIATE_MIN(T) template class ReductionOp<IntoType<T>, MinKernel>;
#define QUV_REDUCE_INSTANTIATE_MAX(T) template class ReductionOp<IntoType<T>, MaxKernel>;
QUV_REDUCE_MINMAX_TYPES(QUV_REDUCE_INSTANTIATE_MIN)
QUV_REDUCE_MINMAX_TYPES(QUV_REDUCE_INSTANTIATE_MAX)
#undef QUV_REDUCE_INSTANTIATE_MIN
#undef QUV_REDUCE_INSTANTIATE_MAX
template class ReductionOp<IntoType<bool>, AnyKernel>;
template class ReductionOp<IntoType<bool>, AllKernel>;

}  // namespace quv
