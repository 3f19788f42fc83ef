// The Variance and StandardDeviation nodes; both use the one set of
// variance run folds.
#include "ops/reduce/reduction.h"

namespace quv {

#define QUV_REDUCE_INSTANTIATE_MOMENTS(T)                       \
    template class ReductionOp<IntoType<T>, VarianceKernel>; \
    template class ReductionOp<IntoType<T>, StandardDeviationKernel>;
QUV_REDUCE_MOMENT_TYPES(QUV_REDUCE_INSTANTIATE_MOMENTS)
#undef QUV_REDUCE_INSTANTIATE_MOMENTS

}  // namespace quv
