// The Mean nodes and their folds.
#include "ops/reduce/reduction.h"

namespace quv {

QUV_REDUCE_SUM_TYPES(QUV_REDUCE_NODE, MeanKernel)

}  // namespace quv
