// The Sum nodes and their folds.
#include "ops/reduce/reduction.h"

namespace quv {

#define QUV_REDUCE_INSTANTIATE_SUM(T) template class ReductionOp<IntoType<T>, SumKernel>;
QUV_REDUCE_SUM_TYPES(QUV_REDUCE_INSTANTIATE_SUM)
#undef QUV_REDUCE_INSTANTIATE_SUM

}  // namespace quv
