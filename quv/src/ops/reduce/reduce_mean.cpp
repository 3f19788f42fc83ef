// The Mean nodes and their folds.
#include "ops/reduce/reduction.h"

namespace quv {

#define QUV_REDUCE_INSTANTIATE_MEAN(T) template class ReductionOp<IntoType<T>, MeanKernel>;
QUV_REDUCE_SUM_TYPES(QUV_REDUCE_INSTANTIATE_MEAN)
#undef QUV_REDUCE_INSTANTIATE_MEAN

}  // namespace quv
