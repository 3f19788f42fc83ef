// The Variance and StandardDeviation nodes; both use the one set of
// variance run folds.
#include "ops/reduce/reduction.h"

namespace quv {

QUV_REDUCE_MOMENT_TYPES(QUV_REDUCE_NODE, VarianceKernel)
QUV_REDUCE_MOMENT_TYPES(QUV_REDUCE_NODE, StandardDeviationKernel)

}  // namespace quv
