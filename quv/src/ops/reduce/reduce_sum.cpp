// The Sum nodes and their folds.
#include "ops/reduce/reduction.h"

namespace quv {

QUV_REDUCE_SUM_TYPES(QUV_REDUCE_NODE, SumKernel)

}  // namespace quv
