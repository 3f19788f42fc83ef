// The ArgMin and ArgMax nodes and their folds.
#include "ops/reduce/reduction.h"

namespace quv {

QUV_REDUCE_ARG_TYPES(QUV_REDUCE_NODE, ArgMinKernel)
QUV_REDUCE_ARG_TYPES(QUV_REDUCE_NODE, ArgMaxKernel)

}  // namespace quv
